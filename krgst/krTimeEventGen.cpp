// "kr_timeeventgen": a pass-through element that stamps each buffer with its
// reception time (see krTimeEventGen.h). Caps, events, queries and
// allocation go through unchanged.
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

GstFlowReturn chain(GstPad*, GstObject* parent, GstBuffer* buffer) {
    KrTimeEventGen* element = self(parent);
    if (g_atomic_int_get(&element->stamping)) {
        buffer = gst_buffer_make_writable(buffer);
        stamp(buffer, wallClockNow());
    }
    return gst_pad_push(element->srcpad, buffer);
}

GstFlowReturn chainList(GstPad*, GstObject* parent, GstBufferList* list) {
    KrTimeEventGen* element = self(parent);
    if (g_atomic_int_get(&element->stamping)) {
        GstClockTime now = wallClockNow();
        list = gst_buffer_list_make_writable(list);
        gst_buffer_list_foreach(
            list,
            [](GstBuffer** buffer, guint, gpointer data) -> gboolean {
                *buffer = gst_buffer_make_writable(*buffer);
                stamp(*buffer, *static_cast<GstClockTime*>(data));
                return TRUE;
            },
            &now);
    }
    return gst_pad_push_list(element->srcpad, list);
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
                            "\"reception_time\" stamps each buffer with the time it arrived", nullptr,
                            // Not a static name: GLib keeps it as "event-subtype", and both
                            // spellings reach it.
                            GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_NICK | G_PARAM_STATIC_BLURB)));
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
    gst_element_class_set_static_metadata(elementClass, "Reception time stamper", "Filter/Network",
                                          "Stamps each buffer with the wall-clock time it arrived", "kestrel");
}

void instanceInit(GTypeInstance* instance, gpointer) {
    KrTimeEventGen* element = self(instance);
    g_mutex_init(&element->lock);
    element->sinkpad = gst_pad_new_from_static_template(&sinkTemplate, "sink");
    gst_pad_set_chain_function(element->sinkpad, chain);
    gst_pad_set_chain_list_function(element->sinkpad, chainList);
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
