// "kr_rtspsrc": rtspsrc that asks, once per medium of the presentation,
// whether to set that medium up through the "sdp-media" signal
// (element, const gchar* media name, GstCaps* of the medium) -> gboolean.
// rtspsrc's own "select-stream" drives it: a medium refused there is
// neither set up nor given a pad.
#include "krgst/krRtspSrc.h"

#include "krgst/derivedElement.h"

GST_DEBUG_CATEGORY_STATIC(kr_rtspsrc_debug);
#define GST_CAT_DEFAULT kr_rtspsrc_debug

namespace kestrel {
namespace gst {

namespace {

guint sdpMediaSignal = 0;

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
