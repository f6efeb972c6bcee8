// The host's stream sinks (see streamSinks.h).
#include "tools/nvrhost/streamSinks.h"

namespace kestrel {
namespace nvrhost {

namespace {

// Ignoring case: "clip.MP4" is an MP4 file.
bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && g_ascii_strcasecmp(text.c_str() + text.size() - suffix.size(), suffix.c_str()) == 0;
}

// A bin from a description whose first element's sink pad becomes the bin's
// "sink" pad.
GstElement* binFrom(const char* description) {
    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(description, TRUE, &error);
    if (error) {
        g_error_free(error);
        if (bin)
            gst_object_unref(gst_object_ref_sink(bin));
        return nullptr;
    }
    return bin;
}

} // namespace

GstElement* MakeDiscardingSink() {
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    if (sink)
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    return sink;
}

GstElement* MakeRecordingSink(const std::string& path) {
    // The muxer's video pad is asked for by name, so that the parser in the
    // stream's pipeline negotiates the muxer's format (H.264 as "avc").
    const char* description = "queue ! mux.video_%u matroskamux name=mux ! filesink name=file async=false";
    if (endsWith(path, ".mp4"))
        description = "queue ! mux.video_%u mp4mux name=mux ! filesink name=file async=false";
    else if (endsWith(path, ".mka"))
        description = "queue ! mux.audio_%u matroskamux name=mux ! filesink name=file async=false";
    GstElement* bin = binFrom(description);
    if (!bin)
        return nullptr;
    // Set as a property, not in the description, so that no file name is
    // parsed as pipeline syntax.
    GstElement* file = gst_bin_get_by_name(GST_BIN(bin), "file");
    g_object_set(file, "location", path.c_str(), nullptr);
    gst_object_unref(file);
    return bin;
}

GstElement* MakeSnapshotSink() {
    // Built by hand: decodebin's pad appears only once it knows the stream,
    // so a description would leave the converter's pad unlinked and ghost it
    // instead of the queue's.
    GstElement* bin = gst_bin_new(nullptr);
    GstElement* queue = gst_element_factory_make("queue", nullptr);
    GstElement* decode = gst_element_factory_make("decodebin", nullptr);
    GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement* encode = gst_element_factory_make("jpegenc", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", kSnapshotSinkName);
    for (GstElement* element : {queue, decode, convert, encode, sink}) {
        if (!element) {
            gst_object_unref(gst_object_ref_sink(bin));
            return nullptr;
        }
        gst_bin_add(GST_BIN(bin), element);
    }
    g_object_set(sink, "sync", FALSE, "async", FALSE, "max-buffers", 1u, "drop", TRUE, nullptr);
    if (!gst_element_link(queue, decode) || !gst_element_link_many(convert, encode, sink, nullptr)) {
        gst_object_unref(gst_object_ref_sink(bin));
        return nullptr;
    }
    // decodebin "pad-added", on a streaming thread: the decoded video goes on
    // to the converter.
    g_signal_connect(decode, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer convert) {
                         GstPad* target = gst_element_get_static_pad(GST_ELEMENT(convert), "sink");
                         if (!gst_pad_is_linked(target))
                             gst_pad_link(pad, target);
                         gst_object_unref(target);
                     }),
                     convert);
    GstPad* queueSink = gst_element_get_static_pad(queue, "sink");
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", queueSink));
    gst_object_unref(queueSink);
    return bin;
}

} // namespace nvrhost
} // namespace kestrel
