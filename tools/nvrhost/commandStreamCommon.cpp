// RunForSeconds (see commandStreamCommon.h).
#include "tools/nvrhost/commandStreamCommon.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <ostream>
#include <sstream>

namespace kestrel {
namespace nvrhost {

namespace {

// Both the longest single wait and the shortest gap between rewrites of the progress line, so each
// rate covers at least a second.
constexpr std::chrono::milliseconds kProgressPeriod{1000};

// Whole seconds as a person reads a wait: "1 s", "5 s".
std::string seconds(double ms) { return std::to_string(static_cast<long>(std::ceil(ms / 1000))) + " s"; }

} // namespace

// While waiting or connecting only the phase details show; otherwise rates are the counter
// differences over `period`, e.g. 30 more frames and 250000 more bytes over 1 s give "30.0 fps
// 2000 kbit/s".
std::string ProgressText(const SStreamStats& now, const SStreamStats& before, double elapsed, double period) {
    std::ostringstream text;
    text << std::fixed;
    switch (now.phase) {
    case EStreamPhase::Waiting:
        text << (now.lastError ? now.lastError->text : std::string("the stream failed")) << "; reconnecting in "
             << seconds(now.retryInMs) << ", attempt " << now.attempt;
        break;
    case EStreamPhase::Connecting:
        text << "connecting, attempt " << now.attempt;
        break;
    case EStreamPhase::Streaming:
    case EStreamPhase::Stopped: {
        const double fps = static_cast<double>(now.frames - before.frames) / period;
        const double kbits = static_cast<double>(now.bytes - before.bytes) * 8 / 1000 / period;
        text << "frames " << now.frames << "  " << std::setprecision(1) << fps << " fps  " << std::setprecision(0)
             << kbits << " kbit/s";
        break;
    }
    }
    text << "  " << std::setprecision(1) << elapsed << " s";
    return text.str();
}

double RunForSeconds(CStreamDriver& driver, double seconds, const SProgress& progress,
                     const std::function<bool(const SStreamStats&)>& done) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // Keeps the fraction of `seconds`, e.g. 2.5, by converting to clock ticks.
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    driver.start();
    // The counters at start are the baseline for the first rate.
    SStreamStats before = driver.stats();
    SStreamStats shown = before;
    auto lastProgress = start;
    std::size_t width = 0;
    // Only a new phase or attempt counts as news; growing frame counts do not end a wait early.
    const auto changed = [&](const SStreamStats& stats) {
        return stats.phase != shown.phase || stats.attempt != shown.attempt;
    };
    for (;;) {
        const auto now = Clock::now();
        if (now >= end)
            break;
        // Never waits past the deadline, nor longer than a second, so the progress line refreshes
        // while nothing changes.
        const auto wait = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(end - now), kProgressPeriod);
        bool finished = false;
        driver.waitFor(
            [&](const SStreamStats& stats) {
                // Records done's verdict so the loop can leave at once without reporting that
                // state.
                finished = done && done(stats);
                return finished || changed(stats);
            },
            wait);
        if (finished)
            break;
        const SStreamStats stats = driver.stats();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        // Connecting is not logged; since both snapshots are the same, any rates in this text are
        // zero and period 1 only avoids dividing by zero.
        if (progress.events && changed(stats) && stats.phase != EStreamPhase::Connecting)
            *progress.events << progress.label << ": "
                             << (stats.phase == EStreamPhase::Streaming ? std::string("streaming")
                                                                       : ProgressText(stats, stats, elapsed, 1))
                             << std::endl;
        // Taken even when nothing was printed, so each change is reported once.
        shown = stats;
        if (progress.line && Clock::now() - lastProgress >= kProgressPeriod) {
            // Measured from the last rewrite rather than assumed to be one second, since a wait
            // can overrun.
            const double period = std::chrono::duration<double>(Clock::now() - lastProgress).count();
            const std::string line = ProgressText(stats, before, elapsed, period);
            // Rewritten in place: blanks cover what a longer line left.
            *progress.line << '\r' << line << std::string(width > line.size() ? width - line.size() : 0, ' ')
                           << std::flush;
            width = line.size();
            // The next rate covers only what came after this rewrite.
            before = stats;
            lastProgress = Clock::now();
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // Elapsed is read before stop, so the time stop takes is not counted.
    driver.stop();
    // Ends the in-place line so later output starts on a fresh one.
    if (progress.line)
        *progress.line << '\n';
    return elapsed;
}

} // namespace nvrhost
} // namespace kestrel
