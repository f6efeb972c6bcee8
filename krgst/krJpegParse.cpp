// "kr_jpegparse" (see krJpegParse.h): a plain element around
// CJpegFrameScanner. Input gathers in an adapter, which keeps the buffers as
// they came with their timestamps and metas and cuts each image from them,
// and in one block of memory beside it for the scanner, which resumes where
// the last piece left it: an image costs time linear in its size whatever
// its pieces. (GstBaseParse hands its subclass all pending input on every
// piece and assembles it afresh each time, which costs time in the square of
// the image's size.)
//
// Timestamps follow the upstream ones: an image takes the time of the buffer
// its first byte came in, when that time is new; otherwise the time after the
// last image (one frame later at a known frame rate). Without upstream times
// the first image after a segment starts at the segment's start. Serialized
// events wait until the caps are out, so that caps come before the segment.
#include "krgst/krJpegParse.h"

#include <gst/base/gstadapter.h>

#include <cstdint>
#include <vector>

#include "krgst/jpegFrameScanner.h"

GST_DEBUG_CATEGORY_STATIC(kr_jpegparse_debug);
#define GST_CAT_DEFAULT kr_jpegparse_debug

namespace kestrel {
namespace gst {

namespace {

GstStaticPadTemplate sinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("image/jpeg"));
GstStaticPadTemplate srcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("image/jpeg, parsed = (boolean) true"));

// The pending input as one block of memory, from the first byte not yet
// output or dropped. Appending is amortised linear: dropped bytes are let go
// only once they are at least half the block.
class CPendingBytes {
public:
    const std::uint8_t* data() const { return m_bytes.data() + m_head; }
    std::size_t size() const { return m_bytes.size() - m_head; }
    void append(const std::uint8_t* data, std::size_t size) {
        if (m_head > 0 && m_head >= m_bytes.size() / 2) {
            m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_head));
            m_head = 0;
        }
        m_bytes.insert(m_bytes.end(), data, data + size);
    }
    void drop(std::size_t size) { m_head += size; }
    void clear() {
        m_bytes.clear();
        m_head = 0;
    }

private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_head = 0;
};

// Times for the next image, as upstream gives them or as they follow on.
struct SFrameTiming {
    GstClockTime lastUpstreamPts = GST_CLOCK_TIME_NONE;
    GstClockTime lastUpstreamDts = GST_CLOCK_TIME_NONE;
    GstClockTime nextPts = GST_CLOCK_TIME_NONE;
    GstClockTime nextDts = GST_CLOCK_TIME_NONE;
};

// All of it streaming-thread state (buffers and serialized events arrive
// under the sink pad's stream lock); state changes touch it only while the
// pads are inactive.
struct SJpegParseState {
    GstAdapter* adapter = gst_adapter_new();
    CPendingBytes pending;
    CJpegFrameScanner scanner;
    SFrameTiming timing;
    GstClockTime frameDuration = GST_CLOCK_TIME_NONE;  // from the upstream frame rate
    gint fpsNum = 0;
    gint fpsDen = 1;
    int width = 0;
    int height = 0;
    bool capsSent = false;
    bool discont = true;
    guint64 frames = 0;
    std::vector<GstEvent*> heldEvents;  // serialized events waiting for the caps

    ~SJpegParseState() {
        dropHeldEvents();
        g_object_unref(adapter);
    }
    void dropHeldEvents() {
        for (GstEvent* event : heldEvents)
            gst_event_unref(event);
        heldEvents.clear();
    }
};

struct KrJpegParse {
    GstElement parent;
    GstPad* sinkpad;
    GstPad* srcpad;
    SJpegParseState* state;
};

struct KrJpegParseClass {
    GstElementClass parent_class;
};

GstElementClass* parentClass = nullptr;

KrJpegParse* self(gpointer object) { return reinterpret_cast<KrJpegParse*>(object); }

// Drops the input not yet output: after a flush, a new segment, a gap or
// the end of the stream, an unfinished image is lost.
void dropPending(SJpegParseState& state) {
    gst_adapter_clear(state.adapter);
    state.pending.clear();
    state.scanner.reset();
    state.discont = true;
}

// A fresh stream, as when the element starts; the memory a large image
// took is let go.
void resetStream(SJpegParseState& state) {
    dropPending(state);
    state.pending = CPendingBytes();
    state.dropHeldEvents();
    state.timing = SFrameTiming();
    state.frameDuration = GST_CLOCK_TIME_NONE;
    state.fpsNum = 0;
    state.fpsDen = 1;
    state.width = 0;
    state.height = 0;
    state.capsSent = false;
    state.frames = 0;
}

void pushHeldEvents(KrJpegParse* parse) {
    std::vector<GstEvent*> events;
    events.swap(parse->state->heldEvents);
    for (GstEvent* event : events)
        gst_pad_push_event(parse->srcpad, event);
}

void sendCaps(KrJpegParse* parse, const SJpegScan& scan) {
    SJpegParseState& state = *parse->state;
    if (state.capsSent && scan.width == state.width && scan.height == state.height)
        return;
    state.width = scan.width;
    state.height = scan.height;
    GstCaps* caps = gst_caps_new_simple("image/jpeg", "parsed", G_TYPE_BOOLEAN, TRUE, "framerate", GST_TYPE_FRACTION,
                                        state.fpsNum, state.fpsDen, nullptr);
    if (scan.width > 0 && scan.height > 0)
        gst_caps_set_simple(caps, "width", G_TYPE_INT, scan.width, "height", G_TYPE_INT, scan.height, nullptr);
    GST_DEBUG_OBJECT(parse, "caps %" GST_PTR_FORMAT, caps);
    gst_pad_set_caps(parse->srcpad, caps);
    gst_caps_unref(caps);
    state.capsSent = true;
}

// Stamps an image that starts at the adapter's first byte: the upstream
// time of the buffer it starts in when that is new, else the time following
// the last image. Decoding order is presentation order in Motion JPEG, so
// without an upstream decoding time it is the presentation time.
void stampFrame(SJpegParseState& state, GstBuffer* frame, GstClockTime upstreamPts, GstClockTime upstreamDts) {
    SFrameTiming& t = state.timing;
    if (GST_CLOCK_TIME_IS_VALID(upstreamPts) && upstreamPts != t.lastUpstreamPts) {
        t.lastUpstreamPts = t.nextPts = upstreamPts;
        if (!GST_CLOCK_TIME_IS_VALID(t.lastUpstreamDts))
            t.nextDts = upstreamPts;
    }
    if (GST_CLOCK_TIME_IS_VALID(upstreamDts) && upstreamDts != t.lastUpstreamDts)
        t.lastUpstreamDts = t.nextDts = upstreamDts;
    if (!GST_CLOCK_TIME_IS_VALID(t.nextPts))
        t.nextPts = t.nextDts;

    GST_BUFFER_PTS(frame) = t.nextPts;
    GST_BUFFER_DTS(frame) = t.nextDts;
    GST_BUFFER_DURATION(frame) = state.frameDuration;

    t.nextPts = GST_CLOCK_TIME_NONE;
    if (!GST_CLOCK_TIME_IS_VALID(GST_BUFFER_DTS(frame)) || !GST_CLOCK_TIME_IS_VALID(state.frameDuration)) {
        t.nextDts = GST_CLOCK_TIME_NONE;
        return;
    }
    t.nextDts = GST_BUFFER_DTS(frame) + state.frameDuration;
    if (GST_CLOCK_TIME_IS_VALID(GST_BUFFER_PTS(frame)))
        t.nextPts = GST_BUFFER_PTS(frame) + state.frameDuration;
}

// Outputs the image of `scan.size` bytes at the start of the pending input.
GstFlowReturn pushFrame(KrJpegParse* parse, const SJpegScan& scan) {
    SJpegParseState& state = *parse->state;
    const GstClockTime pts = gst_adapter_prev_pts(state.adapter, nullptr);
    const GstClockTime dts = gst_adapter_prev_dts(state.adapter, nullptr);
    GstBuffer* frame = gst_adapter_take_buffer(state.adapter, scan.size);
    state.pending.drop(scan.size);
    frame = gst_buffer_make_writable(frame);
    stampFrame(state, frame, pts, dts);
    GST_BUFFER_FLAG_UNSET(frame, GST_BUFFER_FLAG_DELTA_UNIT);
    if (state.discont)
        GST_BUFFER_FLAG_SET(frame, GST_BUFFER_FLAG_DISCONT);
    else
        GST_BUFFER_FLAG_UNSET(frame, GST_BUFFER_FLAG_DISCONT);
    state.discont = false;
    ++state.frames;
    sendCaps(parse, scan);
    pushHeldEvents(parse);
    GST_LOG_OBJECT(parse, "image of %zu bytes, pts %" GST_TIME_FORMAT, scan.size,
                   GST_TIME_ARGS(GST_BUFFER_PTS(frame)));
    return gst_pad_push(parse->srcpad, frame);
}

// Outputs every image the pending input holds and drops what lies outside
// images, up to an unfinished image or the end.
GstFlowReturn outputImages(KrJpegParse* parse) {
    SJpegParseState& state = *parse->state;
    for (;;) {
        const SJpegScan scan = state.scanner.scan(state.pending.data(), state.pending.size());
        switch (scan.result) {
        case SJpegScan::NeedMore:
            return GST_FLOW_OK;
        case SJpegScan::Skip:
            GST_LOG_OBJECT(parse, "skipping %zu bytes", scan.size);
            gst_adapter_flush(state.adapter, scan.size);
            state.pending.drop(scan.size);
            state.discont = true;
            break;
        case SJpegScan::Frame: {
            const GstFlowReturn flow = pushFrame(parse, scan);
            if (flow != GST_FLOW_OK)
                return flow;
            break;
        }
        }
    }
}

GstFlowReturn chain(GstPad*, GstObject* parent, GstBuffer* buffer) {
    KrJpegParse* parse = self(parent);
    SJpegParseState& state = *parse->state;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        gst_buffer_unref(buffer);
        GST_ELEMENT_ERROR(parse, RESOURCE, READ, (nullptr), ("could not map the input"));
        return GST_FLOW_ERROR;
    }
    state.pending.append(map.data, map.size);
    gst_buffer_unmap(buffer, &map);
    gst_adapter_push(state.adapter, buffer);
    return outputImages(parse);
}

void setSinkCaps(SJpegParseState& state, GstCaps* caps) {
    const GstStructure* s = gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    gint num = 0;
    gint den = 1;
    if (!s || !gst_structure_get_fraction(s, "framerate", &num, &den) || den <= 0)
        return;
    state.fpsNum = num;
    state.fpsDen = den;
    state.capsSent = false;
    if (num > 0)
        state.frameDuration = gst_util_uint64_scale_int(GST_SECOND, den, num);
}

// Downstream gets a time segment: upstream's own, or an open one from 0 in
// place of one in bytes or another format.
GstEvent* timeSegment(SJpegParseState& state, GstEvent* event) {
    const GstSegment* in = nullptr;
    gst_event_parse_segment(event, &in);
    GstSegment out;
    if (in->format == GST_FORMAT_TIME) {
        gst_segment_copy_into(in, &out);
    } else {
        gst_segment_init(&out, GST_FORMAT_TIME);
        out.rate = in->rate;
        out.applied_rate = in->applied_rate;
    }
    state.timing = SFrameTiming();
    state.timing.nextDts = out.start;
    GstEvent* timeEvent = gst_event_new_segment(&out);
    gst_event_set_seqnum(timeEvent, gst_event_get_seqnum(event));
    gst_event_unref(event);
    return timeEvent;
}

// Serialized events wait for the caps, which the first image sets; the
// rest go on at once.
gboolean forward(KrJpegParse* parse, GstEvent* event) {
    SJpegParseState& state = *parse->state;
    if (GST_EVENT_IS_SERIALIZED(event) && !state.capsSent && GST_EVENT_TYPE(event) != GST_EVENT_STREAM_START) {
        state.heldEvents.push_back(event);
        return TRUE;
    }
    return gst_pad_push_event(parse->srcpad, event);
}

gboolean sinkEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
    KrJpegParse* parse = self(parent);
    SJpegParseState& state = *parse->state;
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_CAPS: {
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        setSinkCaps(state, caps);
        gst_event_unref(event);  // ours go out with the first image
        return TRUE;
    }
    case GST_EVENT_SEGMENT:
        dropPending(state);
        return forward(parse, timeSegment(state, event));
    case GST_EVENT_FLUSH_STOP:
        dropPending(state);
        state.timing.lastUpstreamPts = state.timing.lastUpstreamDts = GST_CLOCK_TIME_NONE;
        return gst_pad_push_event(parse->srcpad, event);
    case GST_EVENT_GAP:
        dropPending(state);
        pushHeldEvents(parse);
        return gst_pad_push_event(parse->srcpad, event);
    case GST_EVENT_EOS:
        dropPending(state);
        if (state.frames == 0)
            GST_ELEMENT_ERROR(parse, STREAM, WRONG_TYPE, ("No valid frames found before end of stream"), (nullptr));
        pushHeldEvents(parse);
        return gst_pad_push_event(parse->srcpad, event);
    default:
        break;
    }
    if (!GST_EVENT_IS_SERIALIZED(event))
        return gst_pad_event_default(pad, parent, event);
    return forward(parse, event);
}

GstStateChangeReturn changeState(GstElement* element, GstStateChange transition) {
    KrJpegParse* parse = self(element);
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED)
        resetStream(*parse->state);
    const GstStateChangeReturn result = parentClass->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY)
        resetStream(*parse->state);
    return result;
}

void finalize(GObject* object) {
    delete self(object)->state;
    G_OBJECT_CLASS(parentClass)->finalize(object);
}

void classInit(gpointer klass, gpointer) {
    parentClass = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
    G_OBJECT_CLASS(klass)->finalize = finalize;
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    elementClass->change_state = changeState;
    gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
    gst_element_class_set_static_metadata(elementClass, "Motion JPEG parser", "Codec/Parser/Video/Image",
                                          "Frames Motion JPEG into one buffer per image", "kestrel");
}

void instanceInit(GTypeInstance* instance, gpointer) {
    KrJpegParse* parse = self(instance);
    parse->state = new SJpegParseState();
    parse->sinkpad = gst_pad_new_from_static_template(&sinkTemplate, "sink");
    gst_pad_set_chain_function(parse->sinkpad, chain);
    gst_pad_set_event_function(parse->sinkpad, sinkEvent);
    gst_element_add_pad(GST_ELEMENT(parse), parse->sinkpad);
    parse->srcpad = gst_pad_new_from_static_template(&srcTemplate, "src");
    gst_pad_use_fixed_caps(parse->srcpad);
    gst_element_add_pad(GST_ELEMENT(parse), parse->srcpad);
}

} // namespace

GType KrJpegParseGetType() {
    static GType type = [] {
        GST_DEBUG_CATEGORY_INIT(kr_jpegparse_debug, "kr_jpegparse", 0, "Motion JPEG parser");
        GTypeInfo info{};
        info.class_size = sizeof(KrJpegParseClass);
        info.class_init = classInit;
        info.instance_size = sizeof(KrJpegParse);
        info.instance_init = instanceInit;
        return g_type_register_static(GST_TYPE_ELEMENT, "KrJpegParse", &info, GTypeFlags(0));
    }();
    return type;
}

} // namespace gst
} // namespace kestrel
