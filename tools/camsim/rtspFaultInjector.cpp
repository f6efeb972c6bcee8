#include "tools/camsim/rtspFaultInjector.h"

#include <gst/rtsp-server/rtsp-server.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

GST_DEBUG_CATEGORY_STATIC(camsim_rtsp_faults_debug);
#define GST_CAT_DEFAULT camsim_rtsp_faults_debug

namespace kestrel {
namespace camsim {

namespace {

// Where a connection's fault is kept on its GstRTSPClient.
constexpr const char* kConnectionKey = "camsim-rtsp-fault";

// What a connection took from the plan. Touched only on the connection's
// own thread (its requests and its PLAY).
struct SConnectionFault {
    std::optional<SFault> fault;
    bool timed = false;  // its freeze or close timer was started
};

void freeConnectionFault(gpointer data) {
    delete static_cast<SConnectionFault*>(data);
}

// The fault of `client`, taken from `plan` by the path of its first request.
SConnectionFault& connectionFault(GstRTSPClient* client, const GstRTSPUrl* uri, CFaultPlan& plan) {
    auto* kept = static_cast<SConnectionFault*>(g_object_get_data(G_OBJECT(client), kConnectionKey));
    if (kept != nullptr) {
        return *kept;
    }
    kept = new SConnectionFault;
    const std::string path = uri != nullptr && uri->abspath != nullptr ? uri->abspath : "";
    const std::string query = uri != nullptr && uri->query != nullptr ? uri->query : "";
    kept->fault = plan.take(path, query);
    g_object_set_data_full(G_OBJECT(client), kConnectionKey, kept, &freeConnectionFault);
    return *kept;
}

// Answers the request of `ctx` with `status`, as the authentication
// manager answers one it refuses.
void answerWithStatus(GstRTSPContext* ctx, unsigned status) {
    const auto code = static_cast<GstRTSPStatusCode>(status);
    gst_rtsp_message_init_response(ctx->response, code, gst_rtsp_status_as_text(code), ctx->request);
    gst_rtsp_client_send_message(ctx->client, ctx->session, ctx->response);
}

// The method a status fault answers: SETUP for 454 (session not found),
// DESCRIBE for every other status.
GstRTSPMethod methodAnsweredWith(unsigned status) {
    return status == GST_RTSP_STS_SESSION_NOT_FOUND ? GST_RTSP_SETUP : GST_RTSP_DESCRIBE;
}

} // namespace

} // namespace camsim
} // namespace kestrel

extern "C" {

// The server's authentication manager: the injector's hook before every
// request, then the plain manager's checks when credentials are checked.
struct CamsimRtspAuth {
    GstRTSPAuth parent;
    kestrel::camsim::CRtspFaultInjector* injector;
    gboolean checkCredentials;
};

struct CamsimRtspAuthClass {
    GstRTSPAuthClass parent_class;
};

G_DEFINE_TYPE(CamsimRtspAuth, camsim_rtsp_auth, GST_TYPE_RTSP_AUTH)

static void camsim_rtsp_auth_init(CamsimRtspAuth*) {}

// GstRTSPAuthClass::check: the server asks GST_RTSP_AUTH_CHECK_URL once per
// request, before it handles it. Without credentials to check, everything
// is allowed but a client's own transport settings, as for a server without
// an authentication manager.
static gboolean camsim_rtsp_auth_check(GstRTSPAuth* auth, GstRTSPContext* ctx, const gchar* check) {
    auto* self = reinterpret_cast<CamsimRtspAuth*>(auth);
    if (g_str_equal(check, GST_RTSP_AUTH_CHECK_URL) && !self->injector->admitRequest(ctx)) {
        return FALSE;
    }
    if (!self->checkCredentials) {
        return !g_str_equal(check, GST_RTSP_AUTH_CHECK_TRANSPORT_CLIENT_SETTINGS);
    }
    return GST_RTSP_AUTH_CLASS(camsim_rtsp_auth_parent_class)->check(auth, ctx, check);
}

static void camsim_rtsp_auth_class_init(CamsimRtspAuthClass* klass) {
    GST_RTSP_AUTH_CLASS(klass)->check = camsim_rtsp_auth_check;
    GST_DEBUG_CATEGORY_INIT(camsim_rtsp_faults_debug, "camsim_rtsp_faults", 0,
                            "camera simulator's RTSP faults");
}

} // extern "C"

namespace kestrel {
namespace camsim {

// A freeze or close waiting on the server's context. Made on the client's
// thread, handed to the server's thread, which makes its source; owned by
// the source from then on.
struct CRtspFaultInjector::STimer {
    CRtspFaultInjector* injector = nullptr;
    GstRTSPClient* client = nullptr;         // one reference
    GstRTSPSessionMedia* session = nullptr;  // one reference
    SFault::EKind kind = SFault::EKind::Freeze;
    std::chrono::milliseconds after{0};
    GSource* source = nullptr;

    ~STimer() {
        g_object_unref(session);
        g_object_unref(client);
    }
};

struct CRtspFaultInjector::SCallbacks {
    // GstRTSPClient::play-request, on the client's thread once its PLAY
    // was answered: the time of a freeze or close counts from here.
    static void onPlayRequest(GstRTSPClient* client, GstRTSPContext* ctx, gpointer self) {
        auto* injector = static_cast<CRtspFaultInjector*>(self);
        auto* kept = static_cast<SConnectionFault*>(g_object_get_data(G_OBJECT(client), kConnectionKey));
        if (kept == nullptr || !kept->fault || kept->timed || ctx == nullptr || ctx->sessmedia == nullptr) {
            return;
        }
        if (kept->fault->kind != SFault::EKind::Freeze && kept->fault->kind != SFault::EKind::Close) {
            return;
        }
        kept->timed = true;
        injector->startTimer(client, ctx->sessmedia, *kept->fault);
    }

    // GstRTSPClient::closed, on whichever thread closed the connection.
    static void onClosed(GstRTSPClient* client, gpointer self) {
        static_cast<CRtspFaultInjector*>(self)->cancelTimers(client);
    }

    // GSourceFunc of a timer, on the server's thread.
    static gboolean onTimer(gpointer data) {
        auto* timer = static_cast<STimer*>(data);
        if (timer->injector->claim(timer)) {
            timer->injector->fire(*timer);
        }
        return G_SOURCE_REMOVE;
    }

    static void freeTimer(gpointer data) { delete static_cast<STimer*>(data); }

    // GSourceFunc invoked on the server's thread by startTimer(): the timer
    // goes to a source of that thread's, so that it is made, run and
    // freed where the server's context runs.
    static gboolean onTimerHandedOver(gpointer data) {
        auto* handover = static_cast<STimer**>(data);
        STimer* timer = std::exchange(*handover, nullptr);
        timer->injector->attach(timer);
        return G_SOURCE_REMOVE;
    }

    // GDestroyNotify of the handover: frees a timer the server's thread
    // never took (it stopped first).
    static void freeHandover(gpointer data) {
        auto* handover = static_cast<STimer**>(data);
        delete *handover;
        delete handover;
    }
};

CRtspFaultInjector::CRtspFaultInjector(CFaultPlan& plan, CMediaCounters& counters)
    : m_plan(plan), m_counters(counters) {}

CRtspFaultInjector::~CRtspFaultInjector() {
    stop();
}

GstRTSPAuth* CRtspFaultInjector::createAuth(bool checkCredentials) {
    auto* auth = static_cast<CamsimRtspAuth*>(g_object_new(camsim_rtsp_auth_get_type(), nullptr));
    auth->injector = this;
    auth->checkCredentials = checkCredentials ? TRUE : FALSE;
    return GST_RTSP_AUTH(auth);
}

void CRtspFaultInjector::watchClient(GstRTSPClient* client) {
    g_signal_connect(client, "play-request", G_CALLBACK(&SCallbacks::onPlayRequest), this);
    g_signal_connect(client, "closed", G_CALLBACK(&SCallbacks::onClosed), this);
}

void CRtspFaultInjector::start(GMainContext* context) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = false;
    m_context = g_main_context_ref(context);
}

void CRtspFaultInjector::stop() {
    std::list<STimer*> timers;
    GMainContext* context = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        timers.swap(m_timers);
        std::swap(context, m_context);
    }
    m_stopped.notify_all();
    for (STimer* timer : timers) {
        GSource* source = timer->source;
        g_source_destroy(source);
        g_source_unref(source);
    }
    if (context != nullptr) {
        g_main_context_unref(context);
    }
}

bool CRtspFaultInjector::admitRequest(GstRTSPContext* ctx) {
    if (ctx == nullptr || ctx->client == nullptr || ctx->request == nullptr) {
        return true;
    }
    const SConnectionFault& kept = connectionFault(ctx->client, ctx->uri, m_plan);
    if (!kept.fault) {
        return true;
    }
    const SFault& fault = *kept.fault;
    switch (fault.kind) {
    case SFault::EKind::Blackhole:
        GST_DEBUG("client %p: request left unanswered", ctx->client);
        return false;
    case SFault::EKind::Delay:
        hold(fault.delay);
        return true;
    case SFault::EKind::Status:
        if (ctx->method != methodAnsweredWith(fault.status)) {
            return true;
        }
        answerWithStatus(ctx, fault.status);
        return false;
    default:
        return true;
    }
}

void CRtspFaultInjector::hold(std::chrono::milliseconds delay) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_stopped.wait_for(lock, delay, [this] { return m_stopping; });
}

void CRtspFaultInjector::startTimer(GstRTSPClient* client, GstRTSPSessionMedia* session, const SFault& fault) {
    auto* timer = new STimer;
    timer->injector = this;
    timer->client = GST_RTSP_CLIENT(g_object_ref(client));
    timer->session = GST_RTSP_SESSION_MEDIA(g_object_ref(session));
    timer->kind = fault.kind;
    timer->after = fault.delay;
    auto* handover = new STimer*(timer);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_context == nullptr) {
        // Stopped: the connection is about to close anyway.
        SCallbacks::freeHandover(handover);
        return;
    }
    g_main_context_invoke_full(m_context, G_PRIORITY_DEFAULT, &SCallbacks::onTimerHandedOver, handover,
                               &SCallbacks::freeHandover);
}

// On the server's thread.
void CRtspFaultInjector::attach(STimer* timer) {
    timer->source = g_timeout_source_new(static_cast<guint>(timer->after.count()));
    g_source_set_callback(timer->source, &SCallbacks::onTimer, timer, &SCallbacks::freeTimer);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_context == nullptr) {
        // The last reference frees the timer.
        g_source_unref(timer->source);
        return;
    }
    m_timers.push_back(timer);
    g_source_attach(timer->source, m_context);
    GST_DEBUG("client %p: %s in %lld ms", timer->client, timer->kind == SFault::EKind::Freeze ? "freeze" : "close",
              static_cast<long long>(timer->after.count()));
}

void CRtspFaultInjector::cancelTimers(GstRTSPClient* client) {
    std::list<STimer*> cancelled;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_timers.begin(); it != m_timers.end();) {
            auto next = std::next(it);
            if ((*it)->client == client) {
                cancelled.splice(cancelled.end(), m_timers, it);
            }
            it = next;
        }
    }
    for (STimer* timer : cancelled) {
        GSource* source = timer->source;
        g_source_destroy(source);
        g_source_unref(source);
    }
}

bool CRtspFaultInjector::claim(STimer* timer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = std::find(m_timers.begin(), m_timers.end(), timer);
    if (found == m_timers.end()) {
        return false;
    }
    m_timers.erase(found);
    // The list's reference; the context keeps the source until it returns.
    g_source_unref(timer->source);
    return true;
}

void CRtspFaultInjector::fire(const STimer& timer) {
    if (timer.kind == SFault::EKind::Close) {
        GST_INFO("client %p: cutting the connection", timer.client);
        gst_rtsp_client_close(timer.client);
        m_counters.rtspSessionCut();
        return;
    }
    // A session torn down meanwhile has nothing left to freeze.
    if (gst_rtsp_session_media_get_rtsp_state(timer.session) != GST_RTSP_STATE_PLAYING) {
        return;
    }
    // Pausing one session's transports takes them out of their streams and
    // leaves the medium playing for its other clients (the medium pauses
    // only when no transport of it is left active).
    GST_INFO("client %p: freezing its session", timer.client);
    gst_rtsp_session_media_set_state(timer.session, GST_STATE_PAUSED);
    m_counters.rtspSessionFrozen();
}

} // namespace camsim
} // namespace kestrel
