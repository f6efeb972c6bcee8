#include "orvolib/httpHandlePool.h"

#include <poll.h>
#include <pthread.h>

#include <system_error>
#include <tuple>
#include <unordered_map>

namespace kestrel {
namespace http_utility {

namespace {

std::mutex s_globalLock;
int s_globalRefs = 0;
CURLcode s_globalInit = CURLE_FAILED_INIT;  // what the last curl_global_init answered

struct SUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct SCurlStringDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using CurlString = std::unique_ptr<char, SCurlStringDeleter>;

// Whether the connection handle kept from its last transfer is still open:
// an idle keep-alive connection has nothing to read, so readability means
// the camera closed it (or sent what no request asked for).
bool connectionOpen(CURL* handle) {
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD)
        return false;
    pollfd watched{socket, POLLIN, 0};
    return poll(&watched, 1, 0) == 0;
}

CurlString urlPart(CURLU* url, CURLUPart part, unsigned flags) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK)
        return nullptr;
    return CurlString(text);
}

} // namespace

void acquireCurlGlobal() {
    std::lock_guard<std::mutex> guard(s_globalLock);
    if (s_globalRefs++ == 0)
        s_globalInit = curl_global_init(CURL_GLOBAL_ALL);
}

void releaseCurlGlobal() {
    std::lock_guard<std::mutex> guard(s_globalLock);
    if (--s_globalRefs != 0)
        return;
    curl_global_cleanup();
    s_globalInit = CURLE_FAILED_INIT;
}

bool curlGlobalReady() {
    std::lock_guard<std::mutex> guard(s_globalLock);
    return s_globalRefs > 0 && s_globalInit == CURLE_OK;
}

bool SHandleKey::operator<(const SHandleKey& other) const {
    return std::tie(origin, user, password, anyAuth) <
           std::tie(other.origin, other.user, other.password, other.anyAuth);
}

namespace {

std::string parsedOrigin(const std::string& url) {
    std::unique_ptr<CURLU, SUrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::string();
    const CurlString scheme = urlPart(parsed.get(), CURLUPART_SCHEME, 0);
    const CurlString host = urlPart(parsed.get(), CURLUPART_HOST, 0);
    const CurlString port = urlPart(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port)
        return std::string();
    return std::string(scheme.get()) + "://" + host.get() + ":" + port.get();
}

} // namespace

std::string urlOrigin(const std::string& url) {
    // The origin depends only on what precedes the path, and a controller
    // asks the same camera again and again: libcurl parses each beginning
    // once per thread. A URL without "://" is parsed every time.
    constexpr std::size_t kRemembered = 32;
    thread_local std::unordered_map<std::string, std::string> origins;
    const std::size_t authority = url.find("://");
    const std::size_t authorityEnd =
        authority == std::string::npos ? std::string::npos : url.find_first_of("/?#", authority + 3);
    // libcurl skips the slashes of an empty authority ("http:///x" names host
    // x): such a beginning says nothing of the host.
    if (authority == std::string::npos || authorityEnd == authority + 3)
        return parsedOrigin(url);
    const std::string beginning = url.substr(0, authorityEnd);
    const auto known = origins.find(beginning);
    if (known != origins.end())
        return known->second;
    std::string origin = parsedOrigin(url);
    if (origin.empty())
        return origin;
    if (origins.size() >= kRemembered)
        origins.clear();
    origins.emplace(beginning, origin);
    return origin;
}

CHttpHandlePool& CHttpHandlePool::instance() {
    static CHttpHandlePool pool;
    return pool;
}

CHttpHandlePool::CHttpHandlePool(std::chrono::milliseconds maxIdleAge) : m_maxIdleAge(maxIdleAge) {}

CHttpHandlePool::~CHttpHandlePool() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_expiry.joinable())
        m_expiry.join();
    clear();
}

EasyPtr CHttpHandlePool::take(const SHandleKey& key) {
    std::vector<EasyPtr> doomed;
    EasyPtr taken;
    bool release = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        pruneAged(Clock::now(), doomed);
        auto found = m_idle.find(key);
        while (found != m_idle.end() && !taken) {
            EasyPtr candidate = std::move(found->second.back().handle);
            found->second.pop_back();
            --m_total;
            if (connectionOpen(candidate.get()))
                taken = std::move(candidate);
            else
                doomed.push_back(std::move(candidate));
            if (found->second.empty()) {
                m_idle.erase(found);
                found = m_idle.end();
            }
        }
        release = releaseIfEmpty();
    }
    finish(doomed, release);
    return taken;
}

void CHttpHandlePool::give(const SHandleKey& key, EasyPtr handle) {
    if (!handle)
        return;
    std::vector<EasyPtr> doomed;
    std::thread finished;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const Clock::time_point now = Clock::now();
        pruneAged(now, doomed);
        if (!m_holdsGlobal) {
            // The caller still holds its own reference, so this never
            // initialises libcurl afresh.
            acquireCurlGlobal();
            m_holdsGlobal = true;
        }
        auto& idle = m_idle[key];
        if (idle.size() >= kMaxIdlePerCamera) {
            doomed.push_back(std::move(idle.front().handle));
            idle.pop_front();
            --m_total;
        }
        if (m_total >= kMaxIdleTotal)
            dropOldest(doomed);
        m_idle[key].push_back(SIdle{std::move(handle), now});
        ++m_total;
        finished = startExpiry();
    }
    if (finished.joinable())
        finished.join();
    finish(doomed, false);
}

std::thread CHttpHandlePool::startExpiry() {
    if (m_expiring || m_stopping)
        return std::thread();
    std::thread finished = std::move(m_expiry);
    try {
        m_expiry = std::thread(&CHttpHandlePool::expireIdle, this);
        m_expiring = true;
    } catch (const std::system_error&) {
        // No thread to be had: idle handles then go when a later request
        // looks at the pool.
    }
    return finished;
}

void CHttpHandlePool::expireIdle() {
    pthread_setname_np(pthread_self(), kExpiryThreadName);
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stopping && m_total != 0) {
        m_wake.wait_until(lock, nextExpiry());
        std::vector<EasyPtr> doomed;
        pruneAged(Clock::now(), doomed);
        const bool release = releaseIfEmpty();
        lock.unlock();
        finish(doomed, release);
        lock.lock();
    }
    m_expiring = false;
    m_left.notify_all();
}

CHttpHandlePool::Clock::time_point CHttpHandlePool::nextExpiry() const {
    Clock::time_point oldest = Clock::time_point::max();
    for (const auto& entry : m_idle)
        if (!entry.second.empty() && entry.second.front().since < oldest)
            oldest = entry.second.front().since;
    // Just past the age, so that the handle counts as expired on waking.
    return oldest == Clock::time_point::max() ? oldest : oldest + m_maxIdleAge + std::chrono::milliseconds(1);
}

void CHttpHandlePool::clear() {
    std::vector<EasyPtr> doomed;
    bool release = false;
    std::thread finished;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (auto& entry : m_idle)
            for (auto& idle : entry.second)
                doomed.push_back(std::move(idle.handle));
        m_idle.clear();
        m_total = 0;
        release = releaseIfEmpty();
        // The expiry thread has nothing left to wait for: a cleared pool
        // keeps no thread.
        m_wake.notify_all();
        m_left.wait(lock, [this] { return !m_expiring; });
        finished = std::move(m_expiry);
    }
    if (finished.joinable())
        finished.join();
    finish(doomed, release);
}

std::size_t CHttpHandlePool::idleCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_total;
}

void CHttpHandlePool::pruneAged(Clock::time_point now, std::vector<EasyPtr>& doomed) {
    for (auto entry = m_idle.begin(); entry != m_idle.end();) {
        auto& idle = entry->second;
        // Oldest first: stop at the first handle young enough to keep.
        while (!idle.empty() && now - idle.front().since > m_maxIdleAge) {
            doomed.push_back(std::move(idle.front().handle));
            idle.pop_front();
            --m_total;
        }
        entry = idle.empty() ? m_idle.erase(entry) : std::next(entry);
    }
}

void CHttpHandlePool::dropOldest(std::vector<EasyPtr>& doomed) {
    auto oldest = m_idle.end();
    for (auto entry = m_idle.begin(); entry != m_idle.end(); ++entry) {
        if (!entry->second.empty() &&
            (oldest == m_idle.end() || entry->second.front().since < oldest->second.front().since))
            oldest = entry;
    }
    if (oldest == m_idle.end())
        return;
    doomed.push_back(std::move(oldest->second.front().handle));
    oldest->second.pop_front();
    --m_total;
    if (oldest->second.empty())
        m_idle.erase(oldest);
}

bool CHttpHandlePool::releaseIfEmpty() {
    if (m_total != 0 || !m_holdsGlobal)
        return false;
    m_holdsGlobal = false;
    return true;
}

void CHttpHandlePool::finish(std::vector<EasyPtr>& doomed, bool release) {
    // Handles go before the reference that keeps libcurl initialised.
    doomed.clear();
    if (release)
        releaseCurlGlobal();
}

} // namespace http_utility
} // namespace kestrel
