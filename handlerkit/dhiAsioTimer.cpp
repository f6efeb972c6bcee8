#include "handlerkit/dhiAsioTimer.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/system/system_error.hpp>

namespace kestrel {
namespace handler_impl {

std::shared_ptr<CAsioTimer> CAsioTimer::Create(std::shared_ptr<CAsioService> service,
                                               const std::function<void()>& callback) {
    return std::shared_ptr<CAsioTimer>(new CAsioTimer(std::move(service), callback));
}

CAsioTimer::CAsioTimer(std::shared_ptr<CAsioService> service, const std::function<void()>& callback)
    : m_service(std::move(service)),
      m_strand(m_service->ioService()),
      m_timer(m_service->ioService()),
      m_callback(callback) {}

CAsioTimer::~CAsioTimer() {
    m_requested.reset();
    m_armed.reset();
    m_callback = nullptr;
    boost::system::error_code ignored;
    m_timer.cancel(ignored);
}

CAsioTimer::Time CAsioTimer::Now() {
    return boost::posix_time::microsec_clock::universal_time();
}

void CAsioTimer::schedule(const Time& when) {
    auto self = shared_from_this();
    boost::asio::dispatch(m_strand, [self, when] { self->handleReset(when); });
}

void CAsioTimer::unschedule() {
    auto self = shared_from_this();
    boost::asio::dispatch(m_strand, [self] { self->handleClear(); });
}

void CAsioTimer::cancel() {
    auto self = shared_from_this();
    boost::asio::dispatch(m_strand, [self] { self->handleCancel(); });
}

// On the strand, only when nothing is armed: starts the one wait.
void CAsioTimer::setTimer(const Time& when) {
    m_armed = when;
    boost::system::error_code ignored;
    m_timer.expires_at(when, ignored);
    auto self = shared_from_this();
    m_timer.async_wait(boost::asio::bind_executor(
        m_strand, [self](const boost::system::error_code&) { self->handleEvent(); }));
}

// A time that has come (libcurl's "now" is a request of 0 ms) fires at once
// instead of arming a wait that would expire immediately.
void CAsioTimer::handleReset(const Time& when) {
    if (when <= Now()) {
        m_requested.reset();
        m_callback();
        return;
    }
    if (!m_armed) {
        m_requested = when;
        setTimer(when);
        return;
    }
    m_requested = when;
    if (when < *m_armed) {
        // The cancelled wait's completion re-arms for the earlier time; a
        // second wait started now would race it.
        boost::system::error_code ignored;
        m_timer.cancel(ignored);
    }
}

// Completion of the wait, on the strand; a cancellation lands here as well.
void CAsioTimer::handleEvent() {
    m_wakeUps.fetch_add(1);
    m_armed.reset();
    if (!m_requested) {
        return;
    }
    if (Now() < *m_requested) {
        setTimer(*m_requested);
        return;
    }
    m_requested.reset();
    m_callback();
}

void CAsioTimer::handleClear() {
    m_requested.reset();
}

void CAsioTimer::handleCancel() {
    m_requested.reset();
    if (!m_armed) {
        return;
    }
    boost::system::error_code ec;
    m_timer.cancel(ec);
    if (ec) {
        throw boost::system::system_error(ec);
    }
}

} // namespace handler_impl
} // namespace kestrel
