#include "tools/camsim/connectionReaper.h"

#include <gio/gio.h>
#include <sys/socket.h>

#include <algorithm>

namespace kestrel {
namespace camsim {

namespace {

// GSourceFunc of the timer.
gboolean onTimer(gpointer reaper) {
    static_cast<CConnectionReaper*>(reaper)->reap();
    return G_SOURCE_CONTINUE;
}

// The peer closed its side and sent nothing more: a look that takes
// nothing from the socket finds its end at once.
bool peerClosed(GSocket* socket) {
    const GIOCondition ready = static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR);
    if ((g_socket_condition_check(socket, ready) & ready) == 0) {
        return false;
    }
    char next = 0;
    return recv(g_socket_get_fd(socket), &next, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

} // namespace

void CConnectionReaper::start(GMainContext* context) {
    stop();
    m_timer = g_timeout_source_new(static_cast<guint>(kInterval.count()));
    g_source_set_callback(m_timer, &onTimer, this, nullptr);
    g_source_attach(m_timer, context);
}

void CConnectionReaper::stop() {
    if (m_timer != nullptr) {
        g_source_destroy(m_timer);
        g_source_unref(m_timer);
        m_timer = nullptr;
    }
    for (GSocket* socket : m_sockets) {
        g_object_unref(socket);
    }
    m_sockets.clear();
}

void CConnectionReaper::follow(GSocket* socket) {
    if (socket == nullptr || std::find(m_sockets.begin(), m_sockets.end(), socket) != m_sockets.end()) {
        return;
    }
    m_sockets.push_back(G_SOCKET(g_object_ref(socket)));
}

unsigned CConnectionReaper::reap() {
    unsigned closed = 0;
    auto gone = [&closed](GSocket* socket) {
        // The server's own close, or ours: closing a GSocket twice does
        // nothing, so the server's later close of it is harmless.
        if (!g_socket_is_closed(socket) && peerClosed(socket) && g_socket_close(socket, nullptr)) {
            ++closed;
        }
        if (!g_socket_is_closed(socket)) {
            return false;
        }
        g_object_unref(socket);
        return true;
    };
    m_sockets.erase(std::remove_if(m_sockets.begin(), m_sockets.end(), gone), m_sockets.end());
    return closed;
}

} // namespace camsim
} // namespace kestrel
