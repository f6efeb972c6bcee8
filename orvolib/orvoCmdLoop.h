// The worker side of a controller's command queue, shared by the device
// controller and the PTZ controller: each owns a CCmdQueue and one worker
// thread whose body is runCommandLoop.
//
// Typical owner:
//   ctor:    m_queue = CCmdQueue::Create(); m_running = true;
//            m_thread = std::thread([this] { threadRun(); });
//   threadRun():  runCommandLoop(m_running, *m_queue, deviceFailureLog(*m_context));
//   request: return pushCommand(*m_queue, boundSyncOperation, cb);
//   dtor:    stopCommandLoop(m_running, *m_queue); m_thread.join();
//            then release the queue: pending commands get the destroy notice.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

#include "handlerkit/dhiAsyncQueue.h"
#include "hostapi/hostInterfaces.h"
#include "orvolib/orvoAsyncCmdDetails.h"

namespace kestrel {
namespace orvo_utility {

using CCmdQueue = handler_impl::CThreadAsyncQueue<CAsyncCmdPtr>;

// Longest idle wait of the worker per round: bounds how long a stop request
// goes unnoticed and the idle wake-up rate.
constexpr std::chrono::milliseconds kCmdIdleWait{200};

// Told about a command that threw: the exception's description, or null for
// an exception that is not a std::exception. May be empty (no logging).
using CCmdFailureLog = std::function<void(const char* what)>;

// Logs at level 2 through the device context, with "threadRun" as the
// reporting function. The context must outlive the returned function.
CCmdFailureLog deviceFailureLog(device_handler::IDeviceContext& context);

// Host thread: packs a request into a command and appends it. `operation`
// reports through its own copy of `callback`; the queue keeps `callback` for
// its notices. `cancelRunning` is told of a cancel that reaches the command
// while it runs (see CAsyncCmdDetails).
device_handler::CAsyncOp pushCommand(CCmdQueue& queue, device_handler::CFunction operation,
                                     const device_handler::CCallback& callback,
                                     std::function<void()> cancelRunning = {});

// Worker: runs an entry returned by `queue.take()` unless it was cancelled
// meanwhile. A command that throws is logged and answered with
// callErrOperation. Returns true when the command was started.
bool runTakenCommand(CCmdQueue& queue, const CCmdQueue::EntryPtr& entry, const CCmdFailureLog& log);

// Worker: one round of the loop. Waits up to `wait` for a command when none
// is pending, then takes and runs the oldest one. Returns true when a
// command was taken.
bool serveNextCommand(CCmdQueue& queue, const CCmdFailureLog& log,
                      std::chrono::steady_clock::duration wait = kCmdIdleWait);

// Worker thread body: serves commands one at a time while `running` is true.
// The caller keeps `queue` alive until this returns.
void runCommandLoop(const std::atomic<bool>& running, CCmdQueue& queue, const CCmdFailureLog& log);

// Any thread: asks the loop to end and wakes it; the caller then joins the
// worker, which finishes the command in progress first.
void stopCommandLoop(std::atomic<bool>& running, CCmdQueue& queue);

} // namespace orvo_utility
} // namespace kestrel
