/*
 * Builds the worker pool. Each constructor makes the I/O service and a work guard, then starts
 * detached threads. Each thread captures its own shared pointer to the service rather than the
 * object, so the service outlives this object for as long as a worker still runs it. The
 * destructor only drops the guard. After that, run() returns in each worker once no operation is
 * outstanding. ThreadFunc_catch turns an exception escaping run() into text for the error
 * callback, and that worker then ends.
 */
#include "handlerkit/dhiAsioService.h"

#include <boost/thread/thread.hpp>

#include <exception>
#include <string>
#include <typeinfo>

namespace kestrel {
namespace handler_impl {

namespace {
const char kWorkerErrorPrefix[] = "handler_impl::asio_worker caught ";
} // namespace

CAsioService::CAsioService(std::size_t threadCount, const ErrorTextCallback& errorCallback)
    : m_ioService(std::make_shared<IoService>()), m_work(boost::asio::make_work_guard(*m_ioService)) {
    // Copied into a local so the thread body captures the service itself and not `this`. A worker
    // stays valid after this object is destroyed on any thread.
    std::shared_ptr<IoService> service = m_ioService;
    createThreads(threadCount, [service, errorCallback] { ThreadFunc_catch(service, errorCallback); });
}

CAsioService::CAsioService(std::size_t threadCount)
    : m_ioService(std::make_shared<IoService>()), m_work(boost::asio::make_work_guard(*m_ioService)) {
    std::shared_ptr<IoService> service = m_ioService;
    createThreads(threadCount, [service] { ThreadFunc_unsafe(service); });
}

CAsioService::~CAsioService() {
    // Without the guard, run() returns in each worker as soon as its queue is empty, instead of
    // blocking for more work.
    m_work.reset();
}

void CAsioService::createThreads(std::size_t count, const std::function<void()>& body) {
    for (std::size_t i = 0; i < count; ++i) {
        boost::thread(body).detach();
    }
}

std::shared_ptr<CAsioService> CreateAsioService(std::size_t threadCount, const ErrorTextCallback& errorCallback) {
    return std::make_shared<CAsioService>(threadCount, errorCallback);
}

void ThreadFunc_unsafe(std::shared_ptr<IoService> service) {
    service->run();
}

void ThreadFunc_catch(std::shared_ptr<IoService> service, ErrorTextCallback errorCallback) {
    try {
        service->run();
    } catch (const std::exception& e) {
        // The text reads prefix, "exception of type ", typeid(e).name(), ": ", then e.what(). The
        // type name is implementation-defined and may be mangled.
        std::string text = std::string(kWorkerErrorPrefix) + "exception of type " + typeid(e).name() + ": " + e.what();
        if (errorCallback) {
            errorCallback(text.c_str());
        }
    } catch (...) {
        std::string text = std::string(kWorkerErrorPrefix) + "unknown exception";
        if (errorCallback) {
            errorCallback(text.c_str());
        }
    }
}

} // namespace handler_impl
} // namespace kestrel
