// Idle libcurl easy handles kept between requests to the same camera.
//
// A handle that has talked to a camera keeps its open connection and, under
// Digest, the negotiated nonce, so the next request with the same
// credentials skips the connect and the 401 challenge. Handles are keyed by
// the camera's origin, the credentials and the authentication mode, so a
// request never inherits state negotiated for other credentials or for a
// wider choice of schemes. Each handle is used by one request at a time:
// take() hands it out exclusively, give() returns it.
//
// Idle handles are freed, closing their connections, when their idle time
// ends: a thread of the pool sleeps until the oldest one expires. It runs
// only while the pool holds handles and is joined by the pool's destructor.
// A handle whose connection the camera closed meanwhile is not handed out
// again: the camera may have restarted and forgotten the Digest state the
// handle would send.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrel {
namespace http_utility {

// libcurl's process-wide initialisation, counted: the first reference calls
// curl_global_init, the last release curl_global_cleanup.
void acquireCurlGlobal();
void releaseCurlGlobal();
// Whether a reference is held and libcurl's initialisation succeeded.
bool curlGlobalReady();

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
    // Name of the thread that frees expired handles, as tools show it.
    static constexpr const char* kExpiryThreadName = "camhttp-idle";

    // The process-wide pool. While it holds handles it holds a reference on
    // libcurl's global initialisation; it frees everything at exit.
    static CHttpHandlePool& instance();

    explicit CHttpHandlePool(std::chrono::milliseconds maxIdleAge = kMaxIdleAge);
    // Stops the expiry thread, then frees every idle handle.
    ~CHttpHandlePool();
    CHttpHandlePool(const CHttpHandlePool&) = delete;
    CHttpHandlePool& operator=(const CHttpHandlePool&) = delete;

    // The most recently returned idle handle for key whose connection is
    // still open, or null when none. Handles whose connection was closed
    // are freed on the way.
    EasyPtr take(const SHandleKey& key);
    // Keeps handle for the next request with key; the oldest idle handle
    // makes room when a bound is reached.
    void give(const SHandleKey& key, EasyPtr handle);
    // Frees every idle handle; the expiry thread has left when it returns.
    void clear();
    std::size_t idleCount() const;

private:
    using Clock = std::chrono::steady_clock;
    struct SIdle {
        EasyPtr handle;
        Clock::time_point since;
    };
    using IdleMap = std::map<SHandleKey, std::deque<SIdle>>;

    // Moves handles idle for longer than the idle age into doomed.
    void pruneAged(Clock::time_point now, std::vector<EasyPtr>& doomed);
    // When the oldest idle handle expires (m_lock held, pool not empty).
    Clock::time_point nextExpiry() const;
    // Starts the expiry thread unless it runs (m_lock held); gives back a
    // thread that has left its loop, for the caller to join without the lock.
    std::thread startExpiry();
    // The expiry thread: frees handles as they expire until the pool is
    // empty or being destroyed.
    void expireIdle();
    // Moves the oldest idle handle of all into doomed.
    void dropOldest(std::vector<EasyPtr>& doomed);
    // With m_lock held: whether the pool just became empty and its global
    // reference is to be released once the lock is gone.
    bool releaseIfEmpty();
    // Frees doomed handles, then the global reference if asked to.
    static void finish(std::vector<EasyPtr>& doomed, bool release);

    const std::chrono::milliseconds m_maxIdleAge;
    IdleMap m_idle;
    std::size_t m_total = 0;
    bool m_holdsGlobal = false;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;  // the expiry thread's sleep
    std::condition_variable m_left;  // the expiry thread left its loop
    std::thread m_expiry;
    bool m_expiring = false;  // m_expiry is in its loop
    bool m_stopping = false;
};

} // namespace http_utility
} // namespace kestrel
