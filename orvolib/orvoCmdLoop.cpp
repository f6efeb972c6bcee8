/*
 * Runs a controller's command queue on its worker thread. pushCommand wraps each request in a
 * CAsyncCmdDetails on the queue. serveNextCommand waits, takes the oldest entry and hands it to
 * runTakenCommand. runCommandLoop repeats this until stopCommandLoop clears the flag and wakes the
 * queue. Exceptions thrown by a command are caught on the worker, logged, and answered through
 * callErrOperation.
 */
#include "orvolib/orvoCmdLoop.h"

#include <exception>
#include <memory>
#include <utility>

namespace kestrel {
namespace orvo_utility {

using device_handler::CAsyncOp;
using device_handler::CCallback;
using device_handler::CFunction;
using device_handler::IDeviceContext;

namespace {
constexpr int kLogFailure = 2;
} // namespace

CCmdFailureLog deviceFailureLog(IDeviceContext& context) {
    // The context is captured by reference, not copied.
    return [&context](const char* what) {
        if (what)
            context.log(kLogFailure, "%s: standard exception (%s)", "threadRun", what);
        else
            context.log(kLogFailure, "%s: Unknown exception", "threadRun");
    };
}

CAsyncOp pushCommand(CCmdQueue& queue, CFunction operation, const CCallback& callback,
                     std::function<void()> cancelRunning) {
    // Moved, not copied: an operation may hold a whole batch of properties.
    return queue.push_back(
        std::make_shared<CAsyncCmdDetails>(std::move(operation), callback, std::move(cancelRunning)));
}

bool runTakenCommand(CCmdQueue& queue, const CCmdQueue::EntryPtr& entry, const CCmdFailureLog& log) {
    // An empty entry, or one that queue.start refuses, is not run.
    if (!entry || !entry->value || !queue.start(entry))
        return false;
    const CAsyncCmdDetails& cmd = *entry->value;
    try {
        cmd.run();
    } catch (const std::exception& e) {
        if (log)
            log(e.what());
        cmd.callErrOperation();
    } catch (...) {
        if (log)
            log(nullptr);
        cmd.callErrOperation();
    }
    return true;
}

bool serveNextCommand(CCmdQueue& queue, const CCmdFailureLog& log, std::chrono::steady_clock::duration wait) {
    queue.waitForWork(wait);
    CCmdQueue::EntryPtr entry = queue.take();
    if (!entry)
        return false;
    runTakenCommand(queue, entry, log);
    return true;
}

void runCommandLoop(const std::atomic<bool>& running, CCmdQueue& queue, const CCmdFailureLog& log) {
    // The flag is read only between rounds, so a stop takes effect after the current command or
    // idle wait.
    while (running.load())
        serveNextCommand(queue, log);
}

void stopCommandLoop(std::atomic<bool>& running, CCmdQueue& queue) {
    // The flag is cleared before the wake-up, so the woken loop sees false and exits.
    running.store(false);
    queue.requestStop();
}

} // namespace orvo_utility
} // namespace kestrel
