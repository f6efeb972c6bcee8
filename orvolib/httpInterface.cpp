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

// The abort flag of the calling thread's innermost CAbortScope.
thread_local const std::atomic<bool>* t_abort = nullptr;

constexpr long kStatusUnauthorized = 401;
constexpr long kStatusProxyUnauthorized = 407;

// Whether the last answer on handle challenged for a scheme that keeps state
// between requests (anything but Basic).
bool challengedStatefully(CURL* handle) {
    long available = 0;
    curl_easy_getinfo(handle, CURLINFO_HTTPAUTH_AVAIL, &available);
    return (available & ~static_cast<long>(CURLAUTH_BASIC)) != 0;
}

// Whether the last transfer on handle had to open a new connection.
bool reconnected(CURL* handle) {
    long connects = 0;
    curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &connects);
    return connects > 0;
}

} // namespace

// What one call asks for.
struct CHttpInterface::SRequest {
    const std::string& url;
    long timeoutSeconds;
    bool anyAuth;
    const std::string* postBody;  // null for a GET
    curl_slist* headers;          // extra headers of the POST, may be null
};

struct CHttpInterface::SOutcome {
    CURLcode code = CURLE_OK;
    bool performed = false;  // false when an option was refused
    long status = 0;
    std::string contentType;
};

int CHttpInterface::cs_obj_cnt = 0;
std::mutex CHttpInterface::cs_obj_lock;

CHttpInterface::CHttpInterface() : CHttpInterface(std::string(), std::string()) {}

CHttpInterface::CHttpInterface(const std::string& user, const std::string& password)
    : m_user(user), m_password(password) {
    std::lock_guard<std::mutex> guard(cs_obj_lock);
    acquireCurlGlobal();
    ++cs_obj_cnt;
}

CHttpInterface::~CHttpInterface() {
    std::lock_guard<std::mutex> guard(cs_obj_lock);
    --cs_obj_cnt;
    releaseCurlGlobal();
}

int CHttpInterface::liveInstances() {
    std::lock_guard<std::mutex> guard(cs_obj_lock);
    return cs_obj_cnt;
}

CHttpInterface::CAbortScope::CAbortScope(const std::atomic<bool>& abort) : m_previous(t_abort) { t_abort = &abort; }

CHttpInterface::CAbortScope::~CAbortScope() { t_abort = m_previous; }

int CHttpInterface::AbortPoll(void* abort, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // CURLOPT_XFERINFOFUNCTION
    return static_cast<const std::atomic<bool>*>(abort)->load() ? 1 : 0;
}

int CHttpInterface::Initialize() { return curlGlobalReady() ? CURLE_OK : CURLE_FAILED_INIT; }

size_t CHttpInterface::HttpWriter(char* data, size_t size, size_t count, char* instance) {
    // CURLOPT_WRITEFUNCTION
    const size_t bytes = size * count;
    auto* self = reinterpret_cast<CHttpInterface*>(instance);
    if (bytes > kMaxAnswerBytes - self->m_response.size()) {
        self->m_answerTooLarge = true;
        return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
    }
    self->m_response.append(data, bytes);
    return bytes;
}

CHttpInterface::SOutcome CHttpInterface::runOnce(CURL* handle, const SRequest& request) {
    m_response.clear();
    m_answerTooLarge = false;
    SOutcome outcome;
    const std::string userPassword = m_user + ":" + m_password;
    COptionSetter options(handle);
    // Undo whatever an earlier request on this handle set: no body, no extra
    // headers, plain GET (POSTFIELDS selects POST, so HTTPGET comes after).
    options.set(CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr))
        .set(CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr))
        .set(CURLOPT_POSTFIELDS, static_cast<char*>(nullptr))
        .set(CURLOPT_POSTFIELDSIZE, -1L)
        .set(CURLOPT_HTTPGET, 1L)
        .set(CURLOPT_VERBOSE, 0L)
        // Requests run on host and worker threads: no signals for time-outs.
        .set(CURLOPT_NOSIGNAL, 1L)
        .set(CURLOPT_TCP_NODELAY, 1L)
        .set(CURLOPT_USERPWD, userPassword.c_str())
        .set(CURLOPT_URL, request.url.c_str())
        .set(CURLOPT_HTTPAUTH, request.anyAuth ? CURLAUTH_ANY : CURLAUTH_BASIC)
        .set(CURLOPT_WRITEFUNCTION, &CHttpInterface::HttpWriter)
        .set(CURLOPT_WRITEDATA, this)
        // An answer announced longer than the bound is not read at all.
        .set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes))
        .set(CURLOPT_TIMEOUT, request.timeoutSeconds)
        // Polled only under an abort scope.
        .set(CURLOPT_NOPROGRESS, t_abort ? 0L : 1L)
        .set(CURLOPT_XFERINFOFUNCTION, t_abort ? &CHttpInterface::AbortPoll : nullptr)
        .set(CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(t_abort));
    if (request.postBody) {
        options.set(CURLOPT_POST, 1L)
            .set(CURLOPT_POSTFIELDS, request.postBody->c_str())
            .set(CURLOPT_POSTFIELDSIZE, static_cast<long>(request.postBody->size()))
            .set(CURLOPT_HTTPHEADER, request.headers);
    }
    if (options.code() == CURLE_OK) {
        outcome.performed = true;
        outcome.code = curl_easy_perform(handle);
        if (outcome.code == CURLE_WRITE_ERROR && m_answerTooLarge)
            outcome.code = CURLE_FILESIZE_EXCEEDED;
    } else {
        outcome.code = options.code();
    }
    // The handle may outlive this call in the pool: it must not keep
    // pointing at the header list, the body, this instance or an abort flag.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, static_cast<char*>(nullptr));
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, static_cast<void*>(nullptr));
    if (outcome.code != CURLE_OK)
        return outcome;
    const char* type = nullptr;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &outcome.status);
    curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type);
    outcome.contentType = type ? type : "";
    return outcome;
}

CHttpInterface::SOutcome CHttpInterface::transfer(const SRequest& request) {
    const SHandleKey key{urlOrigin(request.url), m_user, m_password, request.anyAuth};
    const bool poolable = !key.origin.empty();
    CHttpHandlePool& pool = CHttpHandlePool::instance();
    EasyPtr handle = poolable ? pool.take(key) : nullptr;
    const bool reused = handle != nullptr;
    if (!handle)
        handle.reset(curl_easy_init());
    if (!handle) {
        SOutcome failed;
        failed.code = CURLE_FAILED_INIT;
        return failed;
    }
    SOutcome outcome = runOnce(handle.get(), request);
    const auto refused = [&outcome] {
        return outcome.code == CURLE_OK &&
               (outcome.status == kStatusUnauthorized || outcome.status == kStatusProxyUnauthorized);
    };
    if (reused && request.anyAuth && refused() && reconnected(handle.get()) && challengedStatefully(handle.get())) {
        // The connection the handle kept was gone without a word (a camera
        // that restarted), so the Digest state it sent may be one the camera
        // forgot: ask again as a new client would. Over the connection the
        // handle kept, a refusal is the camera's word on these credentials
        // and is not sent again, so a changed password costs one failed
        // login, not two.
        handle.reset(curl_easy_init());
        if (!handle) {
            outcome = SOutcome();
            outcome.code = CURLE_FAILED_INIT;
            return outcome;
        }
        outcome = runOnce(handle.get(), request);
    }
    if (poolable && outcome.code == CURLE_OK && !refused())
        pool.give(key, std::move(handle));
    return outcome;
}

int CHttpInterface::GetContentWithType(std::string& contentType, std::string& body, const std::string& url,
                                       int timeoutSeconds, bool anyAuth) {
    std::lock_guard<std::mutex> guard(m_lock);
    const SOutcome outcome = transfer({url, static_cast<long>(timeoutSeconds), anyAuth, nullptr, nullptr});
    if (outcome.code != CURLE_OK) {
        if (outcome.performed)
            body = curl_easy_strerror(outcome.code);
        return outcome.code;
    }
    contentType = outcome.contentType;
    body = m_response;
    return static_cast<int>(outcome.status);
}

int CHttpInterface::GetContent(std::string& body, const std::string& url, int timeoutSeconds, bool anyAuth) {
    std::string contentType;
    return GetContentWithType(contentType, body, url, timeoutSeconds, anyAuth);
}

int CHttpInterface::SetContent(const std::string& xmlBody, const std::string& url) {
    std::lock_guard<std::mutex> guard(m_lock);
    SlistPtr headers;
    for (const char* header : kPostHeaders) {
        curl_slist* grown = curl_slist_append(headers.get(), header);
        if (!grown)
            return CURLE_OUT_OF_MEMORY;
        (void)headers.release();  // grown is the same list, now one longer
        headers.reset(grown);
    }
    const SOutcome outcome = transfer({url, kPostTimeoutSeconds, false, &xmlBody, headers.get()});
    m_response.clear();
    if (outcome.code != CURLE_OK)
        return outcome.code;
    return static_cast<int>(outcome.status);
}

std::string CHttpInterface::GetLastError(int code) {
    return curl_easy_strerror(static_cast<CURLcode>(code));
}

} // namespace http_utility
} // namespace kestrel
