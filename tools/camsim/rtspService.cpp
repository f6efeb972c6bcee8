#include "tools/camsim/rtspService.h"

#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <gst/video/video.h>

#include <chrono>
#include <stdexcept>

#include "tools/camsim/loopbackAddress.h"

namespace kestrel {
namespace camsim {

namespace {

constexpr const char* kRealm = "Brisa";
constexpr const char* kRole = "viewer";
// Client connections served by threads of their own; beyond this many they
// share threads.
constexpr int kClientThreads = 64;
// How long stop() waits for client connections to close.
const std::chrono::milliseconds kCloseWait{5000};
// Ports below this need root (or CAP_NET_BIND_SERVICE) to bind.
constexpr unsigned kFirstUnprivilegedPort = 1024;

// GstRTSPServerClientFilterFunc: closes every client.
GstRTSPFilterResult removeClient(GstRTSPServer*, GstRTSPClient*, gpointer) {
    return GST_RTSP_FILTER_REMOVE;
}

// GstRTSPSessionPoolFilterFunc: drops every session.
GstRTSPFilterResult removeSession(GstRTSPSessionPool*, GstRTSPSession*, gpointer) {
    return GST_RTSP_FILTER_REMOVE;
}

} // namespace

struct CRtspService::SCallbacks {
    // GstRTSPServer::client-connected
    static void onClientConnected(GstRTSPServer*, GstRTSPClient* client, gpointer self) {
        auto* service = static_cast<CRtspService*>(self);
        service->m_counters.rtspClientConnected();
        service->m_faults.watchClient(client);
        service->m_sessions.watchClient(client);
        g_signal_connect(client, "closed", G_CALLBACK(&SCallbacks::onClientClosed), self);
        g_signal_connect(client, "send-message", G_CALLBACK(&SCallbacks::onSendMessage), self);
        g_signal_connect(client, "play-request", G_CALLBACK(&SCallbacks::onPlayRequest), nullptr);
    }

    // GstRTSPClient::play-request: a camera starts each new viewer on a key
    // frame, so that one joining a shared medium (or one whose PLAY came
    // after the medium's first key frame went out during preroll) gets a
    // picture it can decode without waiting for the rest of a GOP.
    static void onPlayRequest(GstRTSPClient*, GstRTSPContext* ctx, gpointer) {
        if (ctx == nullptr || ctx->media == nullptr) {
            return;
        }
        for (guint i = 0; i < gst_rtsp_media_n_streams(ctx->media); ++i) {
            GstPad* payloaderSource = gst_rtsp_stream_get_srcpad(gst_rtsp_media_get_stream(ctx->media, i));
            if (payloaderSource == nullptr) {
                continue;
            }
            gst_pad_send_event(payloaderSource, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
            gst_object_unref(payloaderSource);
        }
    }

    // GstRTSPClient::closed, once per connection.
    static void onClientClosed(GstRTSPClient*, gpointer self) {
        static_cast<CRtspService*>(self)->m_counters.rtspClientClosed();
    }

    // GstRTSPClient::send-message: every answer, authentication refusals
    // included, with the request it answers.
    static void onSendMessage(GstRTSPClient*, GstRTSPContext* ctx, GstRTSPMessage* response, gpointer self) {
        if (ctx == nullptr || ctx->request == nullptr ||
            gst_rtsp_message_get_type(ctx->request) != GST_RTSP_MESSAGE_REQUEST) {
            return;
        }
        GstRTSPMethod method = GST_RTSP_INVALID;
        const gchar* uri = nullptr;
        GstRTSPStatusCode code = GST_RTSP_STS_INVALID;
        gst_rtsp_message_parse_request(ctx->request, &method, &uri, nullptr);
        gst_rtsp_message_parse_response(response, &code, nullptr, nullptr);
        gchar* authorization = nullptr;
        gst_rtsp_message_get_header(ctx->request, GST_RTSP_HDR_AUTHORIZATION, &authorization, 0);

        SLoggedRequest entry;
        entry.method = gst_rtsp_method_as_text(method) != nullptr ? gst_rtsp_method_as_text(method) : "";
        GstRTSPUrl* url = nullptr;
        if (uri != nullptr && gst_rtsp_url_parse(uri, &url) == GST_RTSP_OK) {
            entry.path = url->abspath != nullptr ? url->abspath : "";
            entry.query = url->query != nullptr ? url->query : "";
            gst_rtsp_url_free(url);
        }
        entry.authScheme = authSchemeOf(authorization);
        entry.status = static_cast<unsigned>(code);
        entry.protocol = "rtsp";
        static_cast<CRtspService*>(self)->m_log.add(std::move(entry));
    }

    static gboolean quitLoop(gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }
};

CRtspService::CRtspService(MediumLookup lookup, CMediaCounters& counters, CRequestLog& log, CFaultPlan& faults)
    : m_lookup(std::move(lookup)),
      m_counters(counters),
      m_log(log),
      m_faults(faults, counters),
      m_sessions(counters) {}

CRtspService::~CRtspService() {
    stop();
}

const std::vector<std::pair<std::string, SMediumRoute>>& CRtspService::paths() {
    static const std::vector<std::pair<std::string, SMediumRoute>> list = {
        {"/stream1", SMediumRoute{1, std::nullopt}},
        {"/stream2", SMediumRoute{2, std::nullopt}},
        {"/mpeg4", SMediumRoute{1, EMediumCodec::Mpeg4}},
        {"/audio/pcmu", SMediumRoute{1, std::nullopt, EAudioCodec::MuLaw}},
        {"/audio/pcma", SMediumRoute{1, std::nullopt, EAudioCodec::ALaw}},
        {"/audio/g726", SMediumRoute{1, std::nullopt, EAudioCodec::G726}},
        {"/audio/aac", SMediumRoute{1, std::nullopt, EAudioCodec::Aac}},
    };
    return list;
}

std::vector<std::string> CRtspService::pathNames() {
    std::vector<std::string> names;
    for (const auto& path : paths()) {
        names.push_back(path.first);
    }
    return names;
}

void CRtspService::start(const std::string& host, unsigned port, const SSimulatorOptions& options) {
    if (isRunning()) {
        return;
    }
    gst_init(nullptr, nullptr);
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    m_server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(m_server, host.c_str());
    gst_rtsp_server_set_service(m_server, std::to_string(port).c_str());
    GstRTSPThreadPool* pool = gst_rtsp_server_get_thread_pool(m_server);
    gst_rtsp_thread_pool_set_max_threads(pool, kClientThreads);
    g_object_unref(pool);
    addAuth(options);
    mountPaths(options);
    g_signal_connect(m_server, "client-connected", G_CALLBACK(&SCallbacks::onClientConnected), this);
    try {
        bind(host, port);
    } catch (...) {
        release();
        throw;
    }
    m_faults.start(m_context);
    m_thread = std::thread([this] {
        g_main_context_push_thread_default(m_context);
        g_main_loop_run(m_loop);
        g_main_context_pop_thread_default(m_context);
    });
}

// The fault injector's authentication manager serves every scheme: it
// gives the faults before each request, then checks the credentials unless
// the scheme is none.
void CRtspService::addAuth(const SSimulatorOptions& options) {
    GstRTSPAuth* auth = m_faults.createAuth(options.auth != EAuthScheme::None);
    gst_rtsp_server_set_auth(m_server, auth);
    if (options.auth == EAuthScheme::None) {
        g_object_unref(auth);
        return;
    }
    gst_rtsp_auth_set_realm(auth, kRealm);
    GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, kRole, nullptr);
    if (options.auth == EAuthScheme::Digest) {
        gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_DIGEST);
        gst_rtsp_auth_add_digest(auth, options.user.c_str(), options.password.c_str(), token);
    } else {
        gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_BASIC);
        gchar* basic = gst_rtsp_auth_make_basic(options.user.c_str(), options.password.c_str());
        gst_rtsp_auth_add_basic(auth, basic, token);
        g_free(basic);
    }
    gst_rtsp_token_unref(token);
    g_object_unref(auth);
}

void CRtspService::mountPaths(const SSimulatorOptions& options) {
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(m_server);
    for (const auto& [path, route] : paths()) {
        GstRTSPMediaFactory* factory = CRtspMediaFactory::create(route, path, m_lookup, m_counters);
        if (options.auth != EAuthScheme::None) {
            gst_rtsp_media_factory_add_role(factory, kRole, GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN, TRUE,
                                            GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
        }
        gst_rtsp_mount_points_add_factory(mounts, path.c_str(), factory);
    }
    g_object_unref(mounts);
}

// Binds the listening socket now, on the caller's thread, so that a taken
// address or a missing privilege fails start() with the reason.
void CRtspService::bind(const std::string& host, unsigned port) {
    GError* error = nullptr;
    m_listener = gst_rtsp_server_create_source(m_server, nullptr, &error);
    if (m_listener == nullptr) {
        std::string reason = error != nullptr ? error->message : "unknown error";
        if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED) &&
            port < kFirstUnprivilegedPort) {
            reason += " (binding a port below 1024 needs root or CAP_NET_BIND_SERVICE)";
        }
        g_clear_error(&error);
        throw std::runtime_error("cannot serve RTSP on " + hostAndPort(host, port) + ": " + reason);
    }
    g_source_attach(m_listener, m_context);
    m_port = static_cast<unsigned>(gst_rtsp_server_get_bound_port(m_server));
}

void CRtspService::stop() {
    if (!isRunning()) {
        return;
    }
    // No new connections while the open ones close; held requests go on
    // at once.
    g_source_destroy(m_listener);
    m_faults.stop();
    closeClients();
    g_main_context_invoke(m_context, &SCallbacks::quitLoop, m_loop);
    m_thread.join();
    release();
}

// Closes every connection and drops every session, then waits (bounded)
// until the connections report closed: after that no client thread is
// inside the lookup any more.
void CRtspService::closeClients() {
    GList* kept = gst_rtsp_server_client_filter(m_server, &removeClient, nullptr);
    g_list_free_full(kept, g_object_unref);
    GstRTSPSessionPool* sessions = gst_rtsp_server_get_session_pool(m_server);
    kept = gst_rtsp_session_pool_filter(sessions, &removeSession, nullptr);
    g_list_free_full(kept, g_object_unref);
    g_object_unref(sessions);
    m_counters.waitFor([](const SMediaStats& s) { return s.rtspClients == 0; }, kCloseWait);
}

// Drops the listening socket (destroying a destroyed source does nothing),
// the server and the context.
void CRtspService::release() {
    if (m_listener != nullptr) {
        g_source_destroy(m_listener);
        g_source_unref(m_listener);
        m_listener = nullptr;
    }
    g_clear_object(&m_server);
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
    m_loop = nullptr;
    m_context = nullptr;
    m_port = 0;
}

} // namespace camsim
} // namespace kestrel
