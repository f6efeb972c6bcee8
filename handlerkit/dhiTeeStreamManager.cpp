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
// pipeline (held weakly: it may go first).
struct SBranch {
    SBranch(GstBin* bin, GstElement* tee, GstPad* teePad, GstElement* queue)
        : tee(GST_ELEMENT(gst_object_ref(tee))), teePad(teePad), queue(GST_ELEMENT(gst_object_ref(queue))) {
        g_weak_ref_init(&this->bin, bin);
    }
    ~SBranch() {
        g_weak_ref_clear(&bin);
        gst_object_unref(queue);
        gst_object_unref(teePad);
        gst_object_unref(tee);
    }
    SBranch(const SBranch&) = delete;
    SBranch& operator=(const SBranch&) = delete;

    GWeakRef bin;
    GstElement* tee;
    GstPad* teePad;  // one reference
    GstElement* queue;
};

// Buffer probe on a branch queue's source pad, on the queue's thread: hands
// the data to the host's sink itself and answers the queue OK whatever the
// sink answers. A host that ends its stream (a recording finished with an
// end of stream) or stops its sink would otherwise have the queue answer
// EOS or FLUSHING to the tee, which takes either for the end of the whole
// stream, every other host stream's included.
GstPadProbeReturn handToHost(GstPad* pad, GstPadProbeInfo* info, gpointer) {
    GstPad* peer = gst_pad_get_peer(pad);
    if (!peer)
        return GST_PAD_PROBE_OK;  // unlinked: the queue hears so
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER)
        gst_pad_chain(peer, GST_PAD_PROBE_INFO_BUFFER(info));
    else
        gst_pad_chain_list(peer, GST_PAD_PROBE_INFO_BUFFER_LIST(info));
    gst_object_unref(peer);
    return GST_PAD_PROBE_HANDLED;
}

// Downstream event probe on the same pad: an event for a host's sink that
// ended or stopped is dropped, as the pad's sticky events are sent again
// before each buffer and one refused would end the branch with it.
GstPadProbeReturn keepEventsInBranch(GstPad* pad, GstPadProbeInfo*, gpointer) {
    GstPad* peer = gst_pad_get_peer(pad);
    if (!peer)
        return GST_PAD_PROBE_OK;
    const bool ended = GST_PAD_IS_EOS(peer) || GST_PAD_IS_FLUSHING(peer);
    gst_object_unref(peer);
    return ended ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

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
    GstPad* queueSource = gst_element_get_static_pad(queue, "src");
    gst_pad_add_probe(queueSource, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      handToHost, nullptr, nullptr);
    gst_pad_add_probe(queueSource, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, keepEventsInBranch, nullptr, nullptr);
    gst_object_unref(queueSource);
    gst_element_sync_state_with_parent(queue);
    return new SBranch(bin, tee, teePad, queue);
}

// GstElementCallAsyncFunc: takes a branch out of the pipeline.
void removeBranch(GstElement*, gpointer data) {
    auto* branch = static_cast<SBranch*>(data);
    gst_element_release_request_pad(branch->tee, branch->teePad);
    gst_element_set_state(branch->queue, GST_STATE_NULL);
    // A pipeline on its way out takes its children with it.
    if (auto* bin = static_cast<GstBin*>(g_weak_ref_get(&branch->bin))) {
        if (GST_OBJECT_PARENT(branch->queue) == GST_OBJECT(bin))
            gst_bin_remove(bin, branch->queue);
        gst_object_unref(bin);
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
