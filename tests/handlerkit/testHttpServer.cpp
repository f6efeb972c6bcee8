/*
 * Runs a loopback HTTP server on a detached thread that owns a private GLib main context, and logs
 * every request it receives. The constructor blocks until that thread reports the port the OS
 * chose, and throws if the thread fails or is too slow. Handle runs on the server thread: it
 * copies the request into the log through record, which takes the mutex, and then answers
 * according to the path. Tests on other threads read the log through requestsWithQuery, which
 * takes the same mutex.
 */
#include "tests/handlerkit/testHttpServer.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

namespace testhttp {

namespace {

const std::chrono::seconds kStartTimeout(10);

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// SOUP_MEMORY_COPY copies the body, so `body` may be a temporary.
void Answer(SoupServerMessage* msg, unsigned status, const std::string& body) {
    soup_server_message_set_status(msg, status, nullptr);
    soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, body.data(), body.size());
}

SRequest Describe(SoupServerMessage* msg, const char* path) {
    SRequest request;
    request.method = soup_server_message_get_method(msg);
    request.path = path;
    // The query stays empty when the URI has none.
    if (const char* query = g_uri_get_query(soup_server_message_get_uri(msg))) {
        request.query = query;
    }
    // Header names are stored in lower case. A header that is sent twice keeps only its last
    // value.
    soup_message_headers_foreach(
        soup_server_message_get_request_headers(msg),
        [](const char* name, const char* value, gpointer data) {
            (*static_cast<std::map<std::string, std::string>*>(data))[Lower(name)] = value;
        },
        &request.headers);
    GBytes* bytes = soup_message_body_flatten(soup_server_message_get_request_body(msg));
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // An empty body can give a null pointer with size 0, so "" stands in for it.
    request.body.assign(data ? data : "", size);
    g_bytes_unref(bytes);
    return request;
}

// Runs once on the server's context after the delay, and G_SOURCE_REMOVE keeps it from running
// again. The g_object_unref destroy notify drops the reference that Handle took.
gboolean AnswerSlow(gpointer data) {
    auto* msg = static_cast<SoupServerMessage*>(data);
    Answer(msg, SOUP_STATUS_OK, "slow");
    soup_server_message_unpause(msg);
    return G_SOURCE_REMOVE;
}

void Handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer user) {
    SRequest request = Describe(msg, path);
    // These fields are copied out before record moves `request` away.
    std::string route = request.path;
    std::string credentials = std::string(kAuthUser) + ":" + kAuthPassword;
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(credentials.data()), credentials.size());
    std::string expectedAuth = std::string("Basic ") + encoded;
    g_free(encoded);
    std::string auth = request.header("authorization");
    std::string method = request.method;
    std::string body = request.body;
    static_cast<CTestHttpServer*>(user)->record(std::move(request));

    if (route.rfind("/status/", 0) == 0) {
        // "/status/" is 8 characters long, so "/status/404" gives 404. A non-numeric tail makes
        // atoi return 0.
        unsigned status = static_cast<unsigned>(std::atoi(route.c_str() + 8));
        Answer(msg, status, "status " + std::to_string(status));
    } else if (route == "/echo") {
        Answer(msg, SOUP_STATUS_OK, body);
    } else if (route == "/auth") {
        bool good = auth == expectedAuth;
        Answer(msg, good ? SOUP_STATUS_OK : SOUP_STATUS_UNAUTHORIZED, good ? "welcome" : "denied");
    } else if (route == "/slow") {
        soup_server_message_pause(msg);
        GSource* source = g_timeout_source_new(kSlowAnswerMs);
        // The extra reference keeps the paused message alive until AnswerSlow runs.
        g_source_set_callback(source, AnswerSlow, g_object_ref(msg), g_object_unref);
        // The thread-default context is the server's own, so the timer fires on the server thread.
        g_source_attach(source, g_main_context_get_thread_default());
        g_source_unref(source);
    } else if (route == "/hang") {
        // Held for good: the reference keeps the message until exit.
        soup_server_message_pause(msg);
        g_object_ref(msg);
    } else {
        Answer(msg, SOUP_STATUS_OK, method + " " + route);
    }
}

} // namespace

CTestHttpServer& CTestHttpServer::Instance() {
    // Never destroyed: its thread serves until the process ends.
    static CTestHttpServer* server = new CTestHttpServer();
    return *server;
}

CTestHttpServer::CTestHttpServer() {
    // The promise is shared so that it outlives this constructor even after a start timeout.
    auto started = std::make_shared<std::promise<std::uint16_t>>();
    std::future<std::uint16_t> port = started->get_future();
    std::thread([this, started] {
        GMainContext* context = g_main_context_new();
        // Making the context thread-default lets the server and Handle's timer sources attach to
        // it.
        g_main_context_push_thread_default(context);
        SoupServer* server = soup_server_new("server-header", "testHttpServer", nullptr);
        soup_server_add_handler(server, nullptr, Handle, this, nullptr);
        GError* error = nullptr;
        if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
            started->set_exception(std::make_exception_ptr(std::runtime_error(error->message)));
            g_error_free(error);
            return;
        }
        GSList* uris = soup_server_get_uris(server);
        started->set_value(static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data))));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        // The loop is never quit.
        g_main_loop_run(loop);
    }).detach();
    if (port.wait_for(kStartTimeout) != std::future_status::ready) {
        throw std::runtime_error("test HTTP server did not start");
    }
    // get rethrows a listen failure that the thread stored with set_exception.
    m_port = port.get();
}

std::string CTestHttpServer::url(const std::string& pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + pathAndQuery;
}

std::vector<SRequest> CTestHttpServer::requestsWithQuery(const std::string& query) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<SRequest> found;
    for (const SRequest& request : m_log) {
        // The match is exact, so an empty `query` matches every request that had no query.
        if (request.query == query) {
            found.push_back(request);
        }
    }
    return found;
}

void CTestHttpServer::record(SRequest request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.push_back(std::move(request));
}

} // namespace testhttp
