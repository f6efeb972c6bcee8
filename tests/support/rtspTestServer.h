// An RTSP server in the test process that is not the simulator: gst-rtsp-
// server serving one presentation from a launch line, on its own main
// context and thread; by default on 127.0.0.1, a port the OS picks and the
// path /test, one live media shared by every client. A test that stands in
// for a camera gives it an address of its own, port 554 and the camera's
// path. Optionally it asks for Digest credentials, takes
// RTP over UDP only (a SETUP asking for TCP interleaved is answered 461),
// gives its sessions a short time-out, and shuts its connections on demand.
// It counts what its clients asked for: sessions made, keep-alive requests
// (GET_PARAMETER and OPTIONS after PLAY), sessions that expired, and the
// media each client set up. Its clients are dropped when it goes.
#pragma once

#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kestrel {
namespace test {

// A presentation of two media: Motion JPEG video (320x240, 10 fps) and
// G.711 mu-law audio.
constexpr const char* kTwoMediaLaunch =
    "( videotestsrc is-live=true ! video/x-raw,format=I420,width=320,height=240,framerate=10/1 ! jpegenc ! "
    "rtpjpegpay name=pay0 pt=26 "
    "audiotestsrc is-live=true ! audio/x-raw,rate=8000,channels=1 ! mulawenc ! rtppcmupay name=pay1 pt=0 )";

struct SRtspServerOptions {
    bool udpOnly = false;
    guint sessionTimeoutS = 0;  // 0: the server's default
    std::string address = "127.0.0.1";
    std::string service = "0";  // the port; "0": one the OS picks
    std::string path = "/test";
    // One live media for every client, or one each (a shared live media
    // refuses a later client's PLAY from the start: "seek failed").
    bool shared = true;
};

class CRtspTestServer {
public:
    struct SCredentials {
        std::string user;
        std::string password;
    };

    using SOptions = SRtspServerOptions;

    explicit CRtspTestServer(const std::string& launch, std::optional<SCredentials> credentials = std::nullopt,
                             SOptions options = {})
        : m_options(options), m_context(g_main_context_new()), m_loop(g_main_loop_new(m_context, FALSE)) {
        m_server = gst_rtsp_server_new();
        gst_rtsp_server_set_address(m_server, options.address.c_str());
        gst_rtsp_server_set_service(m_server, options.service.c_str());
        GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
        gst_rtsp_media_factory_set_launch(factory, launch.c_str());
        gst_rtsp_media_factory_set_shared(factory, options.shared);
        if (options.udpOnly)
            gst_rtsp_media_factory_set_protocols(factory, GST_RTSP_LOWER_TRANS_UDP);
        g_signal_connect(m_server, "client-connected", G_CALLBACK(onClientConnected), this);
        if (credentials) {
            GstRTSPAuth* auth = gst_rtsp_auth_new();
            gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_DIGEST);
            GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "user", nullptr);
            gst_rtsp_auth_add_digest(auth, credentials->user.c_str(), credentials->password.c_str(), token);
            gst_rtsp_token_unref(token);
            gst_rtsp_server_set_auth(m_server, auth);
            g_object_unref(auth);
            gst_rtsp_media_factory_add_role(factory, "user", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN, TRUE,
                                            GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
        }
        GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(m_server);
        gst_rtsp_mount_points_add_factory(mounts, options.path.c_str(), factory);
        g_object_unref(mounts);
        m_source = gst_rtsp_server_attach(m_server, m_context);
        if (options.sessionTimeoutS) {
            m_expiryWatch = g_timeout_source_new(kExpiryCheckMs);
            g_source_set_callback(m_expiryWatch, expireSilentClients, this, nullptr);
            g_source_attach(m_expiryWatch, m_context);
        }
        m_thread = std::thread([this] {
            g_main_context_push_thread_default(m_context);
            g_main_loop_run(m_loop);
            g_main_context_pop_thread_default(m_context);
        });
    }

    ~CRtspTestServer() {
        g_main_loop_quit(m_loop);
        m_thread.join();
        if (m_source)
            destroySource(m_context, m_source);
        if (m_expiryWatch) {
            g_source_destroy(m_expiryWatch);
            g_source_unref(m_expiryWatch);
        }
        closeConnections();
        g_object_unref(m_server);
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }

    CRtspTestServer(const CRtspTestServer&) = delete;
    CRtspTestServer& operator=(const CRtspTestServer&) = delete;

    // Whether it could bind its address.
    bool listening() const { return m_source != 0; }

    std::string url() const {
        return "rtsp://" + m_options.address + ":" + std::to_string(gst_rtsp_server_get_bound_port(m_server)) +
               m_options.path;
    }

    // The media each client set up, a set per client: the last part of each
    // SETUP's path ("stream=0").
    std::vector<std::set<std::string>> setups() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<std::set<std::string>> all;
        for (const auto& client : m_setups)
            all.push_back(client.second);
        return all;
    }

    int sessions() const { return m_sessions; }
    int keepAlives() const { return m_keepAlives; }
    // Connections shut because no request came within the session time-out.
    int expiries() const { return m_expired; }

    // Shuts every client connection, as a camera that drops its clients.
    void closeConnections() {
        gst_rtsp_server_client_filter(
            m_server, [](GstRTSPServer*, GstRTSPClient*, gpointer) { return GST_RTSP_FILTER_REMOVE; }, nullptr);
    }

private:
    static constexpr guint kExpiryCheckMs = 50;
    static constexpr const char* kLastRequest = "last-request";

    static void onClientConnected(GstRTSPServer*, GstRTSPClient* client, gpointer data) {
        touch(client);
        g_signal_connect(client, "new-session", G_CALLBACK(onNewSession), data);
        for (const char* request : {"describe-request", "setup-request"})
            g_signal_connect(client, request, G_CALLBACK(onRequest), data);
        g_signal_connect(client, "play-request", G_CALLBACK(onPlay), data);
        g_signal_connect(client, "get-parameter-request", G_CALLBACK(onKeepAlive), data);
        g_signal_connect(client, "options-request", G_CALLBACK(onKeepAlive), data);
        g_signal_connect(client, "pre-setup-request", G_CALLBACK(onPreSetup), data);
    }

    static GstRTSPStatusCode onPreSetup(GstRTSPClient* client, GstRTSPContext* context, gpointer data) {
        auto* server = static_cast<CRtspTestServer*>(data);
        const std::string path = context->uri && context->uri->abspath ? context->uri->abspath : "";
        std::lock_guard<std::mutex> guard(server->m_mutex);
        server->m_setups[client].insert(path.substr(path.rfind('/') + 1));
        return GST_RTSP_STS_OK;
    }

    static void touch(GstRTSPClient* client) {
        g_object_set_data_full(G_OBJECT(client), kLastRequest, new gint64(g_get_monotonic_time()),
                               [](gpointer time) { delete static_cast<gint64*>(time); });
    }

    static void onNewSession(GstRTSPClient*, GstRTSPSession* session, gpointer data) {
        auto* server = static_cast<CRtspTestServer*>(data);
        server->m_sessions++;
        if (server->m_options.sessionTimeoutS)
            gst_rtsp_session_set_timeout(session, server->m_options.sessionTimeoutS);
    }

    static void onRequest(GstRTSPClient* client, GstRTSPContext*, gpointer) { touch(client); }

    static void onPlay(GstRTSPClient* client, GstRTSPContext*, gpointer data) {
        touch(client);
        static_cast<CRtspTestServer*>(data)->m_playing = true;
    }

    static void onKeepAlive(GstRTSPClient* client, GstRTSPContext*, gpointer data) {
        touch(client);
        auto* server = static_cast<CRtspTestServer*>(data);
        if (server->m_playing)
            server->m_keepAlives++;
    }

    // A camera that counts only RTSP requests as signs of life: a client
    // silent for the session time-out loses its connection.
    static gboolean expireSilentClients(gpointer data) {
        auto* server = static_cast<CRtspTestServer*>(data);
        gst_rtsp_server_client_filter(
            server->m_server,
            [](GstRTSPServer*, GstRTSPClient* client, gpointer data) {
                auto* server = static_cast<CRtspTestServer*>(data);
                auto* last = static_cast<gint64*>(g_object_get_data(G_OBJECT(client), kLastRequest));
                const gint64 limit = static_cast<gint64>(server->m_options.sessionTimeoutS) * G_USEC_PER_SEC;
                if (!last || g_get_monotonic_time() - *last < limit)
                    return GST_RTSP_FILTER_KEEP;
                server->m_expired++;
                return GST_RTSP_FILTER_REMOVE;
            },
            server);
        return G_SOURCE_CONTINUE;
    }

    static void destroySource(GMainContext* context, guint id) {
        if (GSource* source = g_main_context_find_source_by_id(context, id))
            g_source_destroy(source);
    }

    const SOptions m_options;
    std::atomic<int> m_sessions{0};
    std::atomic<int> m_keepAlives{0};
    std::atomic<int> m_expired{0};
    std::atomic<bool> m_playing{false};
    GSource* m_expiryWatch = nullptr;
    GMainContext* m_context;
    GMainLoop* m_loop;
    GstRTSPServer* m_server = nullptr;
    guint m_source = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::map<GstRTSPClient*, std::set<std::string>> m_setups;
};

} // namespace test
} // namespace kestrel
