// The latch of one host operation that talks to the camera several times
// (a stream creation: stream defaults, encoder reads and writes). A camera
// that has stopped answering costs such an operation one CGI time-out, not
// one per request: the first request that fails for want of a connection or
// an answer trips the latch, and every later camera request of the
// operation fails at once with the same result. The host's cancel of the
// running operation trips it too and ends a request in flight.
//
// Ownership and threads: the operation's command holds the latch through a
// shared pointer; the worker that runs the command activates it for its
// own thread with a CScope, so requests of other threads (a PTZ worker
// using the same camera) are not affected. cancel() may come from any
// thread.
#pragma once

#include <atomic>
#include <optional>

#include "hostapi/hostError.h"
#include "orvolib/httpInterface.h"

namespace kestrel {
namespace orvo_utility {

using device_handler::CError;

class COrvoRequestLatch {
public:
    COrvoRequestLatch() = default;
    COrvoRequestLatch(const COrvoRequestLatch&) = delete;
    COrvoRequestLatch& operator=(const COrvoRequestLatch&) = delete;

    // Makes `latch` the calling thread's latch until the scope ends; a
    // cancel ends the thread's camera request in flight.
    class CScope {
    public:
        explicit CScope(COrvoRequestLatch& latch);
        ~CScope();
        CScope(const CScope&) = delete;
        CScope& operator=(const CScope&) = delete;

    private:
        COrvoRequestLatch* m_previous;
        http_utility::CHttpInterface::CAbortScope m_abort;
    };

    // The calling thread's latch, or null outside any scope.
    static COrvoRequestLatch* current();

    // Any thread: the host gave up on the operation.
    void cancel();
    bool cancelled() const { return m_cancelled.load(); }

    // The scope's thread, before a camera request: the result to answer at
    // once instead of sending it, when the latch is tripped.
    std::optional<CError> refusal() const;
    // The scope's thread, after a camera request that failed for want of a
    // connection or an answer: trips the latch with that request's result.
    void noteTransportFailure(const CError& result);

    static const CError& cancelledResult();

    // Whether the host cancelled the operation running on this thread.
    static bool currentCancelled();
    // An operation's failure as the host hears it: the cancel when the host
    // gave up on it meanwhile (its camera requests then failed for that
    // reason), else `failure`.
    static CError answerOf(const CError& failure);

private:
    std::atomic<bool> m_cancelled{false};
    std::optional<CError> m_failure;  // the scope's thread only
};

} // namespace orvo_utility
} // namespace kestrel
