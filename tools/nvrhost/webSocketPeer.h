// One WebSocket client of the web server (a live view). The server adopts
// the connection on its thread; senders hand it messages from any thread.
// A client that has kMaxPendingMessages messages not yet written loses the
// next ones (a live view skips rather than falls behind); a binary message
// marked `keep` (a stream's header) is never dropped.
//
// Threads: every member may be called from any thread; the connection is
// touched on the server's thread only.
#pragma once

#include <libsoup/soup.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace kestrel {
namespace nvrhost {

class CWebSocketPeer : public std::enable_shared_from_this<CWebSocketPeer> {
public:
    static constexpr unsigned kMaxPendingMessages = 32;

    // On the server thread: keeps `connection` and follows its closing.
    static std::shared_ptr<CWebSocketPeer> Adopt(SoupWebsocketConnection* connection, GMainContext* context);
    ~CWebSocketPeer();
    CWebSocketPeer(const CWebSocketPeer&) = delete;
    CWebSocketPeer& operator=(const CWebSocketPeer&) = delete;

    // False once the connection closed; true when sent or dropped.
    bool sendBinary(std::shared_ptr<const std::string> data, bool keep = false);
    bool sendText(std::string text);
    void close(unsigned short code, const std::string& reason);
    // Called once on the server thread when the connection closed.
    void onClosed(std::function<void()> closed);
    bool closed() const { return m_closed; }
    // Messages dropped for a client that did not keep up.
    unsigned dropped() const { return m_dropped; }

private:
    CWebSocketPeer(SoupWebsocketConnection* connection, GMainContext* context);
    void attach();
    void closedOnServer();

    SoupWebsocketConnection* m_connection;  // one reference
    GMainContext* m_context;                // one reference
    std::atomic<bool> m_closed{false};
    std::atomic<unsigned> m_queued{0};
    std::atomic<unsigned> m_dropped{0};
    std::function<void()> m_onClosed;  // server thread
    gulong m_closedHandler = 0;
};

} // namespace nvrhost
} // namespace kestrel
