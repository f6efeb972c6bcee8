// "kr_rtph264depay": rtph264depay with the boolean "set-delta-unit"
// (default TRUE). The 1.x depayloader already flags every access unit that
// is not a key frame as a delta unit; with the property FALSE a probe on the
// source pad clears those flags, so downstream treats every unit alike.
#include "krgst/krRtpH264Depay.h"

#include "krgst/derivedElement.h"

GST_DEBUG_CATEGORY_STATIC(kr_rtph264depay_debug);
#define GST_CAT_DEFAULT kr_rtph264depay_debug

namespace kestrel {
namespace gst {

namespace {

const SStoredProperty kProperties[] = {
    {"set-delta-unit", "Flag access units that are not key frames as delta units", G_TYPE_BOOLEAN, TRUE, 0, 1},
};
const SStoredProperties kTable{kProperties, G_N_ELEMENTS(kProperties)};

GType derivedType = G_TYPE_INVALID;

gboolean clearDeltaFlag(GstBuffer** buffer, guint, gpointer) {
    if (!GST_BUFFER_FLAG_IS_SET(*buffer, GST_BUFFER_FLAG_DELTA_UNIT))
        return TRUE;
    *buffer = gst_buffer_make_writable(*buffer);
    GST_BUFFER_FLAG_UNSET(*buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    return TRUE;
}

// Source pad probe: with "set-delta-unit" FALSE, no delta-unit flags leave.
GstPadProbeReturn onOutput(GstPad*, GstPadProbeInfo* info, gpointer element) {
    if (StoredProperty(element, derivedType, 0))
        return GST_PAD_PROBE_OK;
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        clearDeltaFlag(&buffer, 0, nullptr);
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
    } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
        gst_buffer_list_foreach(list, clearDeltaFlag, nullptr);
        GST_PAD_PROBE_INFO_DATA(info) = list;
    }
    return GST_PAD_PROBE_OK;
}

void instanceInit(GTypeInstance* instance, gpointer) {
    ResetStoredProperties(instance, derivedType, kTable);
    GstPad* src = gst_element_get_static_pad(GST_ELEMENT(instance), "src");
    if (!src)
        return;
    gst_pad_add_probe(src, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), onOutput,
                      instance, nullptr);
    gst_object_unref(src);
}

} // namespace

GType RegisterRtpH264Depay(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(kr_rtph264depay_debug, "kr_rtph264depay", 0, "H.264 depayloader with set-delta-unit");
    derivedType = RegisterDerivedElement(plugin, {"rtph264depay", "KrRtpH264Depay", "kr_rtph264depay",
                                                  StoredPropertiesSize(kTable), InstallStoredProperties, instanceInit,
                                                  &kTable});
    return derivedType;
}

} // namespace gst
} // namespace kestrel
