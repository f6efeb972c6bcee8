// Waits for the outcome of one asynchronous host operation. Hand callback()
// to the operation, then wait() with a bound. The callback may run on any
// thread, before or after wait(), even after the waiter is gone; calls()
// counts the reports so that a command can notice an operation that reports
// more than once.
#pragma once

#include <chrono>
#include <functional>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "hostapi/handlerapi.h"

namespace kestrel {
namespace nvrhost {

class CCallbackWaiter {
public:
    CCallbackWaiter();

    device_handler::CCallback callback() const;
    // The first reported outcome, or empty when none came within `timeout`.
    std::optional<device_handler::CError> wait(std::chrono::milliseconds timeout) const;
    int calls() const;

private:
    struct SState {
        std::mutex mutex;
        std::condition_variable reported;
        std::optional<device_handler::CError> first;
        int calls = 0;
    };
    std::shared_ptr<SState> m_state;
};

// Runs one asynchronous operation of the handler and waits for its report
// up to `bound`: its outcome, or a time-out error. `outputs` holds what the
// operation writes; the callback keeps it alive should the wait give up.
device_handler::CError RunAsync(std::chrono::milliseconds bound, const std::shared_ptr<void>& outputs,
                                const std::function<device_handler::CAsyncOp(const device_handler::CCallback&)>& start);

} // namespace nvrhost
} // namespace kestrel
