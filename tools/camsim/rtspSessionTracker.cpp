#include "tools/camsim/rtspSessionTracker.h"

#include <gst/rtsp-server/rtsp-server.h>

#include <algorithm>
#include <atomic>

GST_DEBUG_CATEGORY_STATIC(camsim_rtsp_sessions_debug);
#define GST_CAT_DEFAULT camsim_rtsp_sessions_debug

namespace kestrel {
namespace camsim {

namespace {

// Shared by a session's record and the probe counting its frames, which
// may run once more on a streaming thread after the record let go of it.
struct SFrameCount {
    std::atomic<std::uint64_t> frames{0};
    std::atomic<bool> counting{true};
};

// GstPadProbeCallback on the payloader's sink pad: each buffer is one
// encoded frame.
GstPadProbeReturn countFrame(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto& count = **static_cast<std::shared_ptr<SFrameCount>*>(data);
    if (count.counting.load(std::memory_order_relaxed)) {
        count.frames.fetch_add(1, std::memory_order_relaxed);
    }
    return GST_PAD_PROBE_OK;
}

void freeFrameCount(gpointer data) {
    delete static_cast<std::shared_ptr<SFrameCount>*>(data);
}

// The served path a request URI names: its first segment ("/stream1" of
// "/stream1/stream=0"), as every path the camera serves is one segment.
std::string servedPath(const GstRTSPUrl* uri) {
    const std::string abspath = uri != nullptr && uri->abspath != nullptr ? uri->abspath : "";
    const std::size_t end = abspath.find('/', 1);
    return end == std::string::npos ? abspath : abspath.substr(0, end);
}

bool pathMatches(const std::string& wanted, const std::string& path) {
    return wanted.empty() || wanted == "*" || wanted == path;
}

// The sink pad of the first payloader ("pay0") of `media` (transfer
// full), or null.
GstPad* payloaderSink(GstRTSPMedia* media) {
    GstElement* element = media != nullptr ? gst_rtsp_media_get_element(media) : nullptr;
    if (element == nullptr) {
        return nullptr;
    }
    GstElement* payloader = GST_IS_BIN(element) ? gst_bin_get_by_name(GST_BIN(element), "pay0") : nullptr;
    gst_object_unref(element);
    if (payloader == nullptr) {
        return nullptr;
    }
    GstPad* sink = gst_element_get_static_pad(payloader, "sink");
    gst_object_unref(payloader);
    return sink;
}

} // namespace

const char* rtspSessionStateName(ERtspSessionState state) {
    switch (state) {
    case ERtspSessionState::Playing:
        return "playing";
    case ERtspSessionState::Paused:
        return "paused";
    case ERtspSessionState::Frozen:
        return "frozen";
    case ERtspSessionState::Cut:
        return "cut";
    case ERtspSessionState::Ended:
        return "ended";
    }
    return "";
}

// One followed session. The handles are held while it is live and given up
// when it ends; every field but `count` is guarded by the tracker's mutex.
struct CRtspSessionTracker::SSession {
    unsigned id = 0;
    std::string path;
    ERtspSessionState state = ERtspSessionState::Playing;
    std::shared_ptr<SFrameCount> count = std::make_shared<SFrameCount>();
    GstRTSPClient* client = nullptr;         // one reference while live
    GMainContext* clientContext = nullptr;   // the context serving the client; one reference while live
    GstRTSPSessionMedia* media = nullptr;    // one reference while live
    GstPad* countedPad = nullptr;            // one reference while live
    gulong probe = 0;

    bool live() const { return client != nullptr; }
};

struct CRtspSessionTracker::SCallbacks {
    // GstRTSPClient::pre-play-request, on the client's thread before its
    // PLAY is handled: the session's frames count from here, as the
    // session starts to play before the server emits play-request.
    static GstRTSPStatusCode onPrePlayRequest(GstRTSPClient* client, GstRTSPContext* ctx, gpointer self) {
        static_cast<CRtspSessionTracker*>(self)->started(client, ctx);
        return GST_RTSP_STS_OK;
    }

    // GstRTSPClient::pause-request: no frames go to the session until its
    // next PLAY.
    static void onPauseRequest(GstRTSPClient*, GstRTSPContext* ctx, gpointer self) {
        static_cast<CRtspSessionTracker*>(self)->paused(ctx);
    }

    // GstRTSPClient::teardown-request: the session ends, the connection may
    // stay.
    static void onTeardownRequest(GstRTSPClient* client, GstRTSPContext* ctx, gpointer self) {
        if (ctx != nullptr && ctx->sessmedia != nullptr) {
            static_cast<CRtspSessionTracker*>(self)->ended(client, ctx->sessmedia);
        }
    }

    // GSourceFunc run on the client's context by cut().
    static gboolean closeClient(gpointer client) {
        gst_rtsp_client_close(GST_RTSP_CLIENT(client));
        return G_SOURCE_REMOVE;
    }

    // GstRTSPClient::closed, once per connection.
    static void onClosed(GstRTSPClient* client, gpointer self) {
        static_cast<CRtspSessionTracker*>(self)->ended(client, nullptr);
    }
};

CRtspSessionTracker::CRtspSessionTracker(CMediaCounters& counters) : m_counters(counters) {
    GST_DEBUG_CATEGORY_INIT(camsim_rtsp_sessions_debug, "camsim_rtsp_sessions", 0,
                            "camera simulator's RTSP sessions");
}

CRtspSessionTracker::~CRtspSessionTracker() {
    std::list<std::shared_ptr<SSession>> sessions;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sessions.swap(m_sessions);
    }
    for (auto& session : sessions) {
        if (session->live()) {
            finish(*session, ERtspSessionState::Ended);
        }
    }
}

void CRtspSessionTracker::watchClient(GstRTSPClient* client) {
    g_signal_connect(client, "pre-play-request", G_CALLBACK(&SCallbacks::onPrePlayRequest), this);
    g_signal_connect(client, "pause-request", G_CALLBACK(&SCallbacks::onPauseRequest), this);
    g_signal_connect(client, "teardown-request", G_CALLBACK(&SCallbacks::onTeardownRequest), this);
    g_signal_connect(client, "closed", G_CALLBACK(&SCallbacks::onClosed), this);
}

void CRtspSessionTracker::started(GstRTSPClient* client, GstRTSPContext* ctx) {
    if (ctx == nullptr || ctx->sessmedia == nullptr) {
        return;
    }
    {
        // A PLAY of a session already followed resumes it.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& session : m_sessions) {
            if (session->live() && session->media == ctx->sessmedia) {
                session->state = ERtspSessionState::Playing;
                session->count->counting.store(true);
                return;
            }
        }
    }
    auto session = std::make_shared<SSession>();
    session->path = servedPath(ctx->uri);
    session->client = GST_RTSP_CLIENT(g_object_ref(client));
    // The server runs each client on a context of its thread pool: the
    // context of the source dispatching this request.
    GSource* dispatching = g_main_current_source();
    GMainContext* context = dispatching != nullptr ? g_source_get_context(dispatching) : nullptr;
    session->clientContext = context != nullptr ? g_main_context_ref(context) : nullptr;
    session->media = GST_RTSP_SESSION_MEDIA(g_object_ref(ctx->sessmedia));
    session->countedPad = payloaderSink(gst_rtsp_session_media_get_media(ctx->sessmedia));
    if (session->countedPad != nullptr) {
        session->probe = gst_pad_add_probe(session->countedPad, GST_PAD_PROBE_TYPE_BUFFER, &countFrame,
                                           new std::shared_ptr<SFrameCount>(session->count), &freeFrameCount);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    session->id = m_nextId++;
    GST_INFO("session %u plays %s", session->id, session->path.c_str());
    m_sessions.push_back(std::move(session));
}

void CRtspSessionTracker::paused(GstRTSPContext* ctx) {
    if (ctx == nullptr || ctx->sessmedia == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& session : m_sessions) {
        if (session->live() && session->media == ctx->sessmedia && session->state == ERtspSessionState::Playing) {
            session->state = ERtspSessionState::Paused;
            session->count->counting.store(false);
        }
    }
}

void CRtspSessionTracker::ended(GstRTSPClient* client, const void* media) {
    std::vector<std::shared_ptr<SSession>> ending;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& session : m_sessions) {
            if (session->live() && session->client == client && (media == nullptr || session->media == media)) {
                ending.push_back(session);
            }
        }
    }
    for (auto& session : ending) {
        finish(*session, ERtspSessionState::Ended);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    trimEnded();
}

// Takes the handles under the lock, so that a second call finds the
// session no longer live, and gives them up outside it: the last
// reference to a client or a session medium may tear a medium down.
void CRtspSessionTracker::finish(SSession& session, ERtspSessionState state) {
    GstRTSPClient* client = nullptr;
    GMainContext* context = nullptr;
    GstRTSPSessionMedia* media = nullptr;
    GstPad* pad = nullptr;
    gulong probe = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!session.live()) {
            return;
        }
        session.count->counting.store(false);
        // A frozen or cut session keeps saying so once its connection ends.
        const bool faulted = session.state == ERtspSessionState::Frozen || session.state == ERtspSessionState::Cut;
        if (state != ERtspSessionState::Ended || !faulted) {
            session.state = state;
        }
        std::swap(client, session.client);
        std::swap(context, session.clientContext);
        std::swap(media, session.media);
        std::swap(pad, session.countedPad);
        std::swap(probe, session.probe);
    }
    if (pad != nullptr) {
        gst_pad_remove_probe(pad, probe);
        gst_object_unref(pad);
    }
    g_object_unref(media);
    if (context != nullptr) {
        g_main_context_unref(context);
    }
    g_object_unref(client);
}

// Under m_mutex.
void CRtspSessionTracker::trimEnded() {
    std::size_t ended = std::count_if(m_sessions.begin(), m_sessions.end(),
                                      [](const std::shared_ptr<SSession>& s) { return !s->live(); });
    for (auto it = m_sessions.begin(); it != m_sessions.end() && ended > kEndedKept;) {
        if ((*it)->live()) {
            ++it;
            continue;
        }
        it = m_sessions.erase(it);
        --ended;
    }
}

std::vector<std::shared_ptr<CRtspSessionTracker::SSession>> CRtspSessionTracker::select(const std::string& path,
                                                                                          bool anyLive) {
    std::vector<std::shared_ptr<SSession>> chosen;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& session : m_sessions) {
        const bool wantedState = anyLive || session->state == ERtspSessionState::Playing;
        if (session->live() && wantedState && pathMatches(path, session->path)) {
            chosen.push_back(session);
        }
    }
    return chosen;
}

unsigned CRtspSessionTracker::freeze(const std::string& path) {
    unsigned frozen = 0;
    for (const auto& session : select(path, false)) {
        GstRTSPSessionMedia* media = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!session->live() || session->state != ERtspSessionState::Playing) {
                continue;
            }
            session->state = ERtspSessionState::Frozen;
            session->count->counting.store(false);
            media = GST_RTSP_SESSION_MEDIA(g_object_ref(session->media));
        }
        // Pausing one session's transports takes them out of their streams
        // and leaves the medium playing for its other clients.
        gst_rtsp_session_media_set_state(media, GST_STATE_PAUSED);
        g_object_unref(media);
        m_counters.rtspSessionFrozen();
        GST_INFO("session %u frozen", session->id);
        ++frozen;
    }
    return frozen;
}

unsigned CRtspSessionTracker::cut(const std::string& path) {
    unsigned cut = 0;
    for (const auto& session : select(path, true)) {
        GstRTSPClient* client = nullptr;
        GMainContext* context = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!session->live()) {
                continue;
            }
            session->state = ERtspSessionState::Cut;
            session->count->counting.store(false);
            client = GST_RTSP_CLIENT(g_object_ref(session->client));
            context = session->clientContext != nullptr ? g_main_context_ref(session->clientContext) : nullptr;
        }
        GST_INFO("session %u cut", session->id);
        if (context == nullptr) {
            GST_WARNING("session %u: no context of its client known; closing it from this thread", session->id);
            gst_rtsp_client_close(client);
            g_object_unref(client);
        } else {
            // Closed on the client's own thread, which may be reading from
            // the connection this moment. The source holds the client.
            g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, &SCallbacks::closeClient, client, g_object_unref);
            g_main_context_unref(context);
        }
        m_counters.rtspSessionCut();
        ++cut;
    }
    return cut;
}

std::vector<SRtspSessionInfo> CRtspSessionTracker::sessions() const {
    std::vector<SRtspSessionInfo> infos;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& session : m_sessions) {
        infos.push_back(SRtspSessionInfo{session->id, session->path, session->count->frames.load(), session->state});
    }
    return infos;
}

} // namespace camsim
} // namespace kestrel
