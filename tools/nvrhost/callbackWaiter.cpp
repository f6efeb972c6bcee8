/*
 * Turns the report of a device_handler callback into a value a thread can wait for. The state sits
 * behind a shared pointer that each callback copies, so a late report lands in state the waiter no
 * longer reads.
 */
#include "tools/nvrhost/callbackWaiter.h"

namespace kestrel {
namespace nvrhost {

CCallbackWaiter::CCallbackWaiter() : m_state(std::make_shared<SState>()) {}

device_handler::CCallback CCallbackWaiter::callback() const {
    std::shared_ptr<SState> state = m_state;
    return device_handler::CCallback([state](const device_handler::CError& error) {
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            // Only the first report is kept; later ones only raise the count.
            if (++state->calls == 1) state->first = error;
        }
        // Woken after the lock is released, the waiter does not block on it.
        state->reported.notify_all();
    });
}

std::optional<device_handler::CError> CCallbackWaiter::wait(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    // The predicate covers spurious wakeups and a report made before the wait began.
    m_state->reported.wait_for(lock, timeout, [this] { return m_state->calls > 0; });
    return m_state->first;
}

int CCallbackWaiter::calls() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->calls;
}

device_handler::CError RunAsync(std::chrono::milliseconds bound, const std::shared_ptr<void>& outputs,
                                const std::function<device_handler::CAsyncOp(const device_handler::CCallback&)>& start) {
    CCallbackWaiter done;
    const device_handler::CCallback report = done.callback();
    // The wrapper's copy of outputs keeps them alive until the handler drops the callback, even
    // after a time-out has returned.
    start(device_handler::CCallback([outputs, report](const device_handler::CError& error) { report(error); }));
    const std::optional<device_handler::CError> result = done.wait(bound);
    if (!result) {
        // Truncated to whole seconds: a bound of 1500 ms reads "1 s".
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound).count();
        return device_handler::CError(5, 1, "no answer from the handler within " + std::to_string(seconds) + " s");
    }
    return *result;
}

} // namespace nvrhost
} // namespace kestrel
