// The host's stream sinks (see streamSinks.h).
#include "tools/nvrhost/streamSinks.h"

namespace kestrel {
namespace nvrhost {

namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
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
    GstElement* bin = binFrom(endsWith(path, ".mp4")
                                  ? "queue ! mux.video_%u mp4mux name=mux ! filesink name=file async=false"
                                  : "queue ! mux.video_%u matroskamux name=mux ! filesink name=file async=false");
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
    return binFrom("queue ! decodebin ! videoconvert ! jpegenc ! appsink name=snapshot sync=false async=false "
                   "max-buffers=1 drop=true");
}

} // namespace nvrhost
} // namespace kestrel
