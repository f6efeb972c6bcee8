/*
 * Wraps a SoupWebsocketConnection so it can be used from any thread. Each send, close and onClosed
 * call moves to the server's context through CallOnContext and carries a shared_ptr, so the peer
 * lives until that call has run. Adopt builds the peer in a shared_ptr and only then attaches the
 * "closed" handler, because the handler holds a weak_ptr from shared_from_this, which needs an
 * owner to exist. m_closed is set once, on close; after that, sends return false.
 */
#include "tools/nvrhost/webSocketPeer.h"

#include "tools/nvrhost/contextCall.h"

namespace kestrel {
namespace nvrhost {

namespace {

using WeakPeer = std::weak_ptr<CWebSocketPeer>;

// The connection's destroy notify frees the heap weak_ptr when the handler is disconnected.
void freeWeak(gpointer data, GClosure*) { delete static_cast<WeakPeer*>(data); }

} // namespace

std::shared_ptr<CWebSocketPeer> CWebSocketPeer::Adopt(SoupWebsocketConnection* connection, GMainContext* context) {
    std::shared_ptr<CWebSocketPeer> peer(new CWebSocketPeer(connection, context));
    peer->attach();
    return peer;
}

CWebSocketPeer::CWebSocketPeer(SoupWebsocketConnection* connection, GMainContext* context)
    : m_connection(SOUP_WEBSOCKET_CONNECTION(g_object_ref(connection))), m_context(g_main_context_ref(context)) {}

void CWebSocketPeer::attach() {
    // A viewer only listens; pings keep a quiet connection through proxies.
    soup_websocket_connection_set_keepalive_interval(m_connection, 15);
    // SoupWebsocketConnection::closed
    m_closedHandler = g_signal_connect_data(
        m_connection, "closed", G_CALLBACK(+[](SoupWebsocketConnection*, gpointer data) {
            // lock() fails once the peer is destroyed, so a late signal does nothing.
            if (auto self = static_cast<WeakPeer*>(data)->lock())
                self->closedOnServer();
        }),
        new WeakPeer(shared_from_this()), freeWeak, static_cast<GConnectFlags>(0));
}

// Members are copied into locals and captured by value, because the call may run on the context
// after this object is gone. The handler is disconnected before the close, so that close never
// reaches it.
CWebSocketPeer::~CWebSocketPeer() {
    SoupWebsocketConnection* connection = m_connection;
    const gulong handler = m_closedHandler;
    GMainContext* context = m_context;
    CallOnContext(context, [connection, handler] {
        if (handler)
            g_signal_handler_disconnect(connection, handler);
        if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
        g_object_unref(connection);
    });
    g_main_context_unref(context);
}

void CWebSocketPeer::closedOnServer() {
    // exchange() makes the callback run only once, even if the connection reports closed more than
    // once.
    if (m_closed.exchange(true))
        return;
    if (m_onClosed)
        m_onClosed();
}

// Registration runs on the context; if the connection has already closed, the callback is called
// at once, so a late registration still hears of the close.
void CWebSocketPeer::onClosed(std::function<void()> closed) {
    auto self = shared_from_this();
    CallOnContext(m_context, [self, closed] {
        self->m_onClosed = closed;
        if (self->m_closed && closed)
            closed();
    });
}

bool CWebSocketPeer::sendBinary(std::shared_ptr<const std::string> data, bool keep) {
    if (m_closed)
        return false;
    // An unkept message is dropped and counted while kMaxPendingMessages are still queued, and
    // true is returned because the peer is open; with keep set it is always queued.
    if (!keep && m_queued >= kMaxPendingMessages) {
        ++m_dropped;
        return true;
    }
    ++m_queued;
    auto self = shared_from_this();
    CallOnContext(m_context, [self, data] {
        // The count drops before the state check, so it falls even when the connection has closed
        // meanwhile.
        --self->m_queued;
        if (soup_websocket_connection_get_state(self->m_connection) != SOUP_WEBSOCKET_STATE_OPEN)
            return;
        soup_websocket_connection_send_binary(self->m_connection, data->data(), data->size());
    });
    return true;
}

bool CWebSocketPeer::sendText(std::string text) {
    if (m_closed)
        return false;
    auto self = shared_from_this();
    CallOnContext(m_context, [self, text = std::move(text)] {
        if (soup_websocket_connection_get_state(self->m_connection) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_send_text(self->m_connection, text.c_str());
    });
    return true;
}

// Closes only an open connection, so a repeated call is harmless.
void CWebSocketPeer::close(unsigned short code, const std::string& reason) {
    auto self = shared_from_this();
    CallOnContext(m_context, [self, code, reason] {
        if (soup_websocket_connection_get_state(self->m_connection) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_close(self->m_connection, code, reason.c_str());
    });
}

} // namespace nvrhost
} // namespace kestrel
