/*
 * Formats host log lines and writes each one whole under m_mutex, which only log() takes for the
 * sink. logv() and logf() format first, and logvFromHandler() also feeds the tap. It also keeps a
 * ring of the last kKeptFailures failure lines with a running count, so handlerFailureCount()
 * before an operation and handlerFailuresSince() after it give what the handler said about that
 * operation.
 */
#include "tools/nvrhost/hostLogger.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <vector>

namespace kestrel {
namespace nvrhost {

namespace {

// Levels other than the four constants are printed by number, e.g. "level 7".
std::string levelName(int level) {
    switch (level) {
    case kLogTrace: return "trace";
    case kLogNotice: return "notice";
    case kLogFailure: return "failure";
    case kLogPipeline: return "pipeline failure";
    default: return "level " + std::to_string(level);
    }
}

} // namespace

// vsnprintf consumes the va_list, so a copy is kept for the second pass, which writes into a
// buffer sized by the first. A null format, or a size of zero or below (an encoding error), gives
// an empty string.
std::string FormatV(const char* format, va_list args) {
    if (!format) return std::string();
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    std::string text;
    if (size > 0) {
        std::vector<char> buf(static_cast<std::size_t>(size) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, again);
        text.assign(buf.data(), static_cast<std::size_t>(size));
    }
    va_end(again);
    return text;
}

void CHostLogger::log(int level, const std::string& source, const std::string& message) {
    if (!enabled(level)) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sink << "nvrhost: " << levelName(level) << ": " << source << ": " << message << '\n';
    m_sink.flush();
}

void CHostLogger::logv(int level, const std::string& source, const char* format, va_list args) {
    if (!enabled(level)) return;
    log(level, source, FormatV(format, args));
}

void CHostLogger::logvFromHandler(int level, const std::string& source, const char* format, va_list args) {
    // Skips formatting when the line would be neither shown, kept nor tapped.
    if (level < kLogFailure && m_verbosity <= 0 && !m_tap) return;
    const std::string line = FormatV(format, args);
    if (m_tap) m_tap(level, source, line);
    // Failures go past this even at verbosity 0, so they are kept though not shown.
    if (level < kLogFailure && m_verbosity <= 0) return;
    if (level >= kLogFailure) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Drops the oldest, so at most kKeptFailures lines stay while the count keeps growing.
        if (m_failures.size() == kKeptFailures) m_failures.erase(m_failures.begin());
        m_failures.push_back(line);
        ++m_failureCount;
    }
    // log() filters again through enabled(), so at verbosity 1 a handler's trace line is still
    // left out.
    if (m_verbosity > 0) log(level, source, line);
}

std::vector<std::string> CHostLogger::recentHandlerFailures() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failures;
}

std::uint64_t CHostLogger::handlerFailureCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failureCount;
}

std::vector<std::string> CHostLogger::handlerFailuresSince(std::uint64_t count) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // With a count of 7 and 4 lines kept: since 5 gives the last 2, since 1 gives all 4, and any
    // count above 7 gives none.
    const std::uint64_t newer = m_failureCount - std::min<std::uint64_t>(count, m_failureCount);
    const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(newer, m_failures.size()));
    return std::vector<std::string>(m_failures.end() - static_cast<std::ptrdiff_t>(kept), m_failures.end());
}

void CHostLogger::logf(int level, const std::string& source, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logv(level, source, format, args);
    va_end(args);
}

} // namespace nvrhost
} // namespace kestrel
