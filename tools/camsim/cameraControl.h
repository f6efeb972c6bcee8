// The simulated camera's control path: HTTP requests under /camsim/, behind
// the camera's own authentication, through which a soak or a person steers
// a running camsim. Faults given on the command line apply from the start;
// these set and clear them later and reach the RTSP sessions playing now.
//
//   GET /camsim/fault?TARGET=FAULT  adds a fault as --fault does
//   GET /camsim/clear[?TARGET]      removes the fault of TARGET (every
//                                   fault without one) and answers the
//                                   requests it holds back now
//   GET /camsim/freeze[?PATH]       stops the data of the RTSP sessions
//                                   playing PATH (every path without one),
//                                   or the parts of the held-open event
//                                   streams (PATH /cgi-bin/event, or none)
//   GET /camsim/cut[?PATH]          closes the connections of those
//                                   sessions, ends those event streams
//   GET /camsim/alarm[?input=N&state=STATE]
//                                   sets alarm input N active, inactive or
//                                   toggles it (STATE "toggle"); answers
//                                   every input's state
//   GET /camsim/counters            frames sent per stream and per session,
//                                   sessions frozen and cut, clients, answers
//                                   held back now
//
// Every answer is one JSON object: {"ok": true, ...} with status 200, or
// {"ok": false, "error": "..."} with 400 (a request it cannot use) or 404
// (a path it does not know). The fault plans never apply to these paths.
//
// Threads: answer() runs on the camera's HTTP server thread.
#pragma once

#include <functional>
#include <string>

namespace kestrel {
namespace camsim {

class CCameraSimulator;

class CCameraControl {
public:
    static constexpr const char* kPathPrefix = "/camsim/";

    // `camera` must outlive the control.
    explicit CCameraControl(CCameraSimulator& camera) : m_camera(camera) {}

    static bool isControlPath(const std::string& path);

    struct SAnswer {
        unsigned status = 200;
        std::string body;  // JSON
    };
    // The answer to the control request of `path` with `query` (as it came,
    // percent-encoded or not).
    SAnswer answer(const std::string& path, const std::string& query);

private:
    SAnswer addFault(const std::string& spec);
    SAnswer clearFault(const std::string& target);
    SAnswer freeze(const std::string& path);
    SAnswer cut(const std::string& path);
    SAnswer counters();
    SAnswer alarm(const std::string& query);
    SAnswer onStreams(const std::string& path, const char* key,
                      const std::function<unsigned(const std::string&)>& rtsp, const std::function<unsigned()>& events);

    CCameraSimulator& m_camera;
};

} // namespace camsim
} // namespace kestrel
