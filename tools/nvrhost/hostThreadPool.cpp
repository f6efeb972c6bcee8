/*
 * Runs posted functions on a fixed set of workers fed from one queue under m_mutex. A worker
 * leaves only when stopping and the queue is empty. m_liveWorkers tells post() when none are left,
 * so the work runs inline instead. runGuarded() turns any exception into a failure report.
 */
#include "tools/nvrhost/hostThreadPool.h"

#include <exception>

namespace kestrel {
namespace nvrhost {

CHostThreadPool::CHostThreadPool(std::size_t threads, FailureFn onFailure) : m_onFailure(std::move(onFailure)) {
    // A request for zero threads still gets one worker.
    if (threads == 0) threads = 1;
    // Set before the threads start, so post() queues work even before any worker runs.
    m_liveWorkers = threads;
    m_threads.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) m_threads.emplace_back([this] { runWorker(); });
}

CHostThreadPool::~CHostThreadPool() { shutdown(); }

void CHostThreadPool::post(std::function<void()> work) {
    if (!work) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_liveWorkers > 0) {
            m_queue.push_back(std::move(work));
            m_wake.notify_one();
            return;
        }
    }
    // Every thread has left: run here rather than lose the work.
    runGuarded(work);
}

void CHostThreadPool::shutdown() {
    // Serializes concurrent calls; the joinable() check makes a later call return once the threads
    // are joined.
    std::lock_guard<std::mutex> joinLock(m_joinMutex);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& t : m_threads)
        if (t.joinable()) t.join();
}

void CHostThreadPool::runWorker() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Wakes for new work or shutdown; queued work is still taken after m_stopping is set.
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty()) {
                // Stopping and drained. Leaving under the lock keeps post()
                // from queueing work that no thread would run.
                --m_liveWorkers;
                return;
            }
            work = std::move(m_queue.front());
            m_queue.pop_front();
        }
        runGuarded(work);
    }
}

void CHostThreadPool::runGuarded(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& e) {
        if (m_onFailure) m_onFailure(std::string("posted work threw: ") + e.what());
    } catch (...) {
        if (m_onFailure) m_onFailure("posted work threw an unknown exception");
    }
}

} // namespace nvrhost
} // namespace kestrel
