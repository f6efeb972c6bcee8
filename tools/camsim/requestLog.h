// What crossed the wire: one entry per request the simulator finished
// (answered, refused by authentication, dropped or abandoned by the
// client), in the order they finished. Written by the server thread, read
// by tests on any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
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
    unsigned status = 0;     // HTTP status answered; 0 when none was (dropped, or held until the simulator stopped)

    // "PATH?QUERY", or the path alone when there is no query.
    std::string target() const { return query.empty() ? path : path + "?" + query; }
};

// One entry as a line of JSON (without its line end), stamped with the time
// `at`: {"time": "2024-05-01T12:00:00.123Z", "method": "GET", "path": ...,
// "query": ..., "auth": ..., "status": ...}.
std::string requestJsonLine(const SLoggedRequest& request, std::chrono::system_clock::time_point at);

class CRequestLog {
public:
    // Called with every entry as it is added, on the server thread (the
    // program writes them to its --log file). Set it before serving.
    using Sink = std::function<void(const SLoggedRequest&)>;
    void setSink(Sink sink);

    void add(SLoggedRequest request);
    std::vector<SLoggedRequest> entries() const;
    std::size_t size() const;
    void clear();

    // Waits until at least `count` entries are logged; false when `timeout`
    // passed first. The entry of a request is written once its answer has
    // gone out, which may be just after the client has read it.
    bool waitForSize(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<SLoggedRequest> m_entries;
    Sink m_sink;
};

} // namespace camsim
} // namespace kestrel
