/*
 * Keeps the request log under one mutex: begin() counts a request that reached the handler, and
 * add() appends its entry, lowers that count for a begun request and wakes every waiter, so that
 * waitForSize() and waitSettled() recheck their conditions.
 */
#include "tools/camsim/requestLog.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace kestrel {
namespace camsim {

std::string authSchemeOf(const char* authorization) {
    if (authorization == nullptr) {
        return "none";
    }
    // The scheme is the text before the first space, so "Digest username=..." gives "digest", and
    // a header without a space is taken whole.
    std::string scheme(authorization, std::strcspn(authorization, " "));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme;
}

void CRequestLog::begin() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_inFlight;
}

void CRequestLog::add(SLoggedRequest request, bool begun) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(std::move(request));
        // The count stops at zero, so an add() with `begun` true but no matching begin() leaves it
        // at 0.
        if (begun && m_inFlight > 0)
            --m_inFlight;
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
    // Leaves m_inFlight as it is, so waitSettled() still waits for requests already begun.
    m_entries.clear();
}

bool CRequestLog::waitForSize(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_entries.size() >= count; });
}

bool CRequestLog::waitSettled(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_inFlight == 0; });
}

} // namespace camsim
} // namespace kestrel
