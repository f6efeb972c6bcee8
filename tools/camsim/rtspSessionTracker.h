// The RTSP sessions of the simulated camera, for its control path: every
// session that was told to PLAY is followed until its connection closes,
// with the frames sent to it (the encoded frames its medium handed the
// payloader while the session played). A person or a soak freezes or cuts
// the sessions playing now through it, where the fault plan only reaches
// connections opened after a fault was set.
//
// Threads: watchClient() is called by CRtspService as a client connects;
// the client signals run on the client threads, the frame counts on the
// media's streaming threads; freeze(), cut() and sessions() may be called
// from any thread.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/camsim/mediaCounters.h"

typedef struct _GstRTSPClient GstRTSPClient;
typedef struct _GstRTSPContext GstRTSPContext;

namespace kestrel {
namespace camsim {

enum class ERtspSessionState {
    Playing,  // sending frames
    Paused,   // its client asked it to pause
    Frozen,   // its data stopped (freeze()); the connection stays open
    Cut,      // its connection was closed by cut()
    Ended     // torn down or closed by its client, or the server stopped
};

// "playing", "paused", "frozen", "cut", "ended".
const char* rtspSessionStateName(ERtspSessionState state);

struct SRtspSessionInfo {
    unsigned id = 0;           // the camera's own number, counted from 1 in PLAY order
    std::string path;          // the served path it plays ("/stream1")
    std::uint64_t frames = 0;  // frames sent to it
    ERtspSessionState state = ERtspSessionState::Playing;
};

class CRtspSessionTracker {
public:
    // Ended sessions kept for sessions() besides the live ones: a soak reads
    // a session's frames after it ended, and a camera that runs for days
    // must not keep every session it ever served.
    static constexpr std::size_t kEndedKept = 64;

    // `counters` (which count the sessions frozen and cut) must outlive the
    // tracker.
    explicit CRtspSessionTracker(CMediaCounters& counters);
    ~CRtspSessionTracker();
    CRtspSessionTracker(const CRtspSessionTracker&) = delete;
    CRtspSessionTracker& operator=(const CRtspSessionTracker&) = delete;

    // Follows `client` (a connection just accepted) for its PLAY, PAUSE
    // and TEARDOWN and its closing. A PLAY of a session paused or frozen
    // resumes it.
    void watchClient(GstRTSPClient* client);

    // Stops the data of every session playing `path` now ("" or "*": every
    // path), leaving its connection open, as a camera whose encoder hangs.
    // Returns how many it froze.
    unsigned freeze(const std::string& path);
    // Closes the connection of every live session of `path` ("" or "*":
    // every path), playing, paused or frozen. Returns how many it cut.
    unsigned cut(const std::string& path);

    // The live sessions and the last kEndedKept ended ones, oldest first.
    std::vector<SRtspSessionInfo> sessions() const;

private:
    struct SSession;
    struct SCallbacks;
    friend struct SCallbacks;

    void started(GstRTSPClient* client, GstRTSPContext* ctx);
    void paused(GstRTSPContext* ctx);
    // Marks the sessions of `client` (of its session medium `media` when
    // not null) ended.
    void ended(GstRTSPClient* client, const void* media);
    // Stops counting `session` and gives up what it holds, under m_mutex.
    void finish(SSession& session, ERtspSessionState state);
    void trimEnded();
    // The live sessions of `path` that are playing, or all of them.
    std::vector<std::shared_ptr<SSession>> select(const std::string& path, bool anyLive);

    CMediaCounters& m_counters;
    mutable std::mutex m_mutex;
    std::list<std::shared_ptr<SSession>> m_sessions;
    unsigned m_nextId = 1;
};

} // namespace camsim
} // namespace kestrel
