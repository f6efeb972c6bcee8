// CTeeStreamManager (see dhiTeeStreamManager.h).
#include "handlerkit/dhiTeeStreamManager.h"

#include <atomic>
#include <cmath>
#include <string>
#include <utility>

namespace kestrel {
namespace handler_impl {

// What the manager's own branch of the bus notes, shared with its sync
// handler.
struct CTeeStreamManager::SWatch {
    std::atomic<bool> failed{false};
};

namespace {

constexpr const char* kPingProperty = "ping-period";
// A branch's queue: a host that stops reading loses its oldest buffers
// (GstQueueLeaky "downstream") beyond this many, instead of holding the
// tee, and with it every other host stream.
constexpr int kLeakDownstream = 2;
constexpr guint kBranchBuffers = 100;

// The first element of `bin`, at any depth, with an integer "ping-period"
// (transfer full), or null.
GstElement* findPingSource(GstBin* bin) {
    GstIterator* elements = gst_bin_iterate_recurse(bin);
    GValue item = G_VALUE_INIT;
    GstElement* found = nullptr;
    for (bool more = true; more && !found;) {
        switch (gst_iterator_next(elements, &item)) {
        case GST_ITERATOR_OK: {
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            const GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), kPingProperty);
            if (spec && G_PARAM_SPEC_VALUE_TYPE(spec) == G_TYPE_INT)
                found = GST_ELEMENT(gst_object_ref(element));
            g_value_reset(&item);
            break;
        }
        case GST_ITERATOR_RESYNC:
            gst_iterator_resync(elements);
            break;
        default:
            more = false;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    return found;
}

// One branch of the tee: its request pad and the queue behind it, in the
// pipeline.
struct SBranch {
    GstElement* tee;
    GstPad* teePad;
    GstElement* queue;

    ~SBranch() {
        gst_object_unref(queue);
        gst_object_unref(teePad);
        gst_object_unref(tee);
    }
};

// A new branch of `tee` (transfer none) in `bin`, in the bin's present
// state; null when the tee gives no pad.
SBranch* addBranch(GstBin* bin, GstElement* tee) {
    GstPad* teePad = gst_element_request_pad_simple(tee, "src_%u");
    if (!teePad)
        return nullptr;
    GstElement* queue = gst_element_factory_make("queue", nullptr);
    g_object_set(queue, "leaky", kLeakDownstream, "max-size-buffers", kBranchBuffers, "max-size-bytes", 0u,
                 "max-size-time", G_GUINT64_CONSTANT(0), nullptr);
    gst_bin_add(bin, queue);
    GstPad* queueSink = gst_element_get_static_pad(queue, "sink");
    gst_pad_link(teePad, queueSink);
    gst_object_unref(queueSink);
    gst_element_sync_state_with_parent(queue);
    return new SBranch{GST_ELEMENT(gst_object_ref(tee)), teePad, GST_ELEMENT(gst_object_ref(queue))};
}

// GstElementCallAsyncFunc: takes a branch out of the pipeline.
void removeBranch(GstElement*, gpointer data) {
    const auto* branch = static_cast<SBranch*>(data);
    gst_element_release_request_pad(branch->tee, branch->teePad);
    gst_element_set_state(branch->queue, GST_STATE_NULL);
    if (GstObject* parent = gst_object_get_parent(GST_OBJECT(branch->queue))) {
        gst_bin_remove(GST_BIN(parent), branch->queue);
        gst_object_unref(parent);
    }
}

// A host stream of a tee: takes its branch out of the pipeline when it goes.
class CTeeBranchController : public CMultiStreamController {
public:
    // Takes over `branch`; its pad is the queue's source pad.
    CTeeBranchController(std::shared_ptr<CMultiStreamManager> manager, SBranch* branch, GstPad* pad)
        : CMultiStreamController(std::move(manager), pad), m_branch(branch), m_pad(pad) {}
    // Stopping the queue joins its thread, and the tee holds its own lock
    // while it pushes, so a host deleting the stream on a streaming thread
    // cannot take the branch out there: a thread of GStreamer's does.
    ~CTeeBranchController() override {
        gst_object_unref(m_pad);
        gst_element_call_async(m_branch->tee, removeBranch, m_branch,
                               [](gpointer data) { delete static_cast<SBranch*>(data); });
    }
    CTeeBranchController(const CTeeBranchController&) = delete;
    CTeeBranchController& operator=(const CTeeBranchController&) = delete;

private:
    SBranch* m_branch;
    GstPad* m_pad;  // one reference
};

// GstBusSyncHandler of the manager's own branch: notes an error, keeps
// nothing.
GstBusSyncReply onWatchedMessage(GstBus*, GstMessage* message, gpointer data) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        (*static_cast<std::shared_ptr<CTeeStreamManager::SWatch>*>(data))->failed = true;
    gst_message_unref(message);
    return GST_BUS_DROP;
}

} // namespace

std::shared_ptr<CTeeStreamManager> CTeeStreamManager::Create(GstPipeline* pipeline, GstElement* tee) {
    GstBus* bus = gst_pipeline_get_bus(pipeline);
    std::shared_ptr<CTeeStreamManager> manager(new CTeeStreamManager(pipeline, bus, tee));
    gst_object_unref(bus);
    return manager;
}

CTeeStreamManager::CTeeStreamManager(GstPipeline* pipeline, GstBus* bus, GstElement* tee)
    : CMultiStreamManager(pipeline, bus),
      m_tee(GST_ELEMENT(gst_object_ref(tee))),
      m_pingSource(findPingSource(GST_BIN(pipeline))),
      m_watchBus(createBus()),
      m_watch(std::make_shared<SWatch>()) {
    g_object_set(m_tee, "allow-not-linked", TRUE, nullptr);
    gst_bus_set_sync_handler(m_watchBus, onWatchedMessage, new std::shared_ptr<SWatch>(m_watch),
                             [](gpointer data) { delete static_cast<std::shared_ptr<SWatch>*>(data); });
}

CTeeStreamManager::~CTeeStreamManager() {
    gst_object_unref(m_watchBus);
    if (m_pingSource)
        gst_object_unref(m_pingSource);
    gst_object_unref(m_tee);
}

IStreamController* CTeeStreamManager::createStream() {
    SBranch* branch = addBranch(GST_BIN(getPipeline()), m_tee);
    if (!branch)
        return nullptr;
    GstPad* pad = gst_element_get_static_pad(branch->queue, "src");
    return new CTeeBranchController(shared_from_this(), branch, pad);
}

bool CTeeStreamManager::failed() const { return m_watch->failed; }

CAsyncOp CTeeStreamManager::getPingPeriod(COptional<CTimeDiff>& period, const CCallback& cb) {
    if (!m_pingSource)
        return CMultiStreamManager::getPingPeriod(period, cb);
    gint seconds = 0;
    g_object_get(m_pingSource, kPingProperty, &seconds, nullptr);
    if (seconds > 0)
        period = CTimeDiff::Seconds(seconds);
    else
        period.reset();
    Call(cb, CError::Success());
    return CAsyncOp::Noncancelable();
}

CAsyncOp CTeeStreamManager::setPingPeriod(const COptional<CTimeDiff>& period, const CCallback& cb) {
    if (!m_pingSource)
        return CMultiStreamManager::setPingPeriod(period, cb);
    const auto* spec = G_PARAM_SPEC_INT(g_object_class_find_property(G_OBJECT_GET_CLASS(m_pingSource), kPingProperty));
    const double seconds = period ? std::floor(period->getSecs()) : 0;
    if (period && (seconds < 1 || seconds > spec->maximum)) {
        Call(cb, CError(15, 3, "Ping period out of range [1 ~ " + std::to_string(spec->maximum) + "] s"));
        return CAsyncOp::Noncancelable();
    }
    g_object_set(m_pingSource, kPingProperty, static_cast<gint>(seconds), nullptr);
    Call(cb, CError::Success());
    return CAsyncOp::Noncancelable();
}

} // namespace handler_impl
} // namespace kestrel
