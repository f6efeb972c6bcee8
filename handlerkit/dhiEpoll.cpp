/*
 * Owns an epoll descriptor that the constructor creates and the destructor closes. The three
 * registration calls share one helper, which stores the watched descriptor in the event's 64-bit
 * data and returns errno instead of throwing. wait passes straight through to epoll_wait, and
 * flush polls with a zero timeout to read pending readiness and drop it.
 */
#include "handlerkit/dhiEpoll.h"

#include <boost/system/system_error.hpp>

#include <cerrno>
#include <cstdint>
#include <unistd.h>

namespace kestrel {
namespace handler_impl {

namespace {
// Also the size of flush's stack array of events.
const int kFlushBatch = 64;
// Level-triggered readiness that nobody consumes is reported again on every
// wait; the drain gives up after this many rounds instead of spinning.
const int kFlushMaxRounds = 64;
} // namespace

CEpoll::CEpoll(int sizeHint) : m_fd(epoll_create(sizeHint)) {
    if (m_fd < 0) {
        throw boost::system::system_error(errno, boost::system::generic_category());
    }
}

CEpoll::~CEpoll() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

std::optional<int> CEpoll::control(int op, int fd, unsigned events) {
    epoll_event event{};
    event.events = events;
    // The value is zero-extended through uint32, so descriptor 7 arrives from wait as data.u64 ==
    // 7.
    event.data.u64 = static_cast<std::uint32_t>(fd);
    // Only ADD and MOD pass the event; DEL passes null, and rmFd hands in 0 events.
    if (epoll_ctl(m_fd, op, fd, op == EPOLL_CTL_DEL ? nullptr : &event) != 0) {
        return errno;
    }
    return std::nullopt;
}

std::optional<int> CEpoll::addFd(int fd, unsigned events) { return control(EPOLL_CTL_ADD, fd, events); }
std::optional<int> CEpoll::modFd(int fd, unsigned events) { return control(EPOLL_CTL_MOD, fd, events); }
std::optional<int> CEpoll::rmFd(int fd) { return control(EPOLL_CTL_DEL, fd, 0); }

int CEpoll::wait(epoll_event* events, int max, int timeoutMs) {
    return epoll_wait(m_fd, events, max, timeoutMs);
}

std::optional<int> CEpoll::flush() {
    epoll_event events[kFlushBatch];
    // Each round reads up to 64 events and throws them away. An empty answer ends the drain, an
    // error returns errno, and 64 rounds that are never empty return EAGAIN.
    for (int round = 0; round < kFlushMaxRounds; ++round) {
        int count = wait(events, kFlushBatch, 0);
        if (count == 0) {
            return std::nullopt;
        }
        if (count < 0) {
            return errno;
        }
    }
    return EAGAIN;
}

} // namespace handler_impl
} // namespace kestrel
