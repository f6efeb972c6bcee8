// Audio over multipart HTTP as the audio pipeline takes it:
// "multipartdemux ! kr_g711parse" or "! kr_g726parse" on a GstHarness, the
// demultiplexer's first stream labelled with the codec's caps before it is
// linked (as the handler labels audio/pcmu and audio/32kadpcm parts). The
// input's first byte chooses the parser and its caps (among them G.726 caps
// without a bit rate and a "default-bitrate" of 0 or one G.726 does not
// have); the rest is a multipart body pushed in pieces of sizes the input
// chooses (SPiecewiseInput), then the end of the stream. Every buffer that
// comes out must be whole blocks of the codec, at most a 20 ms frame, with
// a duration that matches its size at the bit rate and a time that follows
// on from the buffer before unless marked discontinuous.
#include "fuzz/multipartHarness.h"

using kestrel::fuzz::require;

namespace {

struct SAudioSetup {
    const char* parser;
    const char* caps;    // set on the demultiplexer's pad before linking
    int defaultBitRate;  // G.726 only
    int bitRate;         // what the parser must use; 0: it refuses
    int blockBytes;
};

const SAudioSetup kSetups[] = {
    {"kr_g711parse", "audio/x-mulaw, rate=(int)8000, channels=(int)1", 0, 64000, 1},
    {"kr_g711parse", "audio/x-alaw", 0, 64000, 1},
    {"kr_g726parse", "audio/x-adpcm, layout=(string)g726, rate=(int)8000, channels=(int)1, bitrate=(int)32000", 0,
     32000, 4},
    {"kr_g726parse", "audio/x-adpcm, layout=(string)g726", 24000, 24000, 3},
    {"kr_g726parse", "audio/x-adpcm, layout=(string)g726", 0, 0, 0},
    {"kr_g726parse", "audio/x-adpcm, layout=(string)g726", 64000, 0, 0},
};

// The demultiplexer's first stream, labelled, goes to the parser.
void linkToParser(GstElement*, GstPad* pad, gpointer parser) {
    GstPad* sink = gst_element_get_static_pad(GST_ELEMENT(parser), "sink");
    if (!gst_pad_is_linked(sink)) {
        const auto* setup = static_cast<const SAudioSetup*>(g_object_get_data(G_OBJECT(parser), "setup"));
        GstCaps* caps = gst_caps_from_string(setup->caps);
        gst_pad_set_caps(pad, caps);
        gst_caps_unref(caps);
        gst_pad_link(pad, sink);
    }
    gst_object_unref(sink);
}

// The parser of `setup`, set as it says.
GstElement* parserFor(const SAudioSetup& setup) {
    GstElement* parser = gst_element_factory_make(setup.parser, nullptr);
    require(parser != nullptr, "the parser can be made");
    if (setup.defaultBitRate != 0)
        g_object_set(parser, "default-bitrate", setup.defaultBitRate, nullptr);
    g_object_set_data(G_OBJECT(parser), "setup", const_cast<SAudioSetup*>(&setup));
    return parser;
}

// Checks each frame against the one before; `next` is where it should start.
void checkFrame(GstBuffer* buffer, const SAudioSetup& setup, GstClockTime& next) {
    require(setup.bitRate > 0, "a parser that refused its caps outputs nothing");
    const gsize size = gst_buffer_get_size(buffer);
    const gsize frameBytes = static_cast<gsize>(setup.bitRate / 400);
    require(size > 0 && size <= frameBytes, "a frame holds at most 20 ms");
    require(size % static_cast<gsize>(setup.blockBytes) == 0, "a frame holds whole blocks");
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    const GstClockTime duration = GST_BUFFER_DURATION(buffer);
    require(GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(duration), "a frame has a time and a duration");
    const GstClockTime exact = gst_util_uint64_scale(size, 8 * GST_SECOND, static_cast<guint64>(setup.bitRate));
    require(duration + 1 >= exact && duration <= exact + 1, "the duration matches the size");
    if (GST_CLOCK_TIME_IS_VALID(next) && !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT))
        require(pts == next, "a frame follows on from the one before");
    next = pts + duration;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    require(kestrel::fuzz::setUpGstreamer(), "GStreamer and the krgst plug-in are ready");
    if (size == 0)
        return 0;
    const SAudioSetup& setup = kSetups[data[0] % (sizeof(kSetups) / sizeof(kSetups[0]))];
    GstHarness* harness = kestrel::fuzz::newMultipartHarness(parserFor(setup), G_CALLBACK(linkToParser));
    kestrel::fuzz::pushPieces(harness, kestrel::fuzz::SPiecewiseInput(data + 1, size - 1));
    GstClockTime next = GST_CLOCK_TIME_NONE;
    while (GstBuffer* buffer = gst_harness_try_pull(harness)) {
        checkFrame(buffer, setup, next);
        gst_buffer_unref(buffer);
    }
    gst_harness_teardown(harness);
    return 0;
}
