// SIGINT and SIGTERM as a request to finish: while a CStopSignals lives,
// either signal calls its callback once, on a thread of its own (never in
// the signal handler), so that a command ends its work as it would at its
// natural end (recordings finished, summary printed). A second signal
// takes the default action and ends the process at once, for a person who
// does not want to wait.
//
// One instance at a time; the previous handlers are back once it is gone.
#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

namespace kestrel {
namespace nvrhost {

class CStopSignals {
public:
    // Throws std::system_error when the pipe or the thread cannot be made.
    explicit CStopSignals(std::function<void(int signal)> onSignal);
    ~CStopSignals();
    CStopSignals(const CStopSignals&) = delete;
    CStopSignals& operator=(const CStopSignals&) = delete;

    // The signal that came; 0 while none did.
    int received() const { return m_received; }

private:
    void watch();

    std::function<void(int)> m_onSignal;
    int m_pipe[2] = {-1, -1};
    std::atomic<int> m_received{0};
    struct sigaction m_oldInt {};
    struct sigaction m_oldTerm {};
    std::thread m_thread;
};

} // namespace nvrhost
} // namespace kestrel
