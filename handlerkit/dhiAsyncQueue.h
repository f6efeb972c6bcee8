// First-in-first-out command queue between host threads and one worker.
//
// Host threads append commands with push_back and get back a CAsyncOp whose
// cancel withdraws the command; the owner's single worker thread waits for,
// takes and runs them one at a time in arrival order. Every accepted command
// ends in exactly one of: it runs (and reports through its own callback), it
// is cancelled (the element's Op_NotifyCanceled hook), or the queue is
// destroyed while it is pending (Op_Destroyed).
//
// The element type T provides three free hooks found by argument-dependent
// lookup, each taking `const T&`:
//   Op_Cancel          a cancel arrived for a command that is already running
//                      (the command still reports itself);
//   Op_NotifyCanceled  the command was withdrawn by a cancel before it started;
//   Op_Destroyed       the queue was destroyed while the command was pending.
// No hook is ever called with the queue mutex held, so a hook may append to
// or cancel on the same queue.
//
// Ownership: the queue must be owned by a shared pointer (Create). Each entry
// is shared by the pending list and by every CAsyncOp handed out for it, and
// keeps the queue's mutex alive, so a CAsyncOp may be cancelled from any
// thread at any time, also after the queue is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include "hostapi/hostError.h"

namespace kestrel {
namespace handler_impl {

using device_handler::CAsyncOp;

template <class T>
class CAsyncQueueBase : public std::enable_shared_from_this<CAsyncQueueBase<T>> {
public:
    struct SEntry;
    using EntryPtr = std::shared_ptr<SEntry>;
    using EntryList = std::list<EntryPtr>;

    // One accepted command. Every field but `value` is guarded by `*lock`.
    struct SEntry {
        SEntry(std::shared_ptr<std::mutex> queueLock, std::weak_ptr<CAsyncQueueBase> queue, const T& v)
            : lock(std::move(queueLock)), owner(std::move(queue)), value(v) {}

        // The owning queue's mutex; outlives the queue while the entry lives.
        const std::shared_ptr<std::mutex> lock;
        // Cleared when the entry leaves the pending list.
        std::weak_ptr<CAsyncQueueBase> owner;
        // The entry's node in the pending list; valid only while `queued`.
        typename EntryList::iterator position{};
        bool queued = false;
        // Set by the worker, under the lock, when it commits to running it.
        bool started = false;
        // Set when the entry was cancelled or withdrawn; never run after that.
        bool done = false;
        const T value;
    };

    CAsyncQueueBase() : m_mutex(std::make_shared<std::mutex>()) {}
    CAsyncQueueBase(const CAsyncQueueBase&) = delete;
    CAsyncQueueBase& operator=(const CAsyncQueueBase&) = delete;

    // Runs when the last strong reference goes, normally after the owner has
    // joined its worker. Withdraws every pending entry and then, with the
    // mutex released, calls Op_Destroyed on each, oldest first. An exception
    // from a hook is dropped: it cannot leave a destructor.
    virtual ~CAsyncQueueBase() {
        EntryList withdrawn;
        {
            std::lock_guard<std::mutex> guard(*m_mutex);
            for (const EntryPtr& e : m_pending) {
                e->owner.reset();
                e->queued = false;
                e->done = true;
            }
            withdrawn.swap(m_pending);
        }
        for (const EntryPtr& e : withdrawn) {
            try {
                Op_Destroyed(e->value);
            } catch (...) {
            }
        }
    }

    // Host thread: appends `value` and returns its cancel handle. Throws
    // std::bad_weak_ptr when the queue is not owned by a shared pointer.
    CAsyncOp push_back(const T& value) {
        EntryPtr entry;
        {
            std::lock_guard<std::mutex> guard(*m_mutex);
            std::weak_ptr<CAsyncQueueBase> self = this->shared_from_this();
            entry = std::make_shared<SEntry>(m_mutex, std::move(self), value);
            entry->position = m_pending.insert(m_pending.end(), entry);
            entry->queued = true;
        }
        notify();
        return CAsyncOp([entry] { Cancel(entry); });
    }

    // The function behind every CAsyncOp; any thread, any number of times.
    // A pending or taken-but-not-started command is withdrawn and notified
    // (Op_NotifyCanceled) before this returns; a running one gets Op_Cancel
    // once and still reports itself; anything else is left alone.
    static void Cancel(const EntryPtr& entry) {
        std::shared_ptr<CAsyncQueueBase> queue;  // released after the lock
        Outcome outcome = Outcome::None;
        {
            std::lock_guard<std::mutex> guard(*entry->lock);
            queue = entry->owner.lock();
            outcome = decideCancel(*entry, queue.get());
        }
        if (outcome == Outcome::Notify)
            Op_NotifyCanceled(entry->value);
        else if (outcome == Outcome::MarkRunning)
            Op_Cancel(entry->value);
    }

    // Worker: removes and returns the oldest pending entry, or null when the
    // list is empty. The entry is then "taken": a cancel still withdraws it.
    EntryPtr take() {
        std::lock_guard<std::mutex> guard(*m_mutex);
        if (m_pending.empty())
            return nullptr;
        EntryPtr e = m_pending.front();
        m_pending.pop_front();
        e->owner.reset();
        e->queued = false;
        return e;
    }

    // Worker: commits to running a taken entry. Returns false when the entry
    // was cancelled meanwhile (its cancel has reported); after true, a cancel
    // no longer notifies and the command must report itself.
    bool start(const EntryPtr& e) {
        std::lock_guard<std::mutex> guard(*m_mutex);
        if (e->done)
            return false;
        e->started = true;
        return true;
    }

    // Called after every append with the mutex released.
    virtual void notify() {}

protected:
    std::mutex& mutex() { return *m_mutex; }
    bool emptyLocked() const { return m_pending.empty(); }

private:
    enum class Outcome { None, Notify, MarkRunning };

    // With the lock held: decides what a cancel does to `e`. `queue` is the
    // owner when it is still alive.
    static Outcome decideCancel(SEntry& e, CAsyncQueueBase* queue) {
        if (e.done)
            return Outcome::None;
        if (e.queued) {
            // A dying queue (no strong reference left) withdraws its pending
            // entries itself with Op_Destroyed; leave them to it.
            if (!queue)
                return Outcome::None;
            queue->m_pending.erase(e.position);
            e.queued = false;
            e.owner.reset();
            e.done = true;
            return Outcome::Notify;
        }
        e.done = true;
        return e.started ? Outcome::MarkRunning : Outcome::Notify;
    }

    const std::shared_ptr<std::mutex> m_mutex;
    EntryList m_pending;
};

// The queue with a condition variable for one waiting consumer.
template <class T>
class CThreadAsyncQueue : public CAsyncQueueBase<T> {
public:
    static std::shared_ptr<CThreadAsyncQueue> Create() { return std::make_shared<CThreadAsyncQueue>(); }

    ~CThreadAsyncQueue() override = default;

    // Wakes one waiting consumer. Taking the lock orders the wake after a
    // consumer's check for work; waking it once the lock is released again
    // spares the consumer from waking only to block on the lock.
    void notify() override {
        { std::lock_guard<std::mutex> guard(this->mutex()); }
        m_cond.notify_one();
    }

    // Worker: when the list is empty and no stop was asked, waits once until
    // notified or `timeout` has passed. A wake-up without work just returns,
    // so the caller rechecks its running flag at least once per `timeout`.
    void waitForWork(std::chrono::steady_clock::duration timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::unique_lock<std::mutex> lock(this->mutex());
        if (this->emptyLocked() && !m_stopRequested)
            m_cond.wait_until(lock, deadline);
    }

    // Any thread: from now on the consumer no longer waits for work, and a
    // consumer waiting now wakes. Set under the queue's lock, so a consumer
    // that checked its running flag just before cannot miss it and sleep out
    // its whole timeout.
    void requestStop() {
        std::lock_guard<std::mutex> guard(this->mutex());
        m_stopRequested = true;
        m_cond.notify_all();
    }

private:
    std::condition_variable m_cond;
    bool m_stopRequested = false;
};

} // namespace handler_impl
} // namespace kestrel
