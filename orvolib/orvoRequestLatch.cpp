// COrvoRequestLatch (see orvoRequestLatch.h).
#include "orvolib/orvoRequestLatch.h"

namespace kestrel {
namespace orvo_utility {

namespace {
// Each thread's active latch; null outside any CScope.
thread_local COrvoRequestLatch* t_current = nullptr;
} // namespace

// Saves the thread's previous latch so the destructor restores it, which lets scopes nest; the
// abort scope is tied to this latch's cancel flag.
COrvoRequestLatch::CScope::CScope(COrvoRequestLatch& latch) : m_previous(t_current), m_abort(latch.m_cancelled) {
    t_current = &latch;
}

COrvoRequestLatch::CScope::~CScope() { t_current = m_previous; }

COrvoRequestLatch* COrvoRequestLatch::current() { return t_current; }

const CError& COrvoRequestLatch::cancelledResult() {
    // Built once on first use and shared by every caller.
    static const CError cancelled(4, 3, "Operation Canceled from application");
    return cancelled;
}

bool COrvoRequestLatch::currentCancelled() {
    const COrvoRequestLatch* latch = current();
    return latch && latch->cancelled();
}

CError COrvoRequestLatch::answerOf(const CError& failure) {
    return currentCancelled() ? cancelledResult() : failure;
}

void COrvoRequestLatch::cancel() { m_cancelled.store(true); }

// A cancel wins over a recorded failure; empty when neither has happened.
std::optional<CError> COrvoRequestLatch::refusal() const {
    if (m_cancelled.load())
        return cancelledResult();
    return m_failure;
}

// Only the first failure is kept, so every later refusal repeats it.
void COrvoRequestLatch::noteTransportFailure(const CError& result) {
    if (!m_failure)
        m_failure = result;
}

} // namespace orvo_utility
} // namespace kestrel
