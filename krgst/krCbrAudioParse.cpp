// KrCbrAudioParse (see krCbrAudioParse.h). GstBaseParse collects the input
// and hands it over; this class decides each frame's size and time. The
// times come from CAudioFrameTimeline rather than from GstBaseParse, which
// gives a frame that starts inside an input buffer the time of that
// buffer's start whenever that time is new: input chunked unlike the frames
// (RTP packets of 30 ms cut into 20 ms frames) would come out with times
// that jump back and forth. It also overwrites whatever times a subclass
// sets in handle_frame when upstream gives times, so they are set in
// pre_push_frame. The timeline learns of every input buffer through a
// wrapper around GstBaseParse's chain function.
#include "krgst/krCbrAudioParse.h"

#include <atomic>

#include "krgst/audioFrameTimeline.h"

GST_DEBUG_CATEGORY_STATIC(kr_cbraudioparse_debug);
#define GST_CAT_DEFAULT kr_cbraudioparse_debug

namespace kestrel {
namespace gst {

// Streaming-thread state: buffers, serialized events and the frames cut
// from them arrive under the sink pad's stream lock; start() and stop()
// run while the pads are inactive.
struct SCbrAudioParseState {
    CAudioFrameTimeline timeline;
    guint frameBytes = 0;  // 0 until usable caps arrived
    guint blockBytes = 1;
    // "resync-tolerance": set on any thread, taken for each frame.
    std::atomic<guint64> resyncTolerance{CAudioFrameTimeline::kResyncTolerance};
};

namespace {

enum { PROP_0, PROP_RESYNC_TOLERANCE };
// The widest "resync-tolerance" taken.
constexpr guint64 kMostResyncTolerance = 60 * GST_SECOND;

GstBaseParseClass* parentClass = nullptr;
GstPadChainFunction parentChain = nullptr;

KrCbrAudioParse* self(gpointer object) {
    return reinterpret_cast<KrCbrAudioParse*>(object);
}

// Whole blocks making up kCbrAudioFrameDuration at the bit rate, at least one.
guint frameBytesOf(const SCbrAudioFormat& format) {
    const guint64 bytes = gst_util_uint64_scale(format.bitsPerSecond, kCbrAudioFrameDuration, 8 * GST_SECOND);
    const guint64 blocks = bytes / format.blockBytes;
    return static_cast<guint>((blocks > 0 ? blocks : 1) * format.blockBytes);
}

// The sink pad's chain function: tells the timeline of the buffer, then
// hands it to GstBaseParse.
GstFlowReturn chain(GstPad* pad, GstObject* parent, GstBuffer* buffer) {
    self(parent)->state->timeline.received(gst_buffer_get_size(buffer), GST_BUFFER_PTS(buffer));
    return parentChain(pad, parent, buffer);
}

gboolean setSinkCaps(GstBaseParse* base, GstCaps* caps) {
    KrCbrAudioParse* parse = self(base);
    auto* klass = reinterpret_cast<KrCbrAudioParseClass*>(G_OBJECT_GET_CLASS(parse));
    SCbrAudioFormat format;
    if (!klass->configure(parse, caps, &format))
        return FALSE;
    SCbrAudioParseState& state = *parse->state;
    state.blockBytes = format.blockBytes > 0 ? format.blockBytes : 1;
    format.blockBytes = state.blockBytes;
    state.frameBytes = frameBytesOf(format);
    state.timeline.setBitRate(format.bitsPerSecond);
    gst_base_parse_set_min_frame_size(base, state.frameBytes);
    GST_DEBUG_OBJECT(parse, "%u bit/s, frames of %u bytes, caps %" GST_PTR_FORMAT, format.bitsPerSecond,
                     state.frameBytes, format.srcCaps);
    const gboolean set = gst_pad_set_caps(GST_BASE_PARSE_SRC_PAD(base), format.srcCaps);
    gst_caps_unref(format.srcCaps);
    return set;
}

GstFlowReturn handleFrame(GstBaseParse* base, GstBaseParseFrame* frame, gint* skipsize) {
    KrCbrAudioParse* parse = self(base);
    SCbrAudioParseState& state = *parse->state;
    if (state.frameBytes == 0) {
        GST_ELEMENT_ERROR(parse, CORE, NEGOTIATION, ("audio without caps"),
                          ("no caps arrived before the data, or none that could be used"));
        return GST_FLOW_NOT_NEGOTIATED;
    }
    const gsize available = gst_buffer_get_size(frame->buffer);
    gsize size = state.frameBytes;
    if (available < size) {
        if (!GST_BASE_PARSE_DRAINING(base))
            return GST_FLOW_OK;
        // The rest of the stream: whole blocks as a shorter frame.
        size = available - available % state.blockBytes;
        if (size == 0) {
            GST_DEBUG_OBJECT(parse, "dropping %" G_GSIZE_FORMAT " bytes short of a block", available);
            state.timeline.drop(available);
            *skipsize = static_cast<gint>(available);
            return GST_FLOW_OK;
        }
    }
    return gst_base_parse_finish_frame(base, frame, static_cast<gint>(size));
}

// Called for each frame just before it goes out, in stream order (so after
// the drops handleFrame told the timeline of). GstBaseParse has put its own
// times on the buffer by then, which this replaces.
GstFlowReturn prePushFrame(GstBaseParse* base, GstBaseParseFrame* frame) {
    KrCbrAudioParse* parse = self(base);
    frame->buffer = gst_buffer_make_writable(frame->buffer);
    GstBuffer* buffer = frame->buffer;
    const gsize size = gst_buffer_get_size(buffer);
    CAudioFrameTimeline& timeline = parse->state->timeline;
    timeline.setResyncTolerance(parse->state->resyncTolerance.load(std::memory_order_relaxed));
    const SAudioFrameTime time = timeline.takeFrame(size);
    GST_BUFFER_PTS(buffer) = time.pts;
    GST_BUFFER_DTS(buffer) = time.pts;
    GST_BUFFER_DURATION(buffer) = time.duration;
    if (time.discont)
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    GST_LOG_OBJECT(parse, "frame of %" G_GSIZE_FORMAT " bytes at %" GST_TIME_FORMAT "%s", size,
                   GST_TIME_ARGS(time.pts), time.discont ? ", discontinuous" : "");
    // What GstBaseParse does without this function: frames outside the
    // segment are dropped.
    frame->flags |= GST_BASE_PARSE_FRAME_FLAG_CLIP;
    return GST_FLOW_OK;
}

// GstBaseParse drains what it holds at a segment and at a gap, and drops
// it at a flush; the timeline starts over after each.
gboolean sinkEvent(GstBaseParse* base, GstEvent* event) {
    const GstEventType type = GST_EVENT_TYPE(event);
    GstClockTime gapEnd = GST_CLOCK_TIME_NONE;
    if (type == GST_EVENT_GAP) {
        GstClockTime at = GST_CLOCK_TIME_NONE;
        GstClockTime duration = GST_CLOCK_TIME_NONE;
        gst_event_parse_gap(event, &at, &duration);
        gapEnd = GST_CLOCK_TIME_IS_VALID(duration) ? at + duration : at;
    }
    const gboolean handled = parentClass->sink_event(base, event);
    CAudioFrameTimeline& timeline = self(base)->state->timeline;
    switch (type) {
    case GST_EVENT_SEGMENT:
    case GST_EVENT_FLUSH_STOP:
        timeline.restart(base->segment.start);
        break;
    case GST_EVENT_GAP:
        timeline.restart(gapEnd);
        break;
    default:
        break;
    }
    return handled;
}

gboolean start(GstBaseParse* base) {
    SCbrAudioParseState& state = *self(base)->state;
    state.frameBytes = 0;
    state.blockBytes = 1;
    state.timeline = CAudioFrameTimeline();
    state.timeline.restart(0);
    // A frame waits for its last byte: the parser delays by up to a frame.
    gst_base_parse_set_latency(base, kCbrAudioFrameDuration, kCbrAudioFrameDuration);
    return TRUE;
}

void finalize(GObject* object) {
    delete self(object)->state;
    G_OBJECT_CLASS(parentClass)->finalize(object);
}

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    if (id != PROP_RESYNC_TOLERANCE) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return;
    }
    self(object)->state->resyncTolerance.store(g_value_get_uint64(value), std::memory_order_relaxed);
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    if (id != PROP_RESYNC_TOLERANCE) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return;
    }
    g_value_set_uint64(value, self(object)->state->resyncTolerance.load(std::memory_order_relaxed));
}

void classInit(gpointer klass, gpointer) {
    parentClass = GST_BASE_PARSE_CLASS(g_type_class_peek_parent(klass));
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    objectClass->finalize = finalize;
    objectClass->set_property = setProperty;
    objectClass->get_property = getProperty;
    g_object_class_install_property(
        objectClass, PROP_RESYNC_TOLERANCE,
        g_param_spec_uint64("resync-tolerance", "Resync tolerance",
                            "How far (ns) upstream times may stray from the follow-on time and still be taken as "
                            "jitter; beyond it the frames take the upstream time",
                            0, kMostResyncTolerance, CAudioFrameTimeline::kResyncTolerance,
                            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    GstBaseParseClass* parseClass = GST_BASE_PARSE_CLASS(klass);
    parseClass->start = start;
    parseClass->set_sink_caps = setSinkCaps;
    parseClass->handle_frame = handleFrame;
    parseClass->pre_push_frame = prePushFrame;
    parseClass->sink_event = sinkEvent;
}

void instanceInit(GTypeInstance* instance, gpointer) {
    KrCbrAudioParse* parse = self(instance);
    parse->state = new SCbrAudioParseState();
    GstPad* sinkpad = GST_BASE_PARSE_SINK_PAD(parse);
    parentChain = GST_PAD_CHAINFUNC(sinkpad);
    gst_pad_set_chain_function(sinkpad, chain);
}

} // namespace

GType KrCbrAudioParseGetType() {
    static GType type = [] {
        GST_DEBUG_CATEGORY_INIT(kr_cbraudioparse_debug, "kr_cbraudioparse", 0,
                                "constant-bit-rate audio parsers' framing");
        GTypeInfo info{};
        info.class_size = sizeof(KrCbrAudioParseClass);
        info.class_init = classInit;
        info.instance_size = sizeof(KrCbrAudioParse);
        info.instance_init = instanceInit;
        return g_type_register_static(GST_TYPE_BASE_PARSE, "KrCbrAudioParse", &info, G_TYPE_FLAG_ABSTRACT);
    }();
    return type;
}

} // namespace gst
} // namespace kestrel
