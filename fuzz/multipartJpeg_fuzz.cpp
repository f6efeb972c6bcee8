// Motion JPEG over multipart HTTP as the video pipeline takes it:
// "multipartdemux ! kr_jpegparse" on a GstHarness, the input (a multipart
// body) pushed in pieces of sizes the input chooses (SPiecewiseInput), then
// the end of the stream. Every buffer that comes out must be one JPEG image,
// SOI to EOI, under parsed caps.
#include <gst/check/gstharness.h>
#include <gst/gst.h>

#include <cstdlib>

#include "fuzz/fuzzInput.h"
#include "krgst/krPlugin.h"

using kestrel::fuzz::require;

// The leak check at exit is off: GLib never frees the arrays it outgrows
// when it interns strings (its own source says so), and every content type
// the demultiplexer has not seen becomes a caps name it interns, so a long
// run ends with such arrays and with the block GLib allocates when it
// loads. A real leak still shows: libFuzzer runs an input again when it
// kept memory and checks for leaks when the second run keeps memory too.
namespace {
bool exiting = false;
} // namespace

extern "C" int __lsan_is_turned_off() {
    return exiting ? 1 : 0;
}

namespace {

bool setUp() {
    std::atexit([] { exiting = true; });
    gst_init(nullptr, nullptr);
    return kestrel::gst::RegisterStaticPlugin();
}

// The demultiplexer's first stream goes to the parser.
void linkToParser(GstElement*, GstPad* pad, gpointer parser) {
    GstPad* sink = gst_element_get_static_pad(GST_ELEMENT(parser), "sink");
    if (!gst_pad_is_linked(sink))
        gst_pad_link(pad, sink);
    gst_object_unref(sink);
}

void ghost(GstElement* bin, GstElement* element, const char* name) {
    GstPad* pad = gst_element_get_static_pad(element, name);
    gst_element_add_pad(bin, gst_ghost_pad_new(name, pad));
    gst_object_unref(pad);
}

GstStaticPadTemplate harnessSrc = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
GstStaticPadTemplate harnessSink = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

// "multipartdemux ! kr_jpegparse" in a bin whose "sink" is the
// demultiplexer's and whose "src" is the parser's, on a harness.
GstHarness* newHarness() {
    GstElement* bin = GST_ELEMENT(gst_object_ref_sink(gst_bin_new(nullptr)));
    GstElement* demux = gst_element_factory_make("multipartdemux", nullptr);
    GstElement* parser = gst_element_factory_make("kr_jpegparse", nullptr);
    require(demux && parser, "the elements can be made");
    gst_bin_add_many(GST_BIN(bin), demux, parser, nullptr);
    g_signal_connect(demux, "pad-added", G_CALLBACK(linkToParser), parser);
    ghost(bin, demux, "sink");
    ghost(bin, parser, "src");
    GstHarness* harness = gst_harness_new_full(bin, &harnessSrc, "sink", &harnessSink, "src");
    gst_object_unref(bin);
    return harness;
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
    static const bool ready = setUp();
    require(ready, "GStreamer and the krgst plug-in are ready");
    const kestrel::fuzz::SPiecewiseInput input(data, size);
    GstHarness* harness = newHarness();
    gst_harness_set_src_caps_str(harness, "multipart/x-mixed-replace");
    bool flowing = true;
    input.forEachPiece([&](const std::uint8_t* piece, std::size_t length) {
        if (flowing)
            flowing = gst_harness_push(harness, gst_buffer_new_memdup(piece, length)) == GST_FLOW_OK;
    });
    gst_harness_push_event(harness, gst_event_new_eos());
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
