// CCameraSimulator: a camera of the family on a loopback address, for
// tests, demos and benchmarks. A real HTTP/1.1 server (libsoup, keep-alive)
// guarded by Basic or Digest authentication answers the family's CGI
// commands from the camera's state, logs every request, injects faults on
// demand and answers its control path under /camsim/ (CCameraControl). It
// streams live video as its encoder is set, and its audio input: Motion
// JPEG and audio over multipart HTTP (cgi-bin/mjpeg, cgi-bin/audio;
// CMultipartHttpStreamer) and, when asked for, H.264, Motion JPEG, MPEG-4
// and the audio beside the video over RTSP (CRtspService) behind the same
// credentials. Its alarm inputs answer the event CGI plainly or hold the
// connection open and push every change (CAlarmEventStreamer).
//
// Threads: start() creates the server and a thread that runs its own
// GMainContext; every HTTP request is handled there. The RTSP server runs on
// threads of its own. The public methods may be called from any thread;
// state(), modifyState(), requestLog(), faults(), rtspFaults() and media()
// are guarded by locks. start() and stop() must not race each other; the destructor stops
// the servers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tools/camsim/cameraState.h"
#include "tools/camsim/connectionReaper.h"
#include "tools/camsim/faultPlan.h"
#include "tools/camsim/mediaCounters.h"
#include "tools/camsim/mediumSettings.h"
#include "tools/camsim/requestLog.h"
#include "tools/camsim/rtspSessionTracker.h"
#include "tools/camsim/simulatorOptions.h"

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;

namespace kestrel {
namespace camsim {

class CAlarmEventStreamer;
class CMultipartHttpStreamer;
class CRtspService;

class CCameraSimulator {
public:
    explicit CCameraSimulator(SSimulatorOptions options);
    ~CCameraSimulator();
    CCameraSimulator(const CCameraSimulator&) = delete;
    CCameraSimulator& operator=(const CCameraSimulator&) = delete;

    // Binds options().host:options().port (and, with serveRtsp,
    // options().rtspPort) and starts serving; throws std::runtime_error
    // naming the address and the reason when one cannot be bound. After a
    // stop() it binds the ports it had again, so a camera brought back
    // answers where it did. Does nothing when already running.
    void start();
    // Stops serving, as a camera that lost power: held answers are dropped,
    // HTTP and RTSP connections closed (streams end mid-frame), the threads
    // joined. Safe to call twice.
    void stop();
    bool isRunning() const { return m_thread.joinable(); }

    // "http://HOST:PORT/" once started.
    std::string baseUrl() const;
    // "HOST:PORT", an IPv6 host in brackets (the address a handler is given
    // for this camera).
    std::string address() const;
    const std::string& host() const { return m_options.host; }
    // The bound port (the one the system picked for port 0).
    unsigned port() const { return m_port; }
    // "rtsp://HOST:PORT/" once started with serveRtsp, empty otherwise; the
    // stream paths follow it ("stream1", "stream2", "mpeg4").
    std::string rtspUrl() const;
    unsigned rtspPort() const { return m_rtspPort; }
    const SSimulatorOptions& options() const { return m_options; }

    // Answers every held answer now; requests held until released that
    // arrive later are answered at once.
    void releaseHeldAnswers();
    // Answers now the held answers of requests `target` matches as a fault
    // target does ("*" matches every one); returns how many. Call on the
    // server thread (the control path does).
    unsigned releaseHeldAnswersOf(const std::string& target);
    // Answers held back now. Call on the server thread.
    std::size_t heldAnswerCount() const { return m_held.size(); }

    CRequestLog& requestLog() { return m_log; }
    // Faults of the HTTP server's requests (CGI, cgi-bin/mjpeg and cgi-bin/audio).
    CFaultPlan& faults() { return m_faults; }
    // Faults of the RTSP server's connections, by path ("/stream1",
    // "/stream2", "/mpeg4") or "*"; see faultPlan.h for the kinds it gives.
    CFaultPlan& rtspFaults() { return m_rtspFaults; }
    // Adds a fault as the command line gives it, to faults(), rtspFaults()
    // or both by the rule of routeFault(). Returns why it was refused,
    // empty when it was added.
    std::string addFault(const std::string& target, const SFault& fault);
    // Clients and encoders of the camera's streams.
    CMediaCounters& media() { return m_media; }
    // The RTSP sessions playing now and lately.
    CRtspSessionTracker& rtspSessions();

    // A copy of the camera's state.
    SCameraState state() const;
    // Changes the camera's state under its lock (for example to start from a
    // single-stream encoder profile).
    void modifyState(const std::function<void(SCameraState&)>& change);
    // What the medium of `route` encodes now, and the encoder generation.
    SMediumSnapshot medium(const SMediumRoute& route) const;

    // Sets alarm input `input` (from 1); its held-open event streams carry
    // the change at once. False when the camera has no such input.
    bool setAlarmInput(int input, bool active);
    // Whether input `input` is active; nothing when there is none.
    std::optional<bool> alarmInput(int input) const;
    // Clients holding an event stream open now.
    unsigned alarmEventClients() const;
    // Stops the parts of the held-open event streams while their
    // connections stay open (frozen), or ends them (cut); return how many.
    // Call on the server thread (the control path does).
    unsigned freezeAlarmEvents();
    unsigned cutAlarmEvents();

private:
    struct SHeldAnswer;

    void createServer();
    void addAuthDomain();
    void run();
    void shutDownOnServerThread();

    struct SAnswerText {
        unsigned status;
        std::string body;
    };

    void handle(SoupServerMessage* msg);
    void answerControl(SoupServerMessage* msg);
    SAnswerText cameraAnswer(SoupServerMessage* msg, bool xmlBody);
    void answer(SoupServerMessage* msg, const char* contentType, bool xmlBody);
    // The camera's answer to a CGI request: the event CGI's held-open form
    // when asked for and served, else the plain answer.
    void answerCamera(SoupServerMessage* msg);
    void drop(SoupServerMessage* msg);
    void sendBigBody(SoupServerMessage* msg, std::size_t bytes, bool withoutLength);
    void cutShort(SoupServerMessage* msg);
    void trickle(SoupServerMessage* msg, std::chrono::milliseconds interval);
    SHeldAnswer* hold(SoupServerMessage* msg, std::chrono::milliseconds delay);
    // Sends the next trickled byte; false once the record is released.
    bool trickleNext(SHeldAnswer* held);
    void answerHeld(SHeldAnswer* held);
    void releaseHeld(SHeldAnswer* held);
    void logRequest(SoupServerMessage* msg, unsigned status);

    // The GLib and libsoup callbacks, with their exact signatures.
    struct SCallbacks;
    friend struct SCallbacks;

    SSimulatorOptions m_options;
    unsigned m_port = 0;
    unsigned m_rtspPort = 0;

    mutable std::mutex m_stateMutex;
    SCameraState m_state;
    CRequestLog m_log;
    CFaultPlan m_faults;
    CFaultPlan m_rtspFaults;
    CMediaCounters m_media;
    std::unique_ptr<CRtspService> m_rtsp;
    // Touched only on the server thread once running.
    std::unique_ptr<CMultipartHttpStreamer> m_multipart;
    std::unique_ptr<CAlarmEventStreamer> m_events;

    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    SoupServer* m_server = nullptr;
    std::thread m_thread;
    // Answers held back by a delay fault or being trickled; touched only on
    // the server thread.
    std::list<std::unique_ptr<SHeldAnswer>> m_held;
    // Closes the connections their clients closed; server thread only.
    CConnectionReaper m_reaper;
    std::atomic<bool> m_heldReleased{false};
    // Between start() and stop(): changes go to the server thread.
    std::atomic<bool> m_serving{false};
};

} // namespace camsim
} // namespace kestrel
