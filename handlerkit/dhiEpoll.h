// Thin owner of a Linux epoll set. Holds no lock: every operation is a
// single system call (flush loops over them). Failures of epoll_ctl and
// epoll_wait come back as the errno value, never as exceptions.
#pragma once

#include <sys/epoll.h>

#include <optional>

namespace kestrel {
namespace handler_impl {

class CEpoll {
public:
    // Throws boost::system::system_error (generic category) when
    // epoll_create fails.
    explicit CEpoll(int sizeHint);
    ~CEpoll();

    CEpoll(const CEpoll&) = delete;
    CEpoll& operator=(const CEpoll&) = delete;

    int getFd() const { return m_fd; }

    // Each returns the errno value on failure, nothing on success. The
    // event's data carries `fd`.
    std::optional<int> addFd(int fd, unsigned events);
    std::optional<int> modFd(int fd, unsigned events);
    std::optional<int> rmFd(int fd);

    int wait(epoll_event* events, int max, int timeoutMs);
    // Drains pending readiness without acting on it; EAGAIN when some
    // descriptor stays ready through every round.
    std::optional<int> flush();

private:
    std::optional<int> control(int op, int fd, unsigned events);

    int m_fd = -1;
};

} // namespace handler_impl
} // namespace kestrel
