// Blocking HTTP requests to a camera over libcurl's easy interface.
//
// The CGI request library creates one instance per request: construct with
// the camera's credentials, Initialize(), one GetContent/GetContentWithType
// or SetContent, destroy. Any thread may create and use instances; requests
// on one instance are serialised by its own mutex.
//
// The class keeps libcurl's process-wide initialisation in step with the
// number of live instances: the first instance to be created calls
// curl_global_init, the last one to be destroyed calls curl_global_cleanup,
// also when instances come and go on several threads at once.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>

namespace kestrel {
namespace http_utility {

class CHttpInterface {
public:
    CHttpInterface();
    CHttpInterface(const std::string& user, const std::string& password);
    virtual ~CHttpInterface();

    CHttpInterface(const CHttpInterface&) = delete;
    CHttpInterface& operator=(const CHttpInterface&) = delete;

    // Creates the easy handle. Returns 0, or CURLE_FAILED_INIT (2) when
    // libcurl could not create it. Must precede the first request.
    int Initialize();

    // HTTP GET of url. Returns a libcurl error code (below 100) when the
    // transfer failed, with libcurl's text for it in body and contentType
    // untouched; otherwise the HTTP status code, whatever it is, with the
    // answer's Content-Type (empty when the server sent none) and body.
    // anyAuth lets libcurl pick any scheme the camera announces (Digest
    // included); otherwise only Basic is offered.
    int GetContentWithType(std::string& contentType, std::string& body, const std::string& url,
                           int timeoutSeconds, bool anyAuth);
    // GetContentWithType with the content type discarded.
    int GetContent(std::string& body, const std::string& url, int timeoutSeconds, bool anyAuth);

    // HTTP POST of an XML body with Basic authentication and a fixed time-out
    // of kPostTimeoutSeconds. Returns the HTTP status code or a libcurl code.
    int SetContent(const std::string& xmlBody, const std::string& url);

    // libcurl's text for one of its codes.
    static std::string GetLastError(int code);

    // CURLOPT_WRITEFUNCTION: appends the received bytes to the response of
    // the CHttpInterface passed as CURLOPT_WRITEDATA.
    static size_t HttpWriter(char* data, size_t size, size_t count, char* instance);

    // Number of live instances (the count that drives libcurl's global
    // initialisation).
    static int liveInstances();

    static constexpr long kPostTimeoutSeconds = 3;

private:
    struct SEasyDeleter {
        void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    };
    // Resets the handle and sets the options every request starts from.
    void resetHandle();

    std::unique_ptr<CURL, SEasyDeleter> m_handle;  // null until Initialize
    std::string m_response;
    std::string m_user;
    std::string m_password;
    std::mutex m_lock;

    static int cs_obj_cnt;
    static std::mutex cs_obj_lock;
};

} // namespace http_utility
} // namespace kestrel
