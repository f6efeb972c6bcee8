/*
 * Runs an HTTP and WebSocket server on a private GLib main context. start() makes the context, the
 * loop and the SoupServer, registers three callbacks and listens while that context is the thread
 * default, then runs the loop on a thread of its own. Each callback turns the soup message into an
 * SHttpRequest with RequestOf and asks the gate before any handler runs. A WebSocket request is
 * checked before its handshake and again after it. stop() queues a quit on the context, and the
 * thread disconnects the server before it ends; the destructor calls stop().
 */
#include "tools/nvrhost/webServer.h"

#include <stdexcept>

namespace kestrel {
namespace nvrhost {

namespace {

const char kServerHeader[] = "nvrhost";

// g_ascii_tolower changes only ASCII letters, whatever the locale.
std::string lowerCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(g_ascii_tolower(c));
    return text;
}

// A missing header and an empty one both come back as "".
std::string headerValue(SoupMessageHeaders* headers, const char* name) {
    const char* value = soup_message_headers_get_one(headers, name);
    return value ? value : "";
}

} // namespace

// A null path becomes "/" and a null query value becomes "". The content type is lower-cased, so
// "Text/Plain" and "text/plain" compare equal.
SHttpRequest RequestOf(SoupServerMessage* msg, const char* path, GHashTable* query) {
    SHttpRequest request;
    request.method = soup_server_message_get_method(msg);
    request.path = path ? path : "/";
    if (query) {
        GHashTableIter iter;
        gpointer key = nullptr;
        gpointer value = nullptr;
        g_hash_table_iter_init(&iter, query);
        while (g_hash_table_iter_next(&iter, &key, &value))
            request.query[static_cast<const char*>(key)] = value ? static_cast<const char*>(value) : "";
    }
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    const char* type = soup_message_headers_get_content_type(headers, nullptr);
    request.contentType = type ? lowerCase(type) : "";
    request.authorization = headerValue(headers, "Authorization");
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    if (body) {
        // The body is flattened into one block and copied into the string; the GBytes is released
        // right after the copy.
        GBytes* bytes = soup_message_body_flatten(body);
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        if (data)
            request.body.assign(data, size);
        g_bytes_unref(bytes);
    }
    return request;
}

// A nested struct, so its static libsoup callbacks can reach the server's private members; `data`
// is the CWebServer registered in start().
struct CWebServer::SCallbacks {
    // SoupServerCallback for every path but the WebSocket ones.
    static void onRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer data) {
        auto* self = static_cast<CWebServer*>(data);
        const SHttpRequest request = RequestOf(msg, path, query);
        // The exchange is begun before the gate runs, so a refusal is answered through it as well.
        auto exchange = CHttpExchange::Begin(msg, self->m_context);
        if (auto refused = self->m_gate(request)) {
            exchange->reply(*refused);
            return;
        }
        self->m_handler(request, exchange);
    }

    // SoupServerCallback of the WebSocket prefix, before the handshake: a
    // request the gate refuses is answered here and never upgraded.
    static void onEarly(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer data) {
        auto* self = static_cast<CWebServer*>(data);
        const SHttpRequest request = RequestOf(msg, path, query);
        // When the gate refuses, the status set here answers the request and it is not upgraded.
        // When it accepts, nothing is set and libsoup goes on with the handshake.
        if (auto refused = self->m_gate(request)) {
            soup_server_message_set_status(msg, refused->status, nullptr);
            soup_server_message_set_response(msg, refused->contentType.c_str(), SOUP_MEMORY_COPY,
                                             refused->body.data(), refused->body.size());
        }
    }

    // SoupServerWebsocketCallback: the handshake succeeded.
    static void onSocket(SoupServer*, SoupServerMessage* msg, const char* path, SoupWebsocketConnection* connection,
                         gpointer data) {
        auto* self = static_cast<CWebServer*>(data);
        // The WebSocket callback gets no query table, so the query is decoded from the URI and
        // freed once RequestOf has copied it.
        GUri* uri = soup_server_message_get_uri(msg);
        const char* rawQuery = uri ? g_uri_get_query(uri) : nullptr;
        GHashTable* query = rawQuery ? soup_form_decode(rawQuery) : nullptr;
        const SHttpRequest request = RequestOf(msg, path, query);
        if (query)
            g_hash_table_unref(query);
        auto peer = CWebSocketPeer::Adopt(connection, self->m_context);
        // The peer is adopted before this second check, so a refusal can close it with a
        // policy-violation code.
        if (self->m_gate(request)) {
            peer->close(SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, "token refused");
            return;
        }
        self->m_socketHandler(request, peer);
    }

    // Runs on the server's context; G_SOURCE_REMOVE makes it run only once.
    static gboolean quitLoop(gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }
};

CWebServer::CWebServer(Gate gate, Handler handler, SocketHandler socketHandler)
    : m_gate(std::move(gate)), m_handler(std::move(handler)), m_socketHandler(std::move(socketHandler)) {}

CWebServer::~CWebServer() { stop(); }

void CWebServer::start(const std::string& host, unsigned port) {
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    // The listening socket and the connections belong to the server's context.
    g_main_context_push_thread_default(m_context);
    m_server = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "server-header", kServerHeader, nullptr));
    soup_server_add_handler(m_server, nullptr, &SCallbacks::onRequest, this, nullptr);
    soup_server_add_early_handler(m_server, kWebSocketPrefix, &SCallbacks::onEarly, this, nullptr);
    soup_server_add_websocket_handler(m_server, kWebSocketPrefix, nullptr, nullptr, &SCallbacks::onSocket, this,
                                      nullptr);
    std::string failure;
    // Only numeric addresses parse, so a name such as "localhost" fails here.
    GInetAddress* inet = g_inet_address_new_from_string(host.c_str());
    if (!inet) {
        failure = "not a numeric address: " + host;
    } else {
        GSocketAddress* address = g_inet_socket_address_new(inet, static_cast<guint16>(port));
        GError* error = nullptr;
        if (!soup_server_listen(m_server, address, static_cast<SoupServerListenOptions>(0), &error)) {
            failure = "cannot listen on " + host + ":" + std::to_string(port) + ": " +
                      (error ? error->message : "unknown error");
            g_clear_error(&error);
        }
        g_object_unref(address);
        g_object_unref(inet);
    }
    if (failure.empty()) {
        GSList* uris = soup_server_get_uris(m_server);
        // The port is read back from the server's first URI, so a request for port 0 reports the
        // port the system chose.
        m_port = uris ? static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data))) : 0;
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    g_main_context_pop_thread_default(m_context);
    // Everything made so far is released and reset, and no thread is started, so a later stop() or
    // the destructor returns early.
    if (!failure.empty()) {
        g_clear_object(&m_server);
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
        m_loop = nullptr;
        m_context = nullptr;
        throw std::runtime_error(failure);
    }
    m_thread = std::thread([this] {
        g_main_context_push_thread_default(m_context);
        g_main_loop_run(m_loop);
        // Connections close here, on the thread that served them.
        soup_server_disconnect(m_server);
        g_clear_object(&m_server);
        // Dispatches pending sources without blocking until none are left, so work queued by
        // closing connections runs before the thread ends.
        while (g_main_context_iteration(m_context, FALSE)) {
        }
        g_main_context_pop_thread_default(m_context);
    });
}

// The thread is joinable only between a successful start() and stop(), which makes repeated calls
// harmless.
void CWebServer::stop() {
    if (!m_thread.joinable())
        return;
    // g_main_context_invoke called from another thread queues quitLoop to run on the server's
    // context.
    g_main_context_invoke(m_context, &SCallbacks::quitLoop, m_loop);
    m_thread.join();
    // Released only after the join, once no thread uses them.
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
    m_loop = nullptr;
    m_context = nullptr;
}

} // namespace nvrhost
} // namespace kestrel
