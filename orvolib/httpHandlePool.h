// Idle libcurl easy handles kept between requests to the same camera.
//
// A handle that has talked to a camera keeps its open connection and, under
// Digest, the negotiated nonce, so the next request with the same
// credentials skips the connect and the 401 challenge. Handles are keyed by
// the camera's origin, the credentials and the authentication mode, so a
// request never inherits state negotiated for other credentials or for a
// wider choice of schemes. Each handle is used by one request at a time:
// take() hands it out exclusively, give() returns it.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kestrel {
namespace http_utility {

// libcurl's process-wide initialisation, counted: the first reference calls
// curl_global_init, the last release curl_global_cleanup.
void acquireCurlGlobal();
void releaseCurlGlobal();

struct SEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyPtr = std::unique_ptr<CURL, SEasyDeleter>;

// Whose connection and authentication state a handle carries.
struct SHandleKey {
    std::string origin;  // scheme://host:port
    std::string user;
    std::string password;
    bool anyAuth = false;

    bool operator<(const SHandleKey& other) const;
};

// scheme://host:port of url with the scheme's default port filled in; empty
// when url does not parse.
std::string urlOrigin(const std::string& url);

class CHttpHandlePool {
public:
    static constexpr std::size_t kMaxIdlePerCamera = 4;
    static constexpr std::size_t kMaxIdleTotal = 64;
    static constexpr std::chrono::seconds kMaxIdleAge{30};

    // The process-wide pool. While it holds handles it holds a reference on
    // libcurl's global initialisation; it frees everything at exit.
    static CHttpHandlePool& instance();

    CHttpHandlePool() = default;
    ~CHttpHandlePool();
    CHttpHandlePool(const CHttpHandlePool&) = delete;
    CHttpHandlePool& operator=(const CHttpHandlePool&) = delete;

    // The most recently returned idle handle for key, or null when none.
    EasyPtr take(const SHandleKey& key);
    // Keeps handle for the next request with key; the oldest idle handle
    // makes room when a bound is reached.
    void give(const SHandleKey& key, EasyPtr handle);
    // Frees every idle handle.
    void clear();
    std::size_t idleCount() const;

private:
    using Clock = std::chrono::steady_clock;
    struct SIdle {
        EasyPtr handle;
        Clock::time_point since;
    };
    using IdleMap = std::map<SHandleKey, std::deque<SIdle>>;

    // Moves handles idle for longer than kMaxIdleAge into doomed.
    void pruneAged(Clock::time_point now, std::deque<EasyPtr>& doomed);
    // Moves the oldest idle handle of all into doomed.
    void dropOldest(std::deque<EasyPtr>& doomed);
    // With m_lock held: whether the pool just became empty and its global
    // reference is to be released once the lock is gone.
    bool releaseIfEmpty();
    // Frees doomed handles, then the global reference if asked to.
    static void finish(std::deque<EasyPtr>& doomed, bool release);

    IdleMap m_idle;
    std::size_t m_total = 0;
    bool m_holdsGlobal = false;
    mutable std::mutex m_lock;
};

} // namespace http_utility
} // namespace kestrel
