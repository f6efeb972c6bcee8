#include "orvolib/httpInterface.h"

namespace kestrel {
namespace http_utility {

namespace {

// Headers of the XML POST, in the order the camera expects them.
const char* const kPostHeaders[] = {
    "Content-Type: application/xml",
    "Connection: keep-alive",
    "Cache-Control: no-cache",
    "Pragma: no-cache",
    "User-Agent: Mozilla/4.0 (Windows XP 5.1) Java/1.6.0_16",
};

struct SSlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using SlistPtr = std::unique_ptr<curl_slist, SSlistDeleter>;

// Applies options in order and stops at the first one libcurl refuses.
class COptionSetter {
public:
    explicit COptionSetter(CURL* handle) : m_handle(handle) {}
    template <class T>
    COptionSetter& set(CURLoption option, T value) {
        if (m_code == CURLE_OK)
            m_code = curl_easy_setopt(m_handle, option, value);
        return *this;
    }
    CURLcode code() const { return m_code; }

private:
    CURL* m_handle;
    CURLcode m_code = CURLE_OK;
};

} // namespace

int CHttpInterface::cs_obj_cnt = 0;
std::mutex CHttpInterface::cs_obj_lock;

CHttpInterface::CHttpInterface() : CHttpInterface(std::string(), std::string()) {}

CHttpInterface::CHttpInterface(const std::string& user, const std::string& password)
    : m_user(user), m_password(password) {
    std::lock_guard<std::mutex> guard(cs_obj_lock);
    if (cs_obj_cnt == 0) {
        curl_global_init(CURL_GLOBAL_ALL);
        cs_obj_cnt = 1;
    } else {
        ++cs_obj_cnt;
    }
}

CHttpInterface::~CHttpInterface() {
    // The easy handle must go before libcurl's global clean-up can run.
    m_handle.reset();
    std::lock_guard<std::mutex> guard(cs_obj_lock);
    if (--cs_obj_cnt == 0)
        curl_global_cleanup();
}

int CHttpInterface::liveInstances() {
    std::lock_guard<std::mutex> guard(cs_obj_lock);
    return cs_obj_cnt;
}

int CHttpInterface::Initialize() {
    m_handle.reset(curl_easy_init());
    if (!m_handle)
        return CURLE_FAILED_INIT;
    curl_easy_setopt(m_handle.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_handle.get(), CURLOPT_TCP_NODELAY, 1L);
    return CURLE_OK;
}

void CHttpInterface::resetHandle() {
    m_response.clear();
    curl_easy_reset(m_handle.get());
    // Requests run on host and worker threads: no signals for time-outs.
    curl_easy_setopt(m_handle.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_handle.get(), CURLOPT_TCP_NODELAY, 1L);
}

size_t CHttpInterface::HttpWriter(char* data, size_t size, size_t count, char* instance) {
    // CURLOPT_WRITEFUNCTION
    const size_t bytes = size * count;
    reinterpret_cast<CHttpInterface*>(instance)->m_response.append(data, bytes);
    return bytes;
}

int CHttpInterface::GetContentWithType(std::string& contentType, std::string& body, const std::string& url,
                                       int timeoutSeconds, bool anyAuth) {
    std::lock_guard<std::mutex> guard(m_lock);
    resetHandle();
    CURL* handle = m_handle.get();
    const std::string userPassword = m_user + ":" + m_password;
    COptionSetter options(handle);
    options.set(CURLOPT_USERPWD, userPassword.c_str())
        .set(CURLOPT_URL, url.c_str())
        .set(CURLOPT_HTTPAUTH, anyAuth ? CURLAUTH_ANY : CURLAUTH_BASIC)
        .set(CURLOPT_WRITEFUNCTION, &CHttpInterface::HttpWriter)
        .set(CURLOPT_WRITEDATA, this)
        .set(CURLOPT_TIMEOUT, static_cast<long>(timeoutSeconds));
    if (options.code() != CURLE_OK)
        return options.code();

    const CURLcode performed = curl_easy_perform(handle);
    if (performed != CURLE_OK) {
        body = curl_easy_strerror(performed);
        return performed;
    }
    long status = 0;
    const char* type = nullptr;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type);
    contentType = type ? type : "";
    body = m_response;
    return static_cast<int>(status);
}

int CHttpInterface::GetContent(std::string& body, const std::string& url, int timeoutSeconds, bool anyAuth) {
    std::string contentType;
    return GetContentWithType(contentType, body, url, timeoutSeconds, anyAuth);
}

int CHttpInterface::SetContent(const std::string& xmlBody, const std::string& url) {
    std::lock_guard<std::mutex> guard(m_lock);
    resetHandle();
    CURL* handle = m_handle.get();
    SlistPtr headers;
    for (const char* header : kPostHeaders) {
        curl_slist* grown = curl_slist_append(headers.get(), header);
        if (!grown)
            return CURLE_OUT_OF_MEMORY;
        (void)headers.release();  // grown is the same list, now one longer
        headers.reset(grown);
    }
    const std::string userPassword = m_user + ":" + m_password;
    COptionSetter options(handle);
    options.set(CURLOPT_USERPWD, userPassword.c_str())
        .set(CURLOPT_HTTPAUTH, CURLAUTH_BASIC)
        .set(CURLOPT_POST, 1L)
        .set(CURLOPT_POSTFIELDS, xmlBody.c_str())
        .set(CURLOPT_URL, url.c_str())
        .set(CURLOPT_WRITEFUNCTION, &CHttpInterface::HttpWriter)
        .set(CURLOPT_WRITEDATA, this)
        .set(CURLOPT_VERBOSE, 0L)
        .set(CURLOPT_POSTFIELDSIZE, static_cast<long>(xmlBody.size()))
        .set(CURLOPT_HTTPHEADER, headers.get())
        .set(CURLOPT_TIMEOUT, kPostTimeoutSeconds);
    if (options.code() != CURLE_OK)
        return options.code();

    const CURLcode performed = curl_easy_perform(handle);
    // The handle must not keep pointing at the header list freed on return.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    if (performed != CURLE_OK)
        return performed;
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    m_response.clear();
    return static_cast<int>(status);
}

std::string CHttpInterface::GetLastError(int code) {
    return curl_easy_strerror(static_cast<CURLcode>(code));
}

} // namespace http_utility
} // namespace kestrel
