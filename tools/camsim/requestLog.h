// What crossed the wire: one entry per request the simulator finished
// (answered, refused by authentication, dropped or abandoned by the
// client), in the order they finished: HTTP requests when their answer is
// done (a stream's when it ends), RTSP requests when their answer is sent.
// Written by the server threads, read by tests on any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace kestrel {
namespace camsim {

struct SLoggedRequest {
    std::string method;
    std::string path;        // "/cgi-bin/get"
    std::string query;       // as received, empty when none
    std::string authScheme;  // scheme of the Authorization header, lower case: "basic", "digest"; "none"
    unsigned status = 0;     // status answered; 0 when none was (dropped, or held until the simulator stopped)
    std::string protocol = "http";  // "http" or "rtsp"

    // "PATH?QUERY", or the path alone when there is no query.
    std::string target() const { return query.empty() ? path : path + "?" + query; }
};

// The scheme word of an Authorization header in lower case ("basic",
// "digest"); "none" without a header.
std::string authSchemeOf(const char* authorization);

class CRequestLog {
public:
    // A request reached the simulator's handler; its entry follows once its
    // answer has gone out (`add` with `begun` true).
    void begin();
    void add(SLoggedRequest request, bool begun = false);
    std::vector<SLoggedRequest> entries() const;
    std::size_t size() const;
    void clear();

    // Waits until at least `count` entries are logged; false when `timeout`
    // passed first. The entry of a request is written once its answer has
    // gone out, which may be just after the client has read it.
    bool waitForSize(std::size_t count, std::chrono::milliseconds timeout) const;

    // Waits until every request that reached the handler is logged, so the
    // entries are complete for all answers a client has seen; false when
    // `timeout` passed first. An HTTP stream counts until it ends; RTSP
    // requests are logged as they are answered and never count.
    bool waitSettled(std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<SLoggedRequest> m_entries;
    std::size_t m_inFlight = 0;
};

} // namespace camsim
} // namespace kestrel
