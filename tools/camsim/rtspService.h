// The simulated camera's RTSP server (gst-rtsp-server): the stream paths of
// the family's profiles, each a shared medium per encoder generation
// (CRtspMediaFactory), behind the camera's credentials in its
// authentication scheme. Every answer it sends is logged in the camera's
// request log as an "rtsp" entry. Its connections take their faults from
// the camera's RTSP fault plan (CRtspFaultInjector).
//
// Paths: "/stream1" and "/stream2" carry camera streams 1 and 2 of encoder
// profile 1 in the codec their entry names (H.264 and Motion JPEG out of
// the box); "/mpeg4" carries camera stream 1's size and rates as MPEG-4;
// "/audio/pcmu", "/audio/pcma", "/audio/g726" and "/audio/aac" carry the
// audio input in that codec beside camera stream 1's video.
//
// Threads: start() binds on the caller's thread, then the server runs on its
// own thread and GMainContext, apart from the camera's HTTP server, and
// each client connection gets a thread of its own, so that a medium
// prerolling for one client stalls neither the CGI nor other clients.
// start() and stop() are called from one thread at a time.
#pragma once

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/camsim/faultPlan.h"
#include "tools/camsim/mediaCounters.h"
#include "tools/camsim/requestLog.h"
#include "tools/camsim/rtspFaultInjector.h"
#include "tools/camsim/rtspMediaFactory.h"
#include "tools/camsim/rtspSessionTracker.h"
#include "tools/camsim/simulatorOptions.h"

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GSource GSource;
typedef struct _GstRTSPServer GstRTSPServer;

namespace kestrel {
namespace camsim {

class CRtspService {
public:
    // `lookup`, `counters`, `log` and `faults` must outlive the service.
    CRtspService(MediumLookup lookup, CMediaCounters& counters, CRequestLog& log, CFaultPlan& faults);
    ~CRtspService();
    CRtspService(const CRtspService&) = delete;
    CRtspService& operator=(const CRtspService&) = delete;

    // Binds `host`:`port` (0 lets the system pick) and serves the paths with
    // the credentials and scheme of `options`. Throws std::runtime_error
    // naming the address and the reason when it cannot bind.
    void start(const std::string& host, unsigned port, const SSimulatorOptions& options);
    // Closes every client connection (their media stop), unbinds and joins
    // the thread. Safe to call twice.
    void stop();
    bool isRunning() const { return m_thread.joinable(); }
    // The bound port while running.
    unsigned port() const { return m_port; }

    // The sessions playing now and lately, to count, freeze and cut.
    CRtspSessionTracker& sessions() { return m_sessions; }

    // The served paths and the media they carry.
    static const std::vector<std::pair<std::string, SMediumRoute>>& paths();
    // The served paths alone ("/stream1", ...).
    static std::vector<std::string> pathNames();

private:
    void mountPaths(const SSimulatorOptions& options);
    void addAuth(const SSimulatorOptions& options);
    void bind(const std::string& host, unsigned port);
    void closeClients();
    void release();

    struct SCallbacks;
    friend struct SCallbacks;

    MediumLookup m_lookup;
    CMediaCounters& m_counters;
    CRequestLog& m_log;
    CRtspFaultInjector m_faults;
    CRtspSessionTracker m_sessions;

    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GstRTSPServer* m_server = nullptr;
    GSource* m_listener = nullptr;
    unsigned m_port = 0;
    std::thread m_thread;
};

} // namespace camsim
} // namespace kestrel
