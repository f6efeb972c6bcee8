#include "tools/camsim/requestLog.h"

namespace kestrel {
namespace camsim {

void CRequestLog::add(SLoggedRequest request) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(std::move(request));
    }
    m_changed.notify_all();
}

std::vector<SLoggedRequest> CRequestLog::entries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
}

std::size_t CRequestLog::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

void CRequestLog::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

bool CRequestLog::waitForSize(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_entries.size() >= count; });
}

} // namespace camsim
} // namespace kestrel
