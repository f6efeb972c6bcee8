// One queued host request of a controller, and the queue hooks that tell the
// host what happened to it (see handlerkit/dhiAsyncQueue.h).
#pragma once

#include <functional>
#include <memory>

#include "hostapi/hostError.h"

namespace kestrel {
namespace orvo_utility {

using device_handler::CCallback;
using device_handler::CFunction;

// Built on a host thread by a controller and held through a shared pointer
// by the queue; run on the controller's worker thread.
class CAsyncCmdDetails {
public:
    // `operation` performs the request completely, including the final call
    // of the host's callback. `callback` is a copy of that callback, used
    // only for the notices of the queue and of the worker loop.
    // `cancelRunning`, when given, tells the running operation that the host
    // cancelled it (any thread); the operation still reports itself.
    CAsyncCmdDetails(CFunction operation, const CCallback& callback, std::function<void()> cancelRunning = {});

    // Runs the operation; exceptions propagate to the worker loop.
    void run() const { m_operation(); }

    // Reports (2, 0, "Operation resulted in a problem"). Called by the
    // worker loop when the operation threw; an exception out of the host's
    // callback is written to the standard error stream and dropped.
    void callErrOperation() const;

    const CCallback& callback() const { return m_callback; }
    void cancelRunning() const {
        if (m_cancelRunning)
            m_cancelRunning();
    }

private:
    CFunction m_operation;
    CCallback m_callback;
    std::function<void()> m_cancelRunning;
};

using CAsyncCmdPtr = std::shared_ptr<CAsyncCmdDetails>;

// Queue hooks. A null command is ignored.
// A cancel reached a command already running: tells it (cancelRunning); it
// still reports itself.
void Op_Cancel(const CAsyncCmdPtr& cmd);
// Reports (4, 3, "Operation Canceled due to object destroy").
void Op_Destroyed(const CAsyncCmdPtr& cmd);
// Reports (4, 3, "Operation Canceled from application").
void Op_NotifyCanceled(const CAsyncCmdPtr& cmd);

} // namespace orvo_utility
} // namespace kestrel
