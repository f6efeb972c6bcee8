// Blocking HTTP requests to a camera over libcurl's easy interface.
//
// The CGI request library creates one instance per request: construct with
// the camera's credentials, Initialize(), one GetContent/GetContentWithType
// or SetContent, destroy. Any thread may create and use instances; requests
// on one instance are serialised by its own mutex.
//
// Requests borrow their easy handle from the process-wide CHttpHandlePool:
// one that last talked to the same camera with the same credentials and
// authentication mode when there is one, so its open connection and Digest
// state are reused, a new one otherwise. Every request sets all of its
// options afresh, so it behaves as on a new handle. A handle goes back to the
// pool only after a transfer that completed and was not refused (401/407).
// The pool hands out only handles whose connection is still open. A reused
// handle refused with a new Digest (or other stateful) challenge is sent
// again on a new handle only when its connection turned out to be dead (the
// camera may have restarted and forgotten the state the handle carried);
// otherwise the refusal stands, so a changed password costs the camera one
// failed login per request.
//
// Answers are kept in memory, so their size is bounded: a body longer than
// kMaxAnswerBytes (announced by Content-Length or found while receiving one
// without a length) fails the request with CURLE_FILESIZE_EXCEEDED, and a
// broken or hostile camera cannot exhaust the host's memory.
//
// Each live instance holds a reference on libcurl's process-wide
// initialisation, as does the pool while it keeps handles: the first
// reference calls curl_global_init, the last release curl_global_cleanup,
// also when instances come and go on several threads at once.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

#include "orvolib/httpHandlePool.h"

namespace kestrel {
namespace http_utility {

class CHttpInterface {
public:
    CHttpInterface();
    CHttpInterface(const std::string& user, const std::string& password);
    virtual ~CHttpInterface();

    CHttpInterface(const CHttpInterface&) = delete;
    CHttpInterface& operator=(const CHttpInterface&) = delete;

    // Returns 0, or CURLE_FAILED_INIT (2) when libcurl's process-wide
    // initialisation failed. No handle is made here: requests take theirs
    // from the pool when they run (a camera request costs no easy handle
    // made and freed for nothing) and return CURLE_FAILED_INIT themselves
    // when none can be had.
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
    // the CHttpInterface passed as CURLOPT_WRITEDATA; refuses them (ending
    // the transfer) when the response would grow beyond kMaxAnswerBytes.
    static size_t HttpWriter(char* data, size_t size, size_t count, char* instance);

    // Number of live instances (the count that drives libcurl's global
    // initialisation).
    static int liveInstances();

    // While alive, the requests of the thread that made it end early with
    // CURLE_ABORTED_BY_CALLBACK once `abort` is set (libcurl asks at least
    // once a second while it waits). Scopes nest; the innermost one counts.
    class CAbortScope {
    public:
        explicit CAbortScope(const std::atomic<bool>& abort);
        ~CAbortScope();
        CAbortScope(const CAbortScope&) = delete;
        CAbortScope& operator=(const CAbortScope&) = delete;

    private:
        const std::atomic<bool>* m_previous;
    };

    // CURLOPT_XFERINFOFUNCTION: non-zero (end the transfer) once the abort
    // flag passed as CURLOPT_XFERINFODATA is set.
    static int AbortPoll(void* abort, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    static constexpr long kPostTimeoutSeconds = 3;
    // Largest answer body taken from a camera. Configuration and XML
    // answers are kilobytes.
    static constexpr std::size_t kMaxAnswerBytes = 4 * 1024 * 1024;

private:
    struct SRequest;
    struct SOutcome;
    // Runs request on a pooled or new handle, as described above.
    SOutcome transfer(const SRequest& request);
    // One transfer on handle, with every option set for this request.
    SOutcome runOnce(CURL* handle, const SRequest& request);

    std::string m_response;
    bool m_answerTooLarge = false;  // the writer refused the current answer
    std::string m_user;
    std::string m_password;
    std::mutex m_lock;

    static int cs_obj_cnt;
    static std::mutex cs_obj_lock;
};

} // namespace http_utility
} // namespace kestrel
