// The host's log: one line per message on a text stream (standard error in
// the host program), filtered by level. Handlers log through their contexts
// with levels 1 (notice), 2 (failure) and 3 (pipeline failure); the host adds
// level 0 for its own tracing. The host's own failures always show; each -v
// on the command line lowers the threshold by one level. Lines from the
// handler show only with -v: without it the command's own output names every
// failure, and -v adds why.
//
// Threads: log() may be called from any thread; lines never interleave.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

namespace kestrel {
namespace nvrhost {

constexpr int kLogTrace = 0;
constexpr int kLogNotice = 1;
constexpr int kLogFailure = 2;
constexpr int kLogPipeline = 3;

class CHostLogger {
public:
    // The sink must outlive the logger.
    CHostLogger(std::ostream& sink, int verbosity) : m_sink(sink), m_verbosity(verbosity) {}

    bool enabled(int level) const { return level >= kLogFailure - m_verbosity; }

    // Writes "nvrhost: <level name>: <source>: <message>".
    void log(int level, const std::string& source, const std::string& message);
    void logv(int level, const std::string& source, const char* format, va_list args)
        __attribute__((format(printf, 4, 0)));
    void logf(int level, const std::string& source, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    // A line the handler logs through one of its contexts. Its failures are
    // also kept (the last few), shown or not, so that the host can say why
    // the handler is unusable.
    void logvFromHandler(int level, const std::string& source, const char* format, va_list args)
        __attribute__((format(printf, 4, 0)));
    std::vector<std::string> recentHandlerFailures() const;
    // How many failures the handler logged so far, and those of them after
    // the first `count` that are still kept: what the handler said about one
    // operation.
    std::uint64_t handlerFailureCount() const;
    std::vector<std::string> handlerFailuresSince(std::uint64_t count) const;

    static constexpr std::size_t kKeptFailures = 4;

    // Sees every line the handler logs, whatever the verbosity (the web
    // page's request log); called on the logging thread, outside the
    // logger's lock. Set before the handler runs.
    using Tap = std::function<void(int level, const std::string& source, const std::string& line)>;
    void setTap(Tap tap) { m_tap = std::move(tap); }

private:
    mutable std::mutex m_mutex;  // one line at a time on the sink; guards the kept failures
    std::ostream& m_sink;
    const int m_verbosity;
    std::vector<std::string> m_failures;
    std::uint64_t m_failureCount = 0;
    Tap m_tap;
};

// printf formatting into a string of any length.
std::string FormatV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

} // namespace nvrhost
} // namespace kestrel
