/*
 * Turns a queued command's failure or cancellation into a CError on its host callback, or forwards
 * a cancel to the running operation; each queue hook ignores a null command.
 */
#include "orvolib/orvoAsyncCmdDetails.h"

#include <iostream>
#include <utility>

namespace kestrel {
namespace orvo_utility {

using device_handler::CError;

namespace {
// Result codes and origins of the reported errors: failure is (2, 0), either cancellation is (4,
// 3).
constexpr int kRcFailure = 2;
constexpr int kRcCanceled = 4;
constexpr int kOriginUnknown = 0;
constexpr int kOriginHandler = 3;
} // namespace

CAsyncCmdDetails::CAsyncCmdDetails(CFunction operation, const CCallback& callback,
                                   std::function<void()> cancelRunning)
    : m_operation(std::move(operation)), m_callback(callback), m_cancelRunning(std::move(cancelRunning)) {}

void CAsyncCmdDetails::callErrOperation() const {
    // The catch keeps an exception thrown by the host's callback from leaving this function.
    try {
        Call(m_callback, CError(kRcFailure, kOriginUnknown, "Operation resulted in a problem"));
    } catch (...) {
        std::cerr << "callErrOperation: unknown exception" << std::endl;
    }
}

void Op_Cancel(const CAsyncCmdPtr& cmd) {
    if (cmd)
        cmd->cancelRunning();
}

// Both cancellation notices share code and origin, so only the message tells a destroy from an
// application cancel.
void Op_Destroyed(const CAsyncCmdPtr& cmd) {
    if (cmd)
        Call(cmd->callback(), CError(kRcCanceled, kOriginHandler, "Operation Canceled due to object destroy"));
}

void Op_NotifyCanceled(const CAsyncCmdPtr& cmd) {
    if (cmd)
        Call(cmd->callback(), CError(kRcCanceled, kOriginHandler, "Operation Canceled from application"));
}

} // namespace orvo_utility
} // namespace kestrel
