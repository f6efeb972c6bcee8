/*
 * Keeps a camera's numbered log in a deque under one mutex. add() numbers each line from m_last
 * and drops the oldest past kKeptLines, and since() copies the kept lines a reader has not seen.
 */
#include "tools/nvrhost/cameraLog.h"

#include <glib.h>

namespace kestrel {
namespace nvrhost {

void CCameraLog::add(int level, std::string text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(SLogLine{++m_last, g_get_real_time() / 1000, level, std::move(text)});
    if (m_lines.size() > kKeptLines)
        m_lines.pop_front();
}

std::vector<SLogLine> CCameraLog::since(std::uint64_t after) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<SLogLine> lines;
    for (const SLogLine& line : m_lines)
        if (line.number > after)
            lines.push_back(line);
    return lines;
}

std::uint64_t CCameraLog::last() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_last;
}

} // namespace nvrhost
} // namespace kestrel
