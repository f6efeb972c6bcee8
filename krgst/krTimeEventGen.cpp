// "kr_timeeventgen": a pass-through element that stamps each buffer (each
// frame of RTP) with its reception time (see krTimeEventGen.h). Caps,
// events, queries and allocation go through unchanged.
#include "krgst/krTimeEventGen.h"


GST_DEBUG_CATEGORY_STATIC(kr_timeeventgen_debug);
#define GST_CAT_DEFAULT kr_timeeventgen_debug

namespace kestrel {
namespace gst {

namespace {

enum { PROP_0, PROP_EVENT_SUBTYPE };

struct KrTimeEventGen {
    GstElement parent;
    GstPad* sinkpad;
    GstPad* srcpad;
    gint stamping;  // atomic: "event_subtype" is "reception_time"
    GMutex lock;    // guards subtype
    gchar* subtype;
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

GstFlowReturn chain(GstPad*, GstObject* parent, GstBuffer* buffer) {
    KrTimeEventGen* element = self(parent);
    if (g_atomic_int_get(&element->stamping) && wantsStamp(element, buffer)) {
        buffer = gst_buffer_make_writable(buffer);
        stamp(buffer, wallClockNow());
    }
    return gst_pad_push(element->srcpad, buffer);
}

GstFlowReturn chainList(GstPad*, GstObject* parent, GstBufferList* list) {
    KrTimeEventGen* element = self(parent);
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

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    KrTimeEventGen* element = self(object);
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
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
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

GstClockTime ReceptionTime(GstBuffer* buffer) {
    GstReferenceTimestampMeta* meta = gst_buffer_get_reference_timestamp_meta(buffer, referenceCaps());
    return meta ? meta->timestamp : GST_CLOCK_TIME_NONE;
}

} // namespace gst
} // namespace kestrel
