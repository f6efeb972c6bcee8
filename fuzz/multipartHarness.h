// What the multipart fuzz targets share: GStreamer and the krgst plug-in
// set up once, and "multipartdemux ! PARSER" in a bin on a GstHarness whose
// demultiplexer pads go to a callback of the target (which links the first
// to the parser). Each target is a program of its own, so the leak-check
// switch below is defined once per program.
//
// The leak check at exit is off: GLib never frees the arrays it outgrows
// when it interns strings (its own source says so), and every content type
// the demultiplexer has not seen becomes a caps name it interns, so a long
// run ends with such arrays and with the block GLib allocates when it
// loads. A real leak still shows: libFuzzer runs an input again when it
// kept memory and checks for leaks when the second run keeps memory too.
#pragma once

#include <gst/check/gstharness.h>
#include <gst/gst.h>

#include <cstdlib>

#include "fuzz/fuzzInput.h"
#include "krgst/krPlugin.h"

namespace kestrel {
namespace fuzz {

inline bool& exitingProcess() {
    static bool exiting = false;
    return exiting;
}

// GStreamer and the plug-in, once; true when both are ready.
inline bool setUpGstreamer() {
    static const bool ready = [] {
        std::atexit([] { exitingProcess() = true; });
        gst_init(nullptr, nullptr);
        return gst::RegisterStaticPlugin();
    }();
    return ready;
}

inline void ghostPad(GstElement* bin, GstElement* element, const char* name) {
    GstPad* pad = gst_element_get_static_pad(element, name);
    gst_element_add_pad(bin, gst_ghost_pad_new(name, pad));
    gst_object_unref(pad);
}

// "multipartdemux ! parser" in a bin whose "sink" is the demultiplexer's
// and whose "src" is the parser's, on a harness fed multipart caps.
// `padAdded` (GstElement::pad-added of the demultiplexer) gets `parser` as
// its data; the harness owns the parser.
inline GstHarness* newMultipartHarness(GstElement* parser, GCallback padAdded) {
    static GstStaticPadTemplate src = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
    static GstStaticPadTemplate sink =
        GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
    GstElement* bin = GST_ELEMENT(gst_object_ref_sink(gst_bin_new(nullptr)));
    GstElement* demux = gst_element_factory_make("multipartdemux", nullptr);
    require(demux && parser, "the elements can be made");
    gst_bin_add_many(GST_BIN(bin), demux, parser, nullptr);
    g_signal_connect(demux, "pad-added", padAdded, parser);
    ghostPad(bin, demux, "sink");
    ghostPad(bin, parser, "src");
    GstHarness* harness = gst_harness_new_full(bin, &src, "sink", &sink, "src");
    gst_object_unref(bin);
    gst_harness_set_src_caps_str(harness, "multipart/x-mixed-replace");
    return harness;
}

// Pushes the input's stream in the pieces it chooses, then the end of the
// stream.
inline void pushPieces(GstHarness* harness, const SPiecewiseInput& input) {
    bool flowing = true;
    input.forEachPiece([&](const std::uint8_t* piece, std::size_t length) {
        if (flowing)
            flowing = gst_harness_push(harness, gst_buffer_new_memdup(piece, length)) == GST_FLOW_OK;
    });
    gst_harness_push_event(harness, gst_event_new_eos());
}

} // namespace fuzz
} // namespace kestrel

extern "C" int __lsan_is_turned_off() {
    return kestrel::fuzz::exitingProcess() ? 1 : 0;
}
