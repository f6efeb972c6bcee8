// CStopSignals (see stopSignals.h).
#include "tools/nvrhost/stopSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace kestrel {
namespace nvrhost {

namespace {

// The write end of the running instance's pipe, for the handler.
std::atomic<int> g_signalPipe{-1};
// What the destructor writes to end the watching thread.
constexpr char kQuit = 0;

// The signal handler: only async-signal-safe calls. The byte carries the
// signal's number to the watching thread.
void onStopSignal(int signal) {
    const int saved = errno;
    const char number = static_cast<char>(signal);
    const int fd = g_signalPipe.load();
    if (fd >= 0) {
        const ssize_t written = write(fd, &number, 1);
        (void)written;  // a full pipe already holds a request
    }
    errno = saved;
}

} // namespace

CStopSignals::CStopSignals(std::function<void(int)> onSignal) : m_onSignal(std::move(onSignal)) {
    if (pipe2(m_pipe, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe for the stop signals");
    m_thread = std::thread(&CStopSignals::watch, this);
    g_signalPipe = m_pipe[1];
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // The first signal asks to finish; the handler is then reset, so a
    // second one ends the process.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &action, &m_oldInt);
    sigaction(SIGTERM, &action, &m_oldTerm);
}

CStopSignals::~CStopSignals() {
    sigaction(SIGINT, &m_oldInt, nullptr);
    sigaction(SIGTERM, &m_oldTerm, nullptr);
    g_signalPipe = -1;
    const ssize_t written = write(m_pipe[1], &kQuit, 1);
    (void)written;
    m_thread.join();
    close(m_pipe[0]);
    close(m_pipe[1]);
}

// The watching thread: reads the pipe until the destructor's byte.
void CStopSignals::watch() {
    for (;;) {
        char number = kQuit;
        const ssize_t got = read(m_pipe[0], &number, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || number == kQuit)
            return;
        if (m_received.exchange(number) == 0 && m_onSignal)
            m_onSignal(number);
    }
}

} // namespace nvrhost
} // namespace kestrel
