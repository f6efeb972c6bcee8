// "kr_timeeventgen": a pass-through element that stamps each buffer (each
// frame of RTP) with its reception time and watches for a stream that stops
// (see krTimeEventGen.h). Caps, events, queries and allocation go through
// unchanged.
#include "krgst/krTimeEventGen.h"

#include <gst/base/gstbasesrc.h>

#include <algorithm>

#include "krgst/krStreamError.h"


GST_DEBUG_CATEGORY_STATIC(kr_timeeventgen_debug);
#define GST_CAT_DEFAULT kr_timeeventgen_debug

namespace kestrel {
namespace gst {

namespace {

enum { PROP_0, PROP_EVENT_SUBTYPE, PROP_STALL_TIMEOUT };

// What the stall watch looks for: nothing; a first buffer only (in PAUSED
// behind a source that is not live, where data may stop once the pipeline
// prerolled); buffers all along (PLAYING).
enum class WatchMode { Off, FirstBuffer, Always };

// How often a watched stream is checked: a quarter of the bound, within
// these limits, so a stall is reported at most 250 ms after the bound.
constexpr GstClockTime kMinCheckInterval = 10 * GST_MSECOND;
constexpr GstClockTime kMaxCheckInterval = 250 * GST_MSECOND;

struct KrTimeEventGen {
    GstElement parent;
    GstPad* sinkpad;
    GstPad* srcpad;
    gint stamping;  // atomic: "event_subtype" is "reception_time"
    gint arrived;   // atomic: a buffer passed since the last check
    GMutex lock;    // guards subtype and the stall watch below
    gchar* subtype;
    // The stall watch: while PLAYING with a bound, a periodic entry of the
    // system clock checks that buffers keep arriving. The buffer path only
    // sets `arrived`; the check notes when it last saw one.
    guint stallTimeoutMs;
    WatchMode mode;
    GstClockID watch;
    GstClockTime lastArrival;  // monotonic time of the last check that saw a buffer
    gboolean reported;         // this silence was reported already
    // Streaming-thread state (caps, flushes and buffers arrive under the
    // sink pad's stream lock): whether the stream is RTP, and the RTP time
    // of the last frame stamped.
    gboolean rtp;
    gboolean haveFrame;
    guint32 frameTime;
};

struct KrTimeEventGenClass {
    GstElementClass parent_class;
};

GstStaticPadTemplate sinkTemplate = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

GstElementClass* parentClass = nullptr;

KrTimeEventGen* self(gpointer object) { return reinterpret_cast<KrTimeEventGen*>(object); }

GstCaps* referenceCaps() {
    static GstCaps* caps = gst_caps_new_empty_simple(kReceptionTimeCaps);
    return caps;
}

GstClockTime wallClockNow() { return static_cast<GstClockTime>(g_get_real_time()) * GST_USECOND; }

void stamp(GstBuffer* buffer, GstClockTime now) {
    gst_buffer_add_reference_timestamp_meta(buffer, referenceCaps(), now, GST_CLOCK_TIME_NONE);
}

// The RTP time of `buffer`; false when it is no RTP version 2 packet.
bool rtpTime(GstBuffer* buffer, guint32& time) {
    constexpr gsize kRtpHeaderSize = 12;
    guint8 header[8];
    if (gst_buffer_get_size(buffer) < kRtpHeaderSize ||
        gst_buffer_extract(buffer, 0, header, sizeof header) != sizeof header || (header[0] >> 6) != 2)
        return false;
    time = GST_READ_UINT32_BE(header + 4);
    return true;
}

// Whether `buffer` gets a stamp. Every buffer does, but of an RTP stream only
// the first packet of each frame (the first with a new RTP time): the
// depayloader copies each packet's metas onto the frame it builds, so a
// stamp per packet gave a frame one stamp per packet, and cost a tenth of
// the stream's instructions at 1080p.
bool wantsStamp(KrTimeEventGen* element, GstBuffer* buffer) {
    guint32 time = 0;
    if (!element->rtp || !rtpTime(buffer, time))
        return true;
    if (element->haveFrame && time == element->frameTime)
        return false;
    element->haveFrame = TRUE;
    element->frameTime = time;
    return true;
}

GstClockTime monotonicNow() { return static_cast<GstClockTime>(g_get_monotonic_time()) * GST_USECOND; }

// One relaxed store per buffer: all the stall watch costs the stream.
void noteArrival(KrTimeEventGen* element) { __atomic_store_n(&element->arrived, 1, __ATOMIC_RELAXED); }

// The system clock's callback: reports one stall per silence, then waits
// for data again. Runs on the clock's thread, never the streaming thread.
gboolean checkStall(GstClock*, GstClockTime, GstClockID id, gpointer data) {
    KrTimeEventGen* element = self(data);
    const GstClockTime now = monotonicNow();
    guint stalledFor = 0;
    g_mutex_lock(&element->lock);
    if (element->watch == id) {
        if (__atomic_exchange_n(&element->arrived, 0, __ATOMIC_RELAXED)) {
            element->lastArrival = now;
            // In FirstBuffer mode, one buffer answers the watch for good.
            element->reported = element->mode == WatchMode::FirstBuffer;
        } else if (!element->reported &&
                   now - element->lastArrival >= element->stallTimeoutMs * GST_MSECOND) {
            element->reported = TRUE;
            stalledFor = element->stallTimeoutMs;
        }
    }
    g_mutex_unlock(&element->lock);
    if (stalledFor)
        PostStallError(GST_ELEMENT(element), stalledFor);
    return TRUE;
}

// Starts the watch when watching with a bound: the bound counts from now,
// so a PLAY that never delivers a first buffer is reported too. Call with
// the lock held.
void startWatchLocked(KrTimeEventGen* element) {
    if (element->mode == WatchMode::Off || element->stallTimeoutMs == 0 || element->watch)
        return;
    const GstClockTime interval =
        std::clamp<GstClockTime>(element->stallTimeoutMs * GST_MSECOND / 4, kMinCheckInterval, kMaxCheckInterval);
    GstClock* clock = gst_system_clock_obtain();
    GstClockID watch = gst_clock_new_periodic_id(clock, gst_clock_get_time(clock) + interval, interval);
    gst_object_unref(clock);
    __atomic_store_n(&element->arrived, 0, __ATOMIC_RELAXED);
    element->lastArrival = monotonicNow();
    element->reported = FALSE;
    element->watch = watch;
    // The entry holds the element until it is unscheduled and freed.
    gst_clock_id_wait_async(watch, checkStall, gst_object_ref(element), gst_object_unref);
}

void stopWatchLocked(KrTimeEventGen* element) {
    if (!element->watch)
        return;
    gst_clock_id_unschedule(element->watch);
    gst_clock_id_unref(element->watch);
    element->watch = nullptr;
}

GstFlowReturn chain(GstPad*, GstObject* parent, GstBuffer* buffer) {
    KrTimeEventGen* element = self(parent);
    noteArrival(element);
    if (g_atomic_int_get(&element->stamping) && wantsStamp(element, buffer)) {
        buffer = gst_buffer_make_writable(buffer);
        stamp(buffer, wallClockNow());
    }
    return gst_pad_push(element->srcpad, buffer);
}

GstFlowReturn chainList(GstPad*, GstObject* parent, GstBufferList* list) {
    KrTimeEventGen* element = self(parent);
    noteArrival(element);
    if (g_atomic_int_get(&element->stamping)) {
        struct SListStamp {
            KrTimeEventGen* element;
            GstClockTime now;
        } context{element, wallClockNow()};
        list = gst_buffer_list_make_writable(list);
        gst_buffer_list_foreach(
            list,
            [](GstBuffer** buffer, guint, gpointer data) -> gboolean {
                auto* stamping = static_cast<SListStamp*>(data);
                if (!wantsStamp(stamping->element, *buffer))
                    return TRUE;
                *buffer = gst_buffer_make_writable(*buffer);
                stamp(*buffer, stamping->now);
                return TRUE;
            },
            &context);
    }
    return gst_pad_push_list(element->srcpad, list);
}

// Notes whether the stream is RTP, and starts over after a flush or a new
// stream; the events go on as they are.
gboolean sinkEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
    KrTimeEventGen* element = self(parent);
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_CAPS: {
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        const GstStructure* structure = gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
        element->rtp = structure && gst_structure_has_name(structure, "application/x-rtp");
        element->haveFrame = FALSE;
        break;
    }
    case GST_EVENT_FLUSH_STOP:
    case GST_EVENT_STREAM_START:
        element->haveFrame = FALSE;
        break;
    default:
        break;
    }
    return gst_pad_event_default(pad, parent, event);
}

// Whether the element upstream is a source that is not live: one that
// delivers in PAUSED already (an HTTP source), where the first buffer is
// what completes the pipeline's change to PAUSED. A live source (the RTSP
// source, whose pads come later) delivers only in PLAYING.
bool behindNonLiveSource(KrTimeEventGen* element) {
    GstPad* peer = gst_pad_get_peer(element->sinkpad);
    if (!peer)
        return false;
    GstObject* upstream = gst_pad_get_parent(peer);
    gst_object_unref(peer);
    const bool nonLive = upstream && GST_IS_BASE_SRC(upstream) && !gst_base_src_is_live(GST_BASE_SRC(upstream));
    if (upstream)
        gst_object_unref(upstream);
    return nonLive;
}

// Starts the watch over in `mode`, the bound counting from now.
void setWatchMode(KrTimeEventGen* element, WatchMode mode) {
    g_mutex_lock(&element->lock);
    element->mode = mode;
    stopWatchLocked(element);
    startWatchLocked(element);
    g_mutex_unlock(&element->lock);
}

// The watch runs while PLAYING, and in PAUSED behind a source that is not
// live until the first buffer, so that a stream that never delivers is
// reported even where the pipeline waits in PAUSED for its first buffer.
GstStateChangeReturn changeState(GstElement* gstElement, GstStateChange transition) {
    KrTimeEventGen* element = self(gstElement);
    if (transition == GST_STATE_CHANGE_PLAYING_TO_PAUSED || transition == GST_STATE_CHANGE_PAUSED_TO_READY)
        setWatchMode(element, WatchMode::Off);
    GstStateChangeReturn result = parentClass->change_state(gstElement, transition);
    if (result == GST_STATE_CHANGE_FAILURE)
        return result;
    if (transition == GST_STATE_CHANGE_PAUSED_TO_PLAYING)
        setWatchMode(element, WatchMode::Always);
    else if (transition == GST_STATE_CHANGE_READY_TO_PAUSED && behindNonLiveSource(element))
        setWatchMode(element, WatchMode::FirstBuffer);
    return result;
}

// A new bound applies at once: a running watch starts over with it.
void setStallTimeout(KrTimeEventGen* element, guint timeoutMs) {
    g_mutex_lock(&element->lock);
    element->stallTimeoutMs = timeoutMs;
    stopWatchLocked(element);
    startWatchLocked(element);
    g_mutex_unlock(&element->lock);
}

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    KrTimeEventGen* element = self(object);
    if (id == PROP_STALL_TIMEOUT) {
        setStallTimeout(element, g_value_get_uint(value));
        return;
    }
    if (id != PROP_EVENT_SUBTYPE) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    const gchar* subtype = g_value_get_string(value);
    g_mutex_lock(&element->lock);
    g_free(element->subtype);
    element->subtype = g_strdup(subtype);
    g_mutex_unlock(&element->lock);
    g_atomic_int_set(&element->stamping, g_strcmp0(subtype, kReceptionTimeSubtype) == 0);
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    KrTimeEventGen* element = self(object);
    if (id == PROP_STALL_TIMEOUT) {
        g_mutex_lock(&element->lock);
        g_value_set_uint(value, element->stallTimeoutMs);
        g_mutex_unlock(&element->lock);
        return;
    }
    if (id != PROP_EVENT_SUBTYPE) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    g_mutex_lock(&element->lock);
    g_value_set_string(value, element->subtype);
    g_mutex_unlock(&element->lock);
}

void finalize(GObject* object) {
    KrTimeEventGen* element = self(object);
    g_free(element->subtype);
    g_mutex_clear(&element->lock);
    G_OBJECT_CLASS(parentClass)->finalize(object);
}

void classInit(gpointer klass, gpointer) {
    parentClass = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = setProperty;
    objectClass->get_property = getProperty;
    objectClass->finalize = finalize;
    g_object_class_install_property(
        objectClass, PROP_EVENT_SUBTYPE,
        g_param_spec_string("event_subtype", "Event subtype",
                            "\"reception_time\" stamps each buffer (each frame of RTP) with the time it arrived",
                            nullptr,
                            // Not a static name: GLib keeps it as "event-subtype", and both
                            // spellings reach it.
                            GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_NICK | G_PARAM_STATIC_BLURB)));
    g_object_class_install_property(
        objectClass, PROP_STALL_TIMEOUT,
        g_param_spec_uint("stall-timeout", "Stall timeout",
                          "Milliseconds without a buffer, while PLAYING, before an error of KR_STREAM_ERROR is "
                          "posted (0: never)",
                          0, G_MAXUINT, 0, GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    elementClass->change_state = changeState;
    gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
    gst_element_class_set_static_metadata(elementClass, "Reception time stamper", "Filter/Network",
                                          "Stamps each buffer (each frame of RTP) with the wall-clock time it arrived",
                                          "kestrel");
}

void instanceInit(GTypeInstance* instance, gpointer) {
    KrTimeEventGen* element = self(instance);
    g_mutex_init(&element->lock);
    element->sinkpad = gst_pad_new_from_static_template(&sinkTemplate, "sink");
    gst_pad_set_chain_function(element->sinkpad, chain);
    gst_pad_set_chain_list_function(element->sinkpad, chainList);
    gst_pad_set_event_function(element->sinkpad, sinkEvent);
    GST_PAD_SET_PROXY_CAPS(element->sinkpad);
    GST_PAD_SET_PROXY_ALLOCATION(element->sinkpad);
    GST_PAD_SET_PROXY_SCHEDULING(element->sinkpad);
    gst_element_add_pad(GST_ELEMENT(element), element->sinkpad);
    element->srcpad = gst_pad_new_from_static_template(&srcTemplate, "src");
    GST_PAD_SET_PROXY_CAPS(element->srcpad);
    GST_PAD_SET_PROXY_ALLOCATION(element->srcpad);
    GST_PAD_SET_PROXY_SCHEDULING(element->srcpad);
    gst_element_add_pad(GST_ELEMENT(element), element->srcpad);
}

} // namespace

GType KrTimeEventGenGetType() {
    static GType type = [] {
        GST_DEBUG_CATEGORY_INIT(kr_timeeventgen_debug, "kr_timeeventgen", 0, "reception time stamper");
        GTypeInfo info{};
        info.class_size = sizeof(KrTimeEventGenClass);
        info.class_init = classInit;
        info.instance_size = sizeof(KrTimeEventGen);
        info.instance_init = instanceInit;
        return g_type_register_static(GST_TYPE_ELEMENT, "KrTimeEventGen", &info, GTypeFlags(0));
    }();
    return type;
}

GQuark KrStreamErrorQuark() { return g_quark_from_static_string("kr-stream-error-quark"); }

gchar* StallMessage(guint timeoutMs) {
    gchar seconds[G_ASCII_DTOSTR_BUF_SIZE];
    g_ascii_formatd(seconds, sizeof seconds, "%g", timeoutMs / 1000.0);
    return g_strdup_printf("no data from the camera for %s s", seconds);
}

void PostStallError(GstElement* element, guint timeoutMs) {
    gchar* text = StallMessage(timeoutMs);
    GST_WARNING_OBJECT(element, "%s", text);
    gst_element_message_full(element, GST_MESSAGE_ERROR, KR_STREAM_ERROR, KR_STREAM_ERROR_STALLED, text,
                             g_strdup_printf("no buffer for %u ms", timeoutMs), __FILE__, GST_FUNCTION, __LINE__);
}

GstClockTime ReceptionTime(GstBuffer* buffer) {
    GstReferenceTimestampMeta* meta = gst_buffer_get_reference_timestamp_meta(buffer, referenceCaps());
    return meta ? meta->timestamp : GST_CLOCK_TIME_NONE;
}

} // namespace gst
} // namespace kestrel
