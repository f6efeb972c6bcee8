// The held-open form of the camera's event CGI: "cgi-bin/event?
// alarm_input=N&mode=push" answers a multipart/x-mixed-replace stream (the
// boundary "brisaevent", as the family streams Motion JPEG) whose parts
// each carry the plain answer of the event CGI, "ok","1", for an active
// input or "ok","0", for an inactive one, with a Content-Type and a
// Content-Length. The first part is the state when the client came; then
// a part goes out at once for every change of the input, and the state is
// repeated every kHeartbeat while nothing changes, so that a client tells a
// quiet input from a camera that stopped answering. A camera that only
// answers plainly ignores "mode=push"; the simulator does the same when
// told so (SSimulatorOptions::pushAlarmEvents).
//
// Threads: every member runs on the camera's HTTP server thread, which
// owns every answer (the simulator hands changes over to it).
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

typedef struct _GSource GSource;
typedef struct _SoupServerMessage SoupServerMessage;

namespace kestrel {
namespace camsim {

class CAlarmEventStreamer {
public:
    static constexpr const char* kPath = "/cgi-bin/event";
    static constexpr const char* kBoundary = "brisaevent";
    static constexpr std::chrono::milliseconds kHeartbeat{1000};

    CAlarmEventStreamer() = default;
    ~CAlarmEventStreamer();
    CAlarmEventStreamer(const CAlarmEventStreamer&) = delete;
    CAlarmEventStreamer& operator=(const CAlarmEventStreamer&) = delete;

    // Whether a query of the event CGI asks for the held-open form.
    static bool wantsPush(const std::string& query);
    // The part a client reads for a state (boundary, headers, body).
    static std::string part(bool active);

    // Answers `msg` with the stream of alarm input `input`, starting with
    // its state now, `active`.
    void serve(SoupServerMessage* msg, int input, bool active);
    // Input `input` changed to `active`: a part to every client of it.
    void publish(int input, bool active);
    // Stops every stream's parts (heartbeats too) while their connections
    // stay open, as a camera that hangs; returns how many.
    unsigned freeze();
    // Ends every stream (the last chunk goes out); returns how many.
    unsigned cut();
    // Ends every stream; the simulator stops.
    void closeAll();
    // Clients connected now; read from any thread.
    unsigned clients() const { return m_clientCount.load(); }

private:
    struct SSubscriber;
    struct SCallbacks;
    friend struct SCallbacks;

    void send(SSubscriber& subscriber, bool active);
    void heartbeat();
    void remove(SSubscriber* subscriber);
    void stopHeartbeat();

    std::vector<SSubscriber*> m_subscribers;
    std::map<int, bool> m_states;  // the last state of each input served
    GSource* m_heartbeat = nullptr;
    std::atomic<unsigned> m_clientCount{0};
};

} // namespace camsim
} // namespace kestrel
