// A loopback port where a camera has gone quiet, for tests of cameras that
// do not answer:
// - Unconnectable: it listens with a backlog of one that a connection of
//   its own fills and nobody accepts, so the system drops every further
//   connection attempt unanswered and a client waits until its time-out, as
//   for a camera that has gone from the network;
// - Silent: it takes connections (acceptNext) and never answers on them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace kestrel {
namespace test {

class CLoopbackListener {
public:
    enum class EMode { Unconnectable, Silent };

    // On `port` of 127.0.0.1 (0: one the system picks).
    CLoopbackListener(std::uint16_t port, EMode mode) {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        socklen_t len = sizeof(addr);
        const int backlog = mode == EMode::Unconnectable ? 0 : 4;
        if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            listen(m_listener, backlog) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        if (mode == EMode::Unconnectable) {
            const int filler = socket(AF_INET, SOCK_STREAM, 0);
            m_connections.push_back(filler);
            if (filler < 0 || connect(filler, reinterpret_cast<sockaddr*>(&addr), len) != 0)
                return;
        }
        m_port = ntohs(addr.sin_port);
    }
    ~CLoopbackListener() {
        for (int fd : m_connections)
            if (fd >= 0)
                close(fd);
        if (m_listener >= 0)
            close(m_listener);
    }
    CLoopbackListener(const CLoopbackListener&) = delete;
    CLoopbackListener& operator=(const CLoopbackListener&) = delete;

    // 0 when the port could not be set up.
    std::uint16_t port() const { return m_port; }

    // Silent: waits up to `timeout` for the next connection and keeps it
    // open, unanswered; false when none came.
    bool acceptNext(std::chrono::milliseconds timeout) {
        pollfd incoming{m_listener, POLLIN, 0};
        if (poll(&incoming, 1, static_cast<int>(timeout.count())) != 1)
            return false;
        const int connection = accept(m_listener, nullptr, nullptr);
        m_connections.push_back(connection);
        return connection >= 0;
    }

private:
    int m_listener = -1;
    std::vector<int> m_connections;
    std::uint16_t m_port = 0;
};

} // namespace test
} // namespace kestrel
