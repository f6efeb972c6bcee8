// A loopback port that refuses connections, for tests of unreachable
// cameras and servers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace kestrel {
namespace test {

// A loopback port that refuses connections: bound for as long as the object
// lives, but never listening, so no other test can take it meanwhile.
class CClosedPort {
public:
    CClosedPort() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            m_port = ntohs(addr.sin_port);
    }
    ~CClosedPort() {
        if (m_fd >= 0)
            close(m_fd);
    }
    CClosedPort(const CClosedPort&) = delete;
    CClosedPort& operator=(const CClosedPort&) = delete;
    std::uint16_t port() const { return static_cast<std::uint16_t>(m_port); }
    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    int m_fd = -1;
    unsigned m_port = 0;
};

} // namespace test
} // namespace kestrel
