// One-shot deadline timer that can be moved earlier or later.
//
// The timer keeps two deadlines: the requested one (what the user asked for)
// and the armed one (what the single underlying wait is set for). The
// callback runs once when a wait completes at or after the requested time.
// schedule, unschedule and cancel may be called from any thread; they and
// the expiry handling run on the timer's strand, so the callback runs there
// too, never concurrently with itself. The timer is owned through shared
// pointers only (Create); work in flight holds a reference, so the timer
// lives until that work has run.
#pragma once

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_context_strand.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "handlerkit/dhiAsioService.h"

namespace kestrel {
namespace handler_impl {

class CAsioTimer : public std::enable_shared_from_this<CAsioTimer> {
public:
    using Time = boost::posix_time::ptime;  // UTC

    static std::shared_ptr<CAsioTimer> Create(std::shared_ptr<CAsioService> service,
                                              const std::function<void()>& callback);
    ~CAsioTimer();

    CAsioTimer(const CAsioTimer&) = delete;
    CAsioTimer& operator=(const CAsioTimer&) = delete;

    // Requests the callback at `when`; a time already past calls it at once.
    void schedule(const Time& when);
    // Drops the request; a pending wait completes silently.
    void unschedule();
    // Drops the request and cancels the pending wait.
    void cancel();

    // The clock the timer measures against.
    static Time Now();
    // Completed underlying waits so far, cancelled ones included: a timer
    // that keeps re-arming shows here long before it shows as CPU time.
    unsigned long wakeUps() const { return m_wakeUps.load(); }

private:
    CAsioTimer(std::shared_ptr<CAsioService> service, const std::function<void()>& callback);

    void setTimer(const Time& when);
    void handleReset(const Time& when);
    void handleEvent();
    void handleClear();
    void handleCancel();

    std::shared_ptr<CAsioService> m_service;
    IoService::strand m_strand;
    boost::asio::deadline_timer m_timer;
    std::function<void()> m_callback;
    std::optional<Time> m_requested;
    // Set while a wait is outstanding, including a cancelled one whose
    // completion has not run yet: there is never more than one wait.
    std::optional<Time> m_armed;
    std::atomic<unsigned long> m_wakeUps{0};
};

} // namespace handler_impl
} // namespace kestrel
