// Helpers shared by the asynchronous HTTP tests: a counter to wait on with a
// deadline, and a worker service whose threads can be awaited at the end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "handlerkit/dhiAsioService.h"

namespace asynctest {

using Clock = std::chrono::steady_clock;
const std::chrono::seconds kEventTimeout(10);

// Counts events; waiters block until a count is reached or a deadline passes.
class CCounter {
public:
    void add(int n = 1) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_count += n;
        m_cv.notify_all();
    }
    int get() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }
    // True when `count` was reached before `timeout` ran out.
    bool waitFor(int count, std::chrono::milliseconds timeout = kEventTimeout) const {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return m_count >= count; });
    }
    bool waitUntil(int count, Clock::time_point deadline) const {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_until(lock, deadline, [&] { return m_count >= count; });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    int m_count = 0;
};

// A worker service whose threads are counted out: stop() releases the
// service and waits until every worker has left it and the I/O service is
// gone, so no library code runs once a test ends.
class CTestService {
public:
    explicit CTestService(std::size_t threads)
        : m_service(std::make_shared<kestrel::handler_impl::CAsioService>(0, nullptr)) {
        std::weak_ptr<kestrel::handler_impl::IoService> io = m_service->ioServicePtr();
        auto errors = m_errors;
        auto left = m_left;
        kestrel::handler_impl::CAsioService::createThreads(threads, [io, errors, left] {
            if (auto service = io.lock()) {
                kestrel::handler_impl::ThreadFunc_catch(std::move(service), [errors](const char* text) {
                    std::lock_guard<std::mutex> lock(errors->mutex);
                    errors->texts.push_back(text);
                });
            }
            left->add();
        });
        m_threads = static_cast<int>(threads);
    }
    ~CTestService() { stop(); }

    const std::shared_ptr<kestrel::handler_impl::CAsioService>& get() const { return m_service; }

    // Drops the test's reference; true when all workers left in time.
    bool stop(std::chrono::milliseconds timeout = kEventTimeout) {
        m_service.reset();
        return m_left->waitFor(m_threads, timeout);
    }

    std::vector<std::string> errors() const {
        std::lock_guard<std::mutex> lock(m_errors->mutex);
        return m_errors->texts;
    }

private:
    struct SErrors {
        std::mutex mutex;
        std::vector<std::string> texts;
    };
    std::shared_ptr<kestrel::handler_impl::CAsioService> m_service;
    std::shared_ptr<SErrors> m_errors = std::make_shared<SErrors>();
    std::shared_ptr<CCounter> m_left = std::make_shared<CCounter>();
    int m_threads = 0;
};

} // namespace asynctest
