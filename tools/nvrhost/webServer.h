// The HTTP server of `nvrhost serve`: libsoup on a thread and main context
// of its own. Every request first passes the gate (the token check), which
// answers it when it refuses; then an ordinary request goes to the handler
// paused, as a CHttpExchange the handler answers from any thread, and a
// WebSocket request under kWebSocketPrefix, once its handshake succeeded,
// to the socket handler as a CWebSocketPeer.
//
// Threads: construction, start() and stop() on one thread; the gate and
// the handlers run on the server's thread and must not block it.
#pragma once

#include <libsoup/soup.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tools/nvrhost/httpExchange.h"
#include "tools/nvrhost/webSocketPeer.h"

namespace kestrel {
namespace nvrhost {

class CWebServer {
public:
    static constexpr const char* kWebSocketPrefix = "/ws";

    using Gate = std::function<std::optional<SHttpReply>(const SHttpRequest&)>;
    using Handler = std::function<void(const SHttpRequest&, std::shared_ptr<CHttpExchange>)>;
    using SocketHandler = std::function<void(const SHttpRequest&, std::shared_ptr<CWebSocketPeer>)>;

    CWebServer(Gate gate, Handler handler, SocketHandler socketHandler);
    ~CWebServer();
    CWebServer(const CWebServer&) = delete;
    CWebServer& operator=(const CWebServer&) = delete;

    // Listens on `host` (a numeric address) and `port` (0: the system
    // picks one) and starts serving; throws std::runtime_error naming the
    // address and why when it cannot.
    void start(const std::string& host, unsigned port);
    // Closes every connection and joins the server's thread. Idempotent.
    void stop();
    unsigned port() const { return m_port; }
    GMainContext* context() const { return m_context; }

private:
    struct SCallbacks;

    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    SoupServer* m_server = nullptr;
    std::thread m_thread;
    unsigned m_port = 0;
    Gate m_gate;
    Handler m_handler;
    SocketHandler m_socketHandler;
};

// What the server knows of a request, read on the server's thread.
SHttpRequest RequestOf(SoupServerMessage* msg, const char* path, GHashTable* query);

} // namespace nvrhost
} // namespace kestrel
