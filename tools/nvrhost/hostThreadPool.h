// The host threads that run work a handler posts (IHandlerContext::post).
//
// shutdown() lets the threads finish everything queued, including work that
// running work posts meanwhile, then joins them; once the last thread has
// left, post() runs the function on the caller's thread, so posted work is
// never dropped (a handler counts on its callbacks being called). A function
// that throws is reported through the failure callback and the thread goes on.
//
// Threads: post() from any thread; shutdown() from any thread but a pool
// thread. The destructor calls shutdown().
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrel {
namespace nvrhost {

class CHostThreadPool {
public:
    using FailureFn = std::function<void(const std::string& what)>;

    CHostThreadPool(std::size_t threads, FailureFn onFailure);
    ~CHostThreadPool();
    CHostThreadPool(const CHostThreadPool&) = delete;
    CHostThreadPool& operator=(const CHostThreadPool&) = delete;

    void post(std::function<void()> work);
    void shutdown();

private:
    void runWorker();
    void runGuarded(const std::function<void()>& work);

    std::mutex m_mutex;  // guards the queue and the two state fields below
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_stopping = false;
    std::size_t m_liveWorkers = 0;
    FailureFn m_onFailure;
    std::mutex m_joinMutex;  // one shutdown() joins at a time
    std::vector<std::thread> m_threads;
};

} // namespace nvrhost
} // namespace kestrel
