// Worker pool of the asynchronous HTTP client.
//
// CAsioService owns a Boost.Asio I/O service and a pool of detached threads
// running it. Strands, timers and descriptors of the HTTP machinery are made
// on ioService(). Each worker holds its own reference to the I/O service, so
// the service outlives this object until the last worker has left it; the
// workers leave once the work guard is gone and no asynchronous operation is
// outstanding. The object may be created and destroyed on any thread,
// including one of its own workers, since nothing is joined.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace kestrel {
namespace handler_impl {

using IoService = boost::asio::io_context;
using ErrorTextCallback = std::function<void(const char*)>;

class CAsioService {
public:
    // Workers report a handler's exception through `errorCallback` and end.
    CAsioService(std::size_t threadCount, const ErrorTextCallback& errorCallback);
    // Workers let a handler's exception escape (the process terminates).
    explicit CAsioService(std::size_t threadCount);
    // Releases the work guard; workers are not joined.
    ~CAsioService();

    CAsioService(const CAsioService&) = delete;
    CAsioService& operator=(const CAsioService&) = delete;

    IoService& ioService() const { return *m_ioService; }
    const std::shared_ptr<IoService>& ioServicePtr() const { return m_ioService; }

    // Starts `count` detached threads running copies of `body`; throws
    // boost::thread_resource_error when a thread cannot be created.
    static void createThreads(std::size_t count, const std::function<void()>& body);

private:
    std::shared_ptr<IoService> m_ioService;
    std::optional<boost::asio::executor_work_guard<IoService::executor_type>> m_work;
};

std::shared_ptr<CAsioService> CreateAsioService(std::size_t threadCount, const ErrorTextCallback& errorCallback);

// Worker bodies: run the service until it stops.
void ThreadFunc_unsafe(std::shared_ptr<IoService> service);
// As above; a handler's exception is reported through `errorCallback` and
// ends this worker.
void ThreadFunc_catch(std::shared_ptr<IoService> service, ErrorTextCallback errorCallback);

} // namespace handler_impl
} // namespace kestrel
