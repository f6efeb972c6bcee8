// The request log of one camera on the web page: the lines the handler
// logs about the camera (what `nvrhost -v` prints: why each camera request
// failed, what the handler changed) and the host's own line for each
// operation the page asked for, numbered in order. Keeps the last
// kKeptLines; a reader asks for the lines after the last number it saw.
//
// Threads: any member from any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace kestrel {
namespace nvrhost {

struct SLogLine {
    std::uint64_t number = 0;  // from 1
    std::int64_t timeMs = 0;   // wall clock, milliseconds since the epoch
    int level = 0;             // the handler's level; -1 for the host's lines
    std::string text;
};

class CCameraLog {
public:
    static constexpr std::size_t kKeptLines = 500;
    static constexpr int kHostLevel = -1;

    void add(int level, std::string text);
    // The kept lines numbered above `after`, oldest first.
    std::vector<SLogLine> since(std::uint64_t after) const;
    std::uint64_t last() const;

private:
    mutable std::mutex m_mutex;
    std::deque<SLogLine> m_lines;
    std::uint64_t m_last = 0;
};

} // namespace nvrhost
} // namespace kestrel
