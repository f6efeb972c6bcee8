#include "tools/camsim/requestLog.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace kestrel {
namespace camsim {

std::string requestJsonLine(const SLoggedRequest& request, std::chrono::system_clock::time_point at) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>(ms % 1000));
    const nlohmann::ordered_json line{{"time", std::string(stamp) + millis},
                                      {"method", request.method},
                                      {"path", request.path},
                                      {"query", request.query},
                                      {"auth", request.authScheme},
                                      {"status", request.status}};
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void CRequestLog::setSink(Sink sink) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sink = std::move(sink);
}

std::string authSchemeOf(const char* authorization) {
    if (authorization == nullptr) {
        return "none";
    }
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
        if (m_sink) {
            m_sink(request);
        }
        m_entries.push_back(std::move(request));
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
