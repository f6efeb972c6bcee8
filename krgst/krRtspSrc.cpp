// "kr_rtspsrc": rtspsrc that asks, once per medium of the presentation,
// whether to set that medium up through the "sdp-media" signal
// (element, const gchar* media name, GstCaps* of the medium) -> gboolean.
// rtspsrc's own "select-stream" drives it: a medium refused there is
// neither set up nor given a pad.
//
// A camera that closes the RTSP connection mid-stream makes the 1.x source
// post only a warning and then stop, leaving the host's pipeline silent for
// good; this source posts that as an error instead, so the host drops the
// stream and asks again.
#include "krgst/krRtspSrc.h"

#include "krgst/derivedElement.h"

GST_DEBUG_CATEGORY_STATIC(kr_rtspsrc_debug);
#define GST_CAT_DEFAULT kr_rtspsrc_debug

namespace kestrel {
namespace gst {

namespace {

guint sdpMediaSignal = 0;
gboolean (*parentPostMessage)(GstElement* element, GstMessage* message) = nullptr;

// GstElementClass::post_message: every message the source posts itself.
gboolean postMessage(GstElement* element, GstMessage* message) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING && GST_MESSAGE_SRC(message) == GST_OBJECT(element)) {
        GError* warning = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_warning(message, &warning, &debug);
        if (warning && warning->domain == GST_RESOURCE_ERROR && warning->code == GST_RESOURCE_ERROR_READ) {
            GST_WARNING_OBJECT(element, "connection lost, posted as an error: %s", debug ? debug : "");
            GstMessage* error = gst_message_new_error(GST_OBJECT(element), warning, debug);
            gst_message_unref(message);
            message = error;
        }
        g_clear_error(&warning);
        g_free(debug);
    }
    return parentPostMessage(element, message);
}

// "select-stream" handler on the element itself.
gboolean onSelectStream(GstElement* element, guint num, GstCaps* caps, gpointer) {
    const GstStructure* s = caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    const gchar* media = s ? gst_structure_get_string(s, "media") : nullptr;
    if (!media)
        media = "";
    if (!g_signal_has_handler_pending(element, sdpMediaSignal, 0, FALSE)) {
        GST_DEBUG_OBJECT(element, "stream %u (%s): no sdp-media handler, set up", num, media);
        return TRUE;
    }
    gboolean wanted = FALSE;
    g_signal_emit(element, sdpMediaSignal, 0, media, caps, &wanted);
    GST_DEBUG_OBJECT(element, "stream %u (%s): %s", num, media, wanted ? "set up" : "skipped");
    return wanted;
}

void classInit(gpointer klass, gpointer) {
    parentPostMessage = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass))->post_message;
    GST_ELEMENT_CLASS(klass)->post_message = postMessage;
    sdpMediaSignal = g_signal_new("sdp-media", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0,
                                  g_signal_accumulator_first_wins, nullptr, nullptr, G_TYPE_BOOLEAN, 2,
                                  G_TYPE_POINTER, G_TYPE_POINTER);
    gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "RTSP source with medium selection",
                                          "Source/Network", "rtspsrc announcing each SDP medium before setup",
                                          "kestrel");
}

void instanceInit(GTypeInstance* instance, gpointer) {
    g_signal_connect(instance, "select-stream", G_CALLBACK(onSelectStream), nullptr);
}

} // namespace

GType RegisterRtspSrc(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(kr_rtspsrc_debug, "kr_rtspsrc", 0, "RTSP source with sdp-media");
    return RegisterDerivedElement(plugin, {"rtspsrc", "KrRtspSrc", "kr_rtspsrc", 0, classInit, instanceInit});
}

} // namespace gst
} // namespace kestrel
