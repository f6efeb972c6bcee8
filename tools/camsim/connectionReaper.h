// Closes the simulated camera's HTTP connections that their client closed.
// libsoup before 3.3.0 loses an idle keep-alive connection that its client
// closes: the end the client sends is read but the connection is never
// closed (mended upstream by d20c6601, "Don't leak idle connections closed
// by the client"). Every connection a client ended (a CGI client after its
// requests, a client that gave up on a held answer) kept its file for as
// long as the camera ran. The reaper follows the socket of every request
// the server starts and, every second, closes those whose peer is gone and
// that hold nothing unread, as the server would have.
//
// Threads: every method runs on the HTTP server's thread.
#pragma once

#include <chrono>
#include <vector>

typedef struct _GMainContext GMainContext;
typedef struct _GSocket GSocket;
typedef struct _GSource GSource;

namespace kestrel {
namespace camsim {

class CConnectionReaper {
public:
    static constexpr std::chrono::milliseconds kInterval{1000};

    CConnectionReaper() = default;
    ~CConnectionReaper() { stop(); }
    CConnectionReaper(const CConnectionReaper&) = delete;
    CConnectionReaper& operator=(const CConnectionReaper&) = delete;

    // Looks at the followed connections every kInterval on `context`.
    void start(GMainContext* context);
    // Stops looking and lets go of every connection (the server closes
    // those still open).
    void stop();
    // Follows the connection of `socket` (a request started on it); one
    // followed already is not added twice.
    void follow(GSocket* socket);
    // Closes the followed connections whose peer closed, and forgets the
    // closed ones; returns how many it closed.
    unsigned reap();

private:
    std::vector<GSocket*> m_sockets;  // one reference each
    GSource* m_timer = nullptr;       // one reference while started
};

} // namespace camsim
} // namespace kestrel
