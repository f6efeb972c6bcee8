// Motion JPEG over multipart HTTP as the video pipeline takes it:
// "multipartdemux ! kr_jpegparse" on a GstHarness, the input (a multipart
// body) pushed in pieces of sizes the input chooses (SPiecewiseInput), then
// the end of the stream. Every buffer that comes out must be one JPEG image,
// SOI to EOI, under parsed caps.
#include "fuzz/multipartHarness.h"

using kestrel::fuzz::require;

namespace {

// The demultiplexer's first stream goes to the parser.
void linkToParser(GstElement*, GstPad* pad, gpointer parser) {
    GstPad* sink = gst_element_get_static_pad(GST_ELEMENT(parser), "sink");
    if (!gst_pad_is_linked(sink))
        gst_pad_link(pad, sink);
    gst_object_unref(sink);
}

void checkImage(GstBuffer* buffer) {
    GstMapInfo map;
    require(gst_buffer_map(buffer, &map, GST_MAP_READ), "an output buffer can be read");
    const bool framed = map.size >= 4 && map.data[0] == 0xFF && map.data[1] == 0xD8 &&
                        map.data[map.size - 2] == 0xFF && map.data[map.size - 1] == 0xD9;
    gst_buffer_unmap(buffer, &map);
    require(framed, "every output buffer is one image, SOI to EOI");
}

void checkCaps(GstHarness* harness) {
    GstCaps* caps = gst_pad_get_current_caps(harness->sinkpad);
    require(caps != nullptr, "images come with caps");
    gboolean parsed = FALSE;
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    require(gst_structure_has_name(s, "image/jpeg") && gst_structure_get_boolean(s, "parsed", &parsed) && parsed,
            "the caps are parsed image/jpeg");
    gst_caps_unref(caps);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    require(kestrel::fuzz::setUpGstreamer(), "GStreamer and the krgst plug-in are ready");
    GstHarness* harness = kestrel::fuzz::newMultipartHarness(gst_element_factory_make("kr_jpegparse", nullptr),
                                                             G_CALLBACK(linkToParser));
    kestrel::fuzz::pushPieces(harness, kestrel::fuzz::SPiecewiseInput(data, size));
    bool any = false;
    while (GstBuffer* buffer = gst_harness_try_pull(harness)) {
        checkImage(buffer);
        gst_buffer_unref(buffer);
        any = true;
    }
    if (any)
        checkCaps(harness);
    gst_harness_teardown(harness);
    return 0;
}
