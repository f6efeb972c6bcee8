// IGstBusTee (see gstBusTee.h).
#include "krgst/gstBusTee.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "krgst/refGptr.h"
#include "krgst/weakGptr.h"

namespace kestrel {
namespace gst {

namespace {

struct SMessageUnref {
    void operator()(GstMessage* message) const { gst_message_unref(message); }
};
using MessagePtr = std::unique_ptr<GstMessage, SMessageUnref>;

// What the source bus's sync handler reaches: the branches and the turn of
// the thread that hands messages on. Shared by the tee and the handler, so
// a post in flight when the tee goes finishes on it.
class CTeeCore {
public:
    GstBus* addBranch() {
        GstBus* branch = gst_bus_new();
        std::vector<ref_gptr<GstBus>> live;  // dropped after the lock
        std::lock_guard<std::mutex> guard(m_mutex);
        live = liveBranches();
        m_branches.emplace_back(branch);
        return branch;
    }

    // On the posting thread (the source bus's sync handler).
    void deliver(GstMessage* message) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_delivering && m_deliverer == std::this_thread::get_id()) {
            // Posted from a branch's sync handler while this thread hands a
            // message on: it follows that one.
            m_queue.emplace_back(gst_message_ref(message));
            return;
        }
        if (!m_turnFree.wait_for(lock, IGstBusTee::kTurnWait, [this] { return !m_delivering; })) {
            // The thread whose turn it is hands it on after its own.
            m_queue.emplace_back(gst_message_ref(message));
            return;
        }
        m_delivering = true;
        m_deliverer = std::this_thread::get_id();
        m_queue.emplace_back(gst_message_ref(message));
        while (!m_queue.empty()) {
            MessagePtr next = std::move(m_queue.front());
            m_queue.pop_front();
            std::vector<ref_gptr<GstBus>> branches = liveBranches();
            lock.unlock();
            // The last reference to a branch may go here, after its reader
            // dropped it: the branch is freed outside the lock.
            for (const ref_gptr<GstBus>& branch : branches)
                gst_bus_post(branch.get(), gst_message_ref(next.get()));
            branches.clear();
            next.reset();
            lock.lock();
        }
        m_delivering = false;
        m_deliverer = std::thread::id();
        lock.unlock();
        m_turnFree.notify_one();
    }

private:
    // The branches still alive, strongly held; forgets the others. With
    // m_mutex held.
    std::vector<ref_gptr<GstBus>> liveBranches() {
        std::vector<ref_gptr<GstBus>> live;
        live.reserve(m_branches.size());
        const auto gone = std::remove_if(m_branches.begin(), m_branches.end(), [&live](const weak_gptr<GstBus>& branch) {
            ref_gptr<GstBus> bus = branch.lock();
            if (!bus)
                return true;
            live.push_back(std::move(bus));
            return false;
        });
        m_branches.erase(gone, m_branches.end());
        return live;
    }

    std::mutex m_mutex;  // guards the fields below
    std::condition_variable m_turnFree;
    std::vector<weak_gptr<GstBus>> m_branches;
    std::deque<MessagePtr> m_queue;  // messages the deliverer hands on next
    bool m_delivering = false;
    std::thread::id m_deliverer;
};

using CorePtr = std::shared_ptr<CTeeCore>;

// GstBusSyncHandler of the source bus, on the posting thread. A handler
// that answers DROP owns the message.
GstBusSyncReply onSourceMessage(GstBus*, GstMessage* message, gpointer data) {
    const CorePtr core = *static_cast<CorePtr*>(data);
    core->deliver(message);
    gst_message_unref(message);
    return GST_BUS_DROP;
}

class CGstBusTee : public IGstBusTee {
public:
    explicit CGstBusTee(GstBus* bus) : m_bus(ref_gptr<GstBus>::share(bus)), m_core(std::make_shared<CTeeCore>()) {
        gst_bus_set_sync_handler(m_bus.get(), onSourceMessage, new CorePtr(m_core),
                                 [](gpointer data) { delete static_cast<CorePtr*>(data); });
    }
    ~CGstBusTee() override { gst_bus_set_sync_handler(m_bus.get(), nullptr, nullptr, nullptr); }
    CGstBusTee(const CGstBusTee&) = delete;
    CGstBusTee& operator=(const CGstBusTee&) = delete;

    GstBus* createBus() override { return m_core->addBranch(); }

private:
    ref_gptr<GstBus> m_bus;
    CorePtr m_core;
};

} // namespace

std::unique_ptr<IGstBusTee> IGstBusTee::Create(GstBus* bus) { return std::make_unique<CGstBusTee>(bus); }

} // namespace gst
} // namespace kestrel
