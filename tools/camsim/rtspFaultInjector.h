// Gives the simulated camera's RTSP connections the faults of its RTSP plan
// (see faultPlan.h for the kinds): each connection takes its fault from the
// plan once, at its first request, by the path that request names, and
// keeps it. A fault set or cleared later applies to connections that make
// their first request after it.
//
// The hooks: the server's authentication manager (a GstRTSPAuth subclass
// made here) is asked about every request before the server handles or
// answers it, so it holds back a delayed connection's requests, leaves a
// blackholed connection's requests unanswered and answers a status fault
// itself; a client's "play-request" starts the timer of a freeze or a
// close, which runs on the server's own context: a freeze takes the
// session's transports out of their medium (the medium keeps playing for
// its other clients), a close shuts the connection.
//
// Threads: createAuth(), start() and stop() are called by CRtspService on
// its controlling thread; the hooks run on the client threads and on the
// server thread. Delays wait on the client's thread, which serves that
// connection alone, and end early when stop() is called.
#pragma once

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>

#include "tools/camsim/faultPlan.h"
#include "tools/camsim/mediaCounters.h"

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;
typedef struct _GstRTSPAuth GstRTSPAuth;
typedef struct _GstRTSPClient GstRTSPClient;
typedef struct _GstRTSPContext GstRTSPContext;
typedef struct _GstRTSPSessionMedia GstRTSPSessionMedia;

namespace kestrel {
namespace camsim {

class CRtspFaultInjector {
public:
    // `plan` and `counters` must outlive the injector.
    CRtspFaultInjector(CFaultPlan& plan, CMediaCounters& counters);
    ~CRtspFaultInjector();
    CRtspFaultInjector(const CRtspFaultInjector&) = delete;
    CRtspFaultInjector& operator=(const CRtspFaultInjector&) = delete;

    // A new authentication manager (transfer full) for the server: it gives
    // the faults, then checks credentials as a plain GstRTSPAuth does (the
    // caller configures them) or, with `checkCredentials` false, lets every
    // request through as a server without one would. It must not outlive
    // the injector's service.
    GstRTSPAuth* createAuth(bool checkCredentials);
    // Follows `client` (a connection just accepted) for its PLAY and its
    // closing.
    void watchClient(GstRTSPClient* client);

    // Freezes and closes are timed on `context` (the server's) until stop().
    void start(GMainContext* context);
    // Ends every delay now and drops the timers not yet run; delays that
    // begin later end at once until the next start().
    void stop();

    // Called by the authentication manager before the server handles the
    // request of `ctx`: false when the request must go unanswered (or was
    // answered here).
    bool admitRequest(GstRTSPContext* ctx);

private:
    struct STimer;
    struct SCallbacks;
    friend struct SCallbacks;

    void startTimer(GstRTSPClient* client, GstRTSPSessionMedia* session, const SFault& fault);
    void attach(STimer* timer);
    void cancelTimers(GstRTSPClient* client);
    // Takes `timer` off the list; false when it was cancelled.
    bool claim(STimer* timer);
    void fire(const STimer& timer);
    // Waits `delay` unless stop() comes first.
    void hold(std::chrono::milliseconds delay);

    CFaultPlan& m_plan;
    CMediaCounters& m_counters;

    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stopping = false;
    GMainContext* m_context = nullptr;  // one reference while started
    std::list<STimer*> m_timers;        // owned by their sources
};

} // namespace camsim
} // namespace kestrel
