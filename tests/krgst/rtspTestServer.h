// An RTSP server in the test process, on 127.0.0.1 and a port the OS picks,
// serving one presentation at /test from a launch line. It runs on its own
// main context and thread. Optionally it asks for Digest credentials.
#pragma once

#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <optional>
#include <string>
#include <thread>

namespace kestrel {
namespace test {

// When credentials are given, the server asks for Digest authentication and maps that user to a
// role that may open and build the media.
class CRtspTestServer {
public:
    struct SCredentials {
        std::string user;
        std::string password;
    };

    // m_context must exist before m_loop is made on it, which holds because m_context is declared
    // first.
    explicit CRtspTestServer(const std::string& launch, std::optional<SCredentials> credentials = std::nullopt)
        : m_context(g_main_context_new()), m_loop(g_main_loop_new(m_context, FALSE)) {
        m_server = gst_rtsp_server_new();
        gst_rtsp_server_set_address(m_server, "127.0.0.1");
        // Service "0" lets the OS choose a free port, which url() reads back once the server is
        // attached.
        gst_rtsp_server_set_service(m_server, "0");
        GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
        gst_rtsp_media_factory_set_launch(factory, launch.c_str());
        // A shared factory lets every client of /test use one media pipeline.
        gst_rtsp_media_factory_set_shared(factory, TRUE);
        if (credentials) {
            GstRTSPAuth* auth = gst_rtsp_auth_new();
            gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_DIGEST);
            // Digest logins by this user carry a token naming the "user" role, which the factory
            // grants permissions to below.
            GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "user", nullptr);
            gst_rtsp_auth_add_digest(auth, credentials->user.c_str(), credentials->password.c_str(), token);
            gst_rtsp_token_unref(token);
            gst_rtsp_server_set_auth(m_server, auth);
            g_object_unref(auth);
            // Without these permissions the role could authenticate but could neither reach nor
            // build the media.
            gst_rtsp_media_factory_add_role(factory, "user", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN, TRUE,
                                            GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
        }
        GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(m_server);
        gst_rtsp_mount_points_add_factory(mounts, "/test", factory);
        g_object_unref(mounts);
        // The server listens on m_context, so it answers only while the loop thread runs.
        m_source = gst_rtsp_server_attach(m_server, m_context);
        m_thread = std::thread([this] {
            // As the thread-default context, m_context also receives the sources the server
            // creates while handling clients.
            g_main_context_push_thread_default(m_context);
            g_main_loop_run(m_loop);
            g_main_context_pop_thread_default(m_context);
        });
    }

    // The loop is quit and the thread joined before the source and objects are released, so no
    // callback runs on a freed server.
    ~CRtspTestServer() {
        g_main_loop_quit(m_loop);
        m_thread.join();
        if (m_source)
            destroySource(m_context, m_source);
        g_object_unref(m_server);
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }

    std::string url() const {
        return "rtsp://127.0.0.1:" + std::to_string(gst_rtsp_server_get_bound_port(m_server)) + "/test";
    }

private:
    // Looks the id up in this context, whereas g_source_remove would search only the global
    // default context.
    static void destroySource(GMainContext* context, guint id) {
        if (GSource* source = g_main_context_find_source_by_id(context, id))
            g_source_destroy(source);
    }

    GMainContext* m_context;
    GMainLoop* m_loop;
    GstRTSPServer* m_server = nullptr;
    guint m_source = 0;
    std::thread m_thread;
};

} // namespace test
} // namespace kestrel
