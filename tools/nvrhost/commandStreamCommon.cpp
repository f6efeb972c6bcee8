// RunForSeconds (see commandStreamCommon.h).
#include "tools/nvrhost/commandStreamCommon.h"

#include <algorithm>
#include <chrono>
#include <iomanip>
#include <ostream>

namespace kestrel {
namespace nvrhost {

namespace {

constexpr std::chrono::milliseconds kProgressPeriod{1000};

void printProgress(std::ostream& out, const SStreamStats& now, const SStreamStats& before, double elapsed,
                   double period) {
    const double fps = static_cast<double>(now.frames - before.frames) / period;
    const double kbits = static_cast<double>(now.bytes - before.bytes) * 8 / 1000 / period;
    out << "\rframes " << now.frames << "  " << std::fixed << std::setprecision(1) << fps << " fps  "
        << std::setprecision(0) << kbits << " kbit/s  " << std::setprecision(1) << elapsed << " s   " << std::flush;
}

} // namespace

double RunForSeconds(CStreamDriver& driver, double seconds, std::ostream* progress,
                     const std::function<bool(const SStreamStats&)>& done) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    driver.start();
    SStreamStats before = driver.stats();
    auto lastProgress = start;
    for (;;) {
        const auto now = Clock::now();
        if (now >= end)
            break;
        const auto wait = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(end - now), kProgressPeriod);
        if (driver.waitFor([&](const SStreamStats& stats) { return done && done(stats); }, wait))
            break;
        if (progress && Clock::now() - lastProgress >= kProgressPeriod) {
            const SStreamStats stats = driver.stats();
            const double period = std::chrono::duration<double>(Clock::now() - lastProgress).count();
            printProgress(*progress, stats, before,
                          std::chrono::duration<double>(Clock::now() - start).count(), period);
            before = stats;
            lastProgress = Clock::now();
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    driver.stop();
    if (progress)
        *progress << '\n';
    return elapsed;
}

} // namespace nvrhost
} // namespace kestrel
