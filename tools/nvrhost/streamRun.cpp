// CStreamRun (see streamRun.h).
#include "tools/nvrhost/streamRun.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <ostream>
#include <sstream>

namespace kestrel {
namespace nvrhost {

namespace {

using Clock = std::chrono::steady_clock;

// The run wakes at least this often to rewrite progress lines, even when no driver reports an
// event; run() bounds each wait by the earlier of the end and the last progress plus this period.
constexpr std::chrono::milliseconds kProgressPeriod{1000};

// Whole seconds as a person reads a wait: "1 s", "5 s".
std::string wholeSeconds(double ms) { return std::to_string(static_cast<long>(std::ceil(ms / 1000))) + " s"; }

// Only the phase and the attempt count are compared, so frames and bytes growing while a stream
// delivers never make an event, and a log gets one line per change of state rather than one per
// second.
bool changed(const SStreamStats& now, const SStreamStats& shown) {
    return now.phase != shown.phase || now.attempt != shown.attempt;
}

} // namespace

// Rates are differences over `period`: frames 250 before and 275 now over 1.0 s give 25.0 fps;
// 125000 more bytes over 1.0 s give 125000*8/1000 = 1000 kbit/s. The wait is rounded up, so 1500
// ms reads "2 s".
std::string ProgressText(const SStreamStats& now, const SStreamStats& before, double period) {
    std::ostringstream text;
    text << std::fixed;
    switch (now.phase) {
    case EStreamPhase::Waiting:
        text << FailureText(now) << "; reconnecting in "
             << wholeSeconds(now.retryInMs) << ", attempt " << now.attempt;
        break;
    case EStreamPhase::Connecting:
        text << "connecting, attempt " << now.attempt;
        break;
    case EStreamPhase::Streaming:
    case EStreamPhase::Stopped: {
        // Stopped shares the rate line with Streaming; when `before` equals `now` both rates come
        // out as 0.
        const double fps = static_cast<double>(now.frames - before.frames) / period;
        const double kbits = static_cast<double>(now.bytes - before.bytes) * 8 / 1000 / period;
        text << "frames " << now.frames << "  " << std::setprecision(1) << fps << " fps  " << std::setprecision(0)
             << kbits << " kbit/s";
        break;
    }
    }
    return text.str();
}

// A found cause wins over the last error's text; with neither set, a fixed fallback text is
// returned.
std::string FailureText(const SStreamStats& stats) {
    if (stats.cause)
        return *stats.cause;
    return stats.lastError ? stats.lastError->text : std::string("the stream failed");
}

// The signal lives in a shared_ptr so hooks handed out by eventHook() keep it alive even after the
// run itself is destroyed.
CStreamRun::CStreamRun() : m_signal(std::make_shared<SSignal>()) {}

std::function<void()> CStreamRun::eventHook() const {
    // The hook captures the shared signal, not `this`. `woken` is set under the mutex, so a call
    // that comes before run() begins to wait is not lost: the wait's predicate sees it.
    return [signal = m_signal] {
        {
            std::lock_guard<std::mutex> guard(signal->mutex);
            signal->woken = true;
        }
        signal->changed.notify_all();
    };
}

// Only a pointer is kept, so the driver must outlive the run.
void CStreamRun::add(CStreamDriver& driver, std::string label) {
    m_entries.push_back(SEntry{&driver, std::move(label), SStreamStats(), SStreamStats()});
}

// `stopped` is never cleared, so a stop() made before run() ends that run at its first wait.
void CStreamRun::stop() {
    {
        std::lock_guard<std::mutex> guard(m_signal->mutex);
        m_signal->stopped = true;
    }
    m_signal->changed.notify_all();
}

// A change to Connecting, or to Stopped without gaveUp, updates `shown` but prints nothing. For
// Waiting, ProgressText gets the same stats twice and period 1, since its waiting text uses no
// rates.
void CStreamRun::reportEvents(std::ostream& events) {
    for (SEntry& entry : m_entries) {
        const SStreamStats stats = entry.driver->stats();
        if (!changed(stats, entry.shown))
            continue;
        entry.shown = stats;
        if (stats.phase == EStreamPhase::Streaming)
            events << entry.label << ": streaming" << std::endl;
        else if (stats.phase == EStreamPhase::Waiting)
            events << entry.label << ": " << ProgressText(stats, stats, 1) << std::endl;
        else if (stats.phase == EStreamPhase::Stopped && stats.gaveUp)
            events << entry.label << ": " << FailureText(stats) << "; not trying again" << std::endl;
    }
}

// The last line is written without a newline, so the cursor stays on it and moving up count-1
// lines reaches the first line. With three streams that is ESC[2F; with one, a carriage return is
// enough.
void CStreamRun::rewriteLines(std::ostream& line, double elapsed, double period) {
    // Back to the start of the first line, then each line cleared to its
    // end as it is written again.
    if (m_linesShown)
        line << (m_entries.size() > 1 ? "\033[" + std::to_string(m_entries.size() - 1) + "F" : std::string("\r"));
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        SEntry& entry = m_entries[i];
        const SStreamStats stats = entry.driver->stats();
        line << (m_entries.size() > 1 ? entry.label + "  " : std::string())
             << ProgressText(stats, entry.before, period) << "  " << std::setprecision(1) << std::fixed << elapsed
             << " s\033[K" << (i + 1 < m_entries.size() ? "\n" : "");
        // Each stream's next rates then cover only the time since this line.
        entry.before = stats;
    }
    line << std::flush;
    m_linesShown = true;
}

double CStreamRun::run(double seconds, std::ostream* line, std::ostream* events) {
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (SEntry& entry : m_entries) {
        entry.driver->start();
        // Both baselines start from the stats right after start(), so the first event and the
        // first rates compare against that state.
        entry.before = entry.shown = entry.driver->stats();
    }
    auto lastProgress = start;
    for (;;) {
        const auto now = Clock::now();
        if (now >= end)
            break;
        // Waiting no longer than the end keeps a short run from overshooting by a whole period.
        const auto nextProgress = std::min(end, lastProgress + kProgressPeriod);
        {
            std::unique_lock<std::mutex> lock(m_signal->mutex);
            // On a timeout the predicate is false and the wait just returns. Clearing `woken`
            // folds several hook calls that came during one wait into a single report.
            m_signal->changed.wait_until(lock, nextProgress, [this] { return m_signal->woken || m_signal->stopped; });
            m_signal->woken = false;
            if (m_signal->stopped)
                break;
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (events)
            reportEvents(*events);
        // Every driver gave up: nothing is left to wait for.
        if (std::all_of(m_entries.begin(), m_entries.end(),
                        [](const SEntry& entry) { return entry.driver->finished(); }))
            break;
        // A wakeup caused by an event before a full period has passed does not rewrite the lines.
        // The period passed on is the measured interval, for example 1.02 s, so the rates stay
        // accurate.
        if (line && Clock::now() - lastProgress >= kProgressPeriod) {
            rewriteLines(*line, elapsed, std::chrono::duration<double>(Clock::now() - lastProgress).count());
            lastProgress = Clock::now();
        }
    }
    // Measured before the drivers are stopped, so the time taken to stop them is not counted.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // Every driver gets requestStop() before the first stop() call is made.
    for (SEntry& entry : m_entries)
        entry.driver->requestStop();
    for (SEntry& entry : m_entries)
        entry.driver->stop();
    // Ends the last progress line, which was left without a newline.
    if (line && m_linesShown)
        *line << '\n';
    return elapsed;
}

} // namespace nvrhost
} // namespace kestrel
