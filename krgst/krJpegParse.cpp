// "kr_jpegparse" (see krJpegParse.h): framing by ScanJpegFrame on
// GstBaseParse, which gathers input until a whole image is there.
#include "krgst/krJpegParse.h"

#include <gst/base/gstbaseparse.h>

#include "krgst/jpegFrameScanner.h"

GST_DEBUG_CATEGORY_STATIC(kr_jpegparse_debug);
#define GST_CAT_DEFAULT kr_jpegparse_debug

namespace kestrel {
namespace gst {

namespace {

struct KrJpegParse {
    GstBaseParse parent;
    // Streaming thread only.
    int width;
    int height;
    gint fpsNum;
    gint fpsDen;
    bool capsSent;
};

struct KrJpegParseClass {
    GstBaseParseClass parent_class;
};

GstStaticPadTemplate sinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("image/jpeg"));
GstStaticPadTemplate srcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("image/jpeg, parsed = (boolean) true"));

// The smallest image: SOI and EOI.
constexpr guint kMinFrameBytes = 4;

KrJpegParse* self(gpointer object) { return reinterpret_cast<KrJpegParse*>(object); }

void reset(KrJpegParse* parse) {
    parse->width = 0;
    parse->height = 0;
    parse->fpsNum = 0;
    parse->fpsDen = 1;
    parse->capsSent = false;
}

gboolean start(GstBaseParse* base) {
    reset(self(base));
    gst_base_parse_set_min_frame_size(base, kMinFrameBytes);
    return TRUE;
}

gboolean setSinkCaps(GstBaseParse* base, GstCaps* caps) {
    KrJpegParse* parse = self(base);
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    gint num = 0;
    gint den = 1;
    if (gst_structure_get_fraction(s, "framerate", &num, &den) && den > 0) {
        parse->fpsNum = num;
        parse->fpsDen = den;
        parse->capsSent = false;
        if (num > 0)
            gst_base_parse_set_frame_rate(base, num, den, 0, 0);
    }
    return TRUE;
}

void sendCaps(KrJpegParse* parse, const SJpegScan& scan) {
    if (parse->capsSent && scan.width == parse->width && scan.height == parse->height)
        return;
    parse->width = scan.width;
    parse->height = scan.height;
    GstCaps* caps = gst_caps_new_simple("image/jpeg", "parsed", G_TYPE_BOOLEAN, TRUE, "framerate", GST_TYPE_FRACTION,
                                        parse->fpsNum, parse->fpsDen, nullptr);
    if (scan.width > 0 && scan.height > 0)
        gst_caps_set_simple(caps, "width", G_TYPE_INT, scan.width, "height", G_TYPE_INT, scan.height, nullptr);
    GST_DEBUG_OBJECT(parse, "caps %" GST_PTR_FORMAT, caps);
    gst_pad_set_caps(GST_BASE_PARSE_SRC_PAD(parse), caps);
    gst_caps_unref(caps);
    parse->capsSent = true;
}

GstFlowReturn handleFrame(GstBaseParse* base, GstBaseParseFrame* frame, gint* skipsize) {
    KrJpegParse* parse = self(base);
    GstMapInfo map;
    if (!gst_buffer_map(frame->buffer, &map, GST_MAP_READ)) {
        GST_ELEMENT_ERROR(parse, RESOURCE, READ, (nullptr), ("could not map the input"));
        return GST_FLOW_ERROR;
    }
    const SJpegScan scan = ScanJpegFrame(map.data, map.size);
    gst_buffer_unmap(frame->buffer, &map);
    switch (scan.result) {
    case SJpegScan::Skip:
        GST_LOG_OBJECT(parse, "skipping %zu bytes", scan.size);
        *skipsize = static_cast<gint>(scan.size);
        return GST_FLOW_OK;
    case SJpegScan::NeedMore:
        return GST_FLOW_OK;
    case SJpegScan::Frame:
        break;
    }
    sendCaps(parse, scan);
    GST_BUFFER_FLAG_UNSET(frame->buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    return gst_base_parse_finish_frame(base, frame, static_cast<gint>(scan.size));
}

void classInit(gpointer klass, gpointer) {
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
    gst_element_class_set_static_metadata(elementClass, "Motion JPEG parser", "Codec/Parser/Video/Image",
                                          "Frames Motion JPEG into one buffer per image", "kestrel");
    GstBaseParseClass* parseClass = GST_BASE_PARSE_CLASS(klass);
    parseClass->start = start;
    parseClass->set_sink_caps = setSinkCaps;
    parseClass->handle_frame = handleFrame;
}

void instanceInit(GTypeInstance* instance, gpointer) {
    reset(self(instance));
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
        return g_type_register_static(GST_TYPE_BASE_PARSE, "KrJpegParse", &info, GTypeFlags(0));
    }();
    return type;
}

} // namespace gst
} // namespace kestrel
