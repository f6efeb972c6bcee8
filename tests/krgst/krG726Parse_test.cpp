// "kr_g726parse" on GstHarness: the bit rate comes from the input caps, or
// from "default-bitrate" only when the caps carry none; caps with no usable
// bit rate are refused with an error, never divided by. Frames are 20 ms at
// the bit rate, contiguous, and the last one at the end of the stream keeps
// whole 8-sample blocks only.
#include <gtest/gtest.h>

#include "tests/krgst/audioParseHarness.h"

namespace kestrel {
namespace {

using test::Bytes;
using test::CAudioParseHarness;
using test::SAudioFrame;

struct SBitRateCase {
    const char* caps;
    int defaultBitRate;
    int bitRate;  // the one used; 0: refused
    const char* error;
};

class KrG726ParseBitRate : public ::testing::TestWithParam<SBitRateCase> {};

TEST_P(KrG726ParseBitRate, ComesFromTheCapsElseFromTheDefault) {
    const SBitRateCase c = GetParam();
    CAudioParseHarness parse("kr_g726parse", nullptr);
    g_object_set(parse.element(), "default-bitrate", c.defaultBitRate, nullptr);
    gint readBack = -1;
    g_object_get(parse.element(), "default-bitrate", &readBack, nullptr);
    EXPECT_EQ(readBack, c.defaultBitRate);
    gst_harness_set_src_caps_str(parse.get(), c.caps);

    const std::size_t second = c.bitRate > 0 ? static_cast<std::size_t>(c.bitRate / 8) : 4000;
    const GstFlowReturn flow = parse.push(test::CountingBytes(second), 333);
    const std::vector<SAudioFrame> frames = parse.pullAll();
    if (c.bitRate == 0) {
        EXPECT_EQ(flow, GST_FLOW_NOT_NEGOTIATED);
        EXPECT_EQ(parse.firstError(), c.error);
        EXPECT_TRUE(frames.empty());
        return;
    }
    ASSERT_EQ(flow, GST_FLOW_OK);
    EXPECT_EQ(parse.firstError(), "");
    // A second of audio: 50 frames of 20 ms.
    ASSERT_EQ(frames.size(), 50u);
    EXPECT_EQ(frames[0].bytes.size(), static_cast<std::size_t>(c.bitRate / 400));
    test::ExpectContiguous(frames, 0, static_cast<std::uint64_t>(c.bitRate));
    EXPECT_EQ(frames[0].duration, 20 * GST_MSECOND);

    const std::string expected = "audio/x-adpcm, layout=(string)g726, rate=(int)8000, channels=(int)1, bitrate=(int)" +
                                 std::to_string(c.bitRate) + ", block_align=(int)" + std::to_string(c.bitRate / 8000);
    GstCaps* want = gst_caps_from_string(expected.c_str());
    GstCaps* got = gst_caps_from_string(parse.outputCaps().c_str());
    EXPECT_TRUE(got && gst_caps_is_equal(got, want)) << parse.outputCaps();
    gst_caps_unref(want);
    if (got)
        gst_caps_unref(got);
}

const char* const kWithout = "audio/x-adpcm, layout=(string)g726, rate=(int)8000, channels=(int)1";

INSTANTIATE_TEST_SUITE_P(
    Cases, KrG726ParseBitRate,
    ::testing::Values(
        // What the depayloader gives: the caps' bit rate wins over the default.
        SBitRateCase{"audio/x-adpcm, layout=(string)g726, rate=(int)8000, channels=(int)1, bitrate=(int)24000, "
                     "block_align=(int)3",
                     40000, 24000, ""},
        SBitRateCase{"audio/x-adpcm, layout=(string)g726, bitrate=(int)40000", 0, 40000, ""},
        SBitRateCase{kWithout, 16000, 16000, ""},
        SBitRateCase{kWithout, 32000, 32000, ""},
        // No bit rate anywhere: the controller's stand-in for a missing
        // stored bit rate is 0, and its fallback "64" becomes 64000.
        SBitRateCase{kWithout, 0, 0, "G.726 audio without a bit rate"},
        SBitRateCase{kWithout, 64000, 0, "G.726 audio without a bit rate"},
        SBitRateCase{kWithout, 7, 0, "G.726 audio without a bit rate"},
        SBitRateCase{"audio/x-adpcm, layout=(string)g726, bitrate=(int)0", 32000, 0,
                     "G.726 audio with a bit rate G.726 does not have"},
        SBitRateCase{"audio/x-adpcm, layout=(string)g726, bitrate=(int)64000", 32000, 0,
                     "G.726 audio with a bit rate G.726 does not have"},
        SBitRateCase{"audio/x-adpcm, layout=(string)g726, rate=(int)16000, bitrate=(int)32000", 0, 0,
                     "G.726 audio other than 8000 Hz and one channel"}));

TEST(KrG726Parse, FramesWhatTheDepayloaderGivesAtItsBitRate) {
    for (int bitRate : {16000, 24000, 32000, 40000}) {
        SCOPED_TRACE(bitRate);
        std::string caps;
        // 1.5 s in packets of 30 ms; the parser's default plays no part.
        const std::vector<SAudioFrame> frames = test::RunPipeline(
            "audiotestsrc num-buffers=50 samplesperbuffer=240 ! audio/x-raw,rate=8000,channels=1 ! avenc_g726 bitrate=" +
                std::to_string(bitRate) +
                " ! rtpg726pay min-ptime=30000000 max-ptime=30000000 ! rtpg726depay ! kr_g726parse "
                "default-bitrate=16000 ! appsink name=out sync=false",
            caps);
        ASSERT_EQ(frames.size(), 75u);
        for (const SAudioFrame& frame : frames)
            EXPECT_EQ(frame.bytes.size(), static_cast<std::size_t>(bitRate / 400));
        test::ExpectContiguous(frames, frames.front().pts, static_cast<std::uint64_t>(bitRate));
        EXPECT_NE(caps.find("bitrate=(int)" + std::to_string(bitRate)), std::string::npos) << caps;
    }
}

TEST(KrG726Parse, TheLastFrameKeepsWholeBlocksAndOddChunksChangeNothing) {
    // 24 kbit/s: 3 bytes a block of 8 samples (1 ms), 60 bytes a frame.
    for (std::size_t chunk : {1u, 2u, 59u, 61u, 100u, 4000u}) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk));
        CAudioParseHarness parse("kr_g726parse", "audio/x-adpcm, layout=(string)g726, bitrate=(int)24000");
        const Bytes input = test::CountingBytes(3000 + 7);  // a second, 2 blocks and a byte
        ASSERT_EQ(parse.push(input, chunk, 2 * GST_SECOND, 24000), GST_FLOW_OK);
        parse.endStream();
        const std::vector<SAudioFrame> frames = parse.pullAll();
        ASSERT_EQ(frames.size(), 51u);
        EXPECT_EQ(frames.back().bytes.size(), 6u);
        EXPECT_EQ(frames.back().duration, 2 * GST_MSECOND);
        EXPECT_EQ(test::JoinedBytes(frames), Bytes(input.begin(), input.end() - 1));
        test::ExpectContiguous(frames, 2 * GST_SECOND, 24000);
    }
}

} // namespace
} // namespace kestrel
