// Test helper: one libcurl easy handle (kept between requests, so the
// connection is reused as a real client reuses it) that sends GET requests
// and returns what came back.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>

namespace kestrel {
namespace camsim {
namespace test {

struct SHttpResult {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string contentType;
    long newConnections = 0;  // connections opened for this request
    curl_off_t contentLength = -1;  // announced by the answer; -1 when it had none
};

class CCurlClient {
public:
    CCurlClient() : m_handle(curl_easy_init(), &curl_easy_cleanup) {}

    // `method` is a CURLAUTH_* mask; CURLAUTH_NONE sends no credentials.
    void setAuth(unsigned long method, const std::string& user, const std::string& password) {
        m_authMethod = method;
        m_user = user;
        m_password = password;
    }
    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

    SHttpResult get(const std::string& url) {
        SHttpResult result;
        CURL* curl = m_handle.get();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CCurlClient::onWrite);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(m_timeout.count()));
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        if (m_authMethod != CURLAUTH_NONE) {
            curl_easy_setopt(curl, CURLOPT_HTTPAUTH, m_authMethod);
            curl_easy_setopt(curl, CURLOPT_USERNAME, m_user.c_str());
            curl_easy_setopt(curl, CURLOPT_PASSWORD, m_password.c_str());
        }
        result.code = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
        curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &result.newConnections);
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &result.contentLength);
        const char* type = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) {
            result.contentType = type;
        }
        return result;
    }

private:
    // CURLOPT_WRITEFUNCTION
    static size_t onWrite(char* data, size_t size, size_t count, void* body) {
        static_cast<std::string*>(body)->append(data, size * count);
        return size * count;
    }

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> m_handle;
    unsigned long m_authMethod = CURLAUTH_NONE;
    std::string m_user;
    std::string m_password;
    std::chrono::milliseconds m_timeout{5000};
};

} // namespace test
} // namespace camsim
} // namespace kestrel
