// "kr_g711parse" on GstHarness: input in chunks of any size comes out as
// the same bytes in 20 ms frames (160 bytes at 8000 Hz, one channel), the
// last one shorter at the end of the stream, with contiguous times and
// durations from the byte counts; upstream times place the stream and
// resync it when they jump, but jitter does not break the frames' run. The
// caps keep the law and carry rate and channels.
#include <gtest/gtest.h>

#include "tests/krgst/audioParseHarness.h"

namespace kestrel {
namespace {

using test::Bytes;
using test::CAudioParseHarness;
using test::SAudioFrame;

constexpr std::uint64_t kBitRate = 64000;  // 8000 Hz, one channel
constexpr std::size_t kFrameBytes = 160;
constexpr GstClockTime kFrame = 20 * GST_MSECOND;
constexpr const char* kMuLawCaps = "audio/x-mulaw, rate=(int)8000, channels=(int)1";

struct SChunking {
    std::size_t chunk;
    bool stamped;  // each chunk carries its upstream time
};

class KrG711ParseChunks : public ::testing::TestWithParam<SChunking> {};

TEST_P(KrG711ParseChunks, ComeOutAsContiguousTwentyMillisecondFrames) {
    const SChunking chunking = GetParam();
    CAudioParseHarness parse("kr_g711parse", kMuLawCaps);
    // One second and a bit: 50 whole frames and a 6.25 ms tail.
    const Bytes input = test::CountingBytes(8000 + 50);
    const GstClockTime start = chunking.stamped ? 3 * GST_SECOND : GST_CLOCK_TIME_NONE;
    ASSERT_EQ(parse.push(input, chunking.chunk, start, kBitRate), GST_FLOW_OK);
    parse.endStream();

    const std::vector<SAudioFrame> frames = parse.pullAll();
    ASSERT_EQ(frames.size(), 51u);
    EXPECT_EQ(test::JoinedBytes(frames), input);
    for (std::size_t i = 0; i + 1 < frames.size(); ++i)
        EXPECT_EQ(frames[i].bytes.size(), kFrameBytes) << "frame " << i;
    EXPECT_EQ(frames.back().bytes.size(), 50u);
    EXPECT_EQ(frames.back().duration, 6250 * GST_USECOND);
    // Without upstream times the stream starts at the segment's start.
    test::ExpectContiguous(frames, chunking.stamped ? start : 0, kBitRate);
    EXPECT_TRUE(frames.front().discont);
    for (std::size_t i = 1; i < frames.size(); ++i)
        EXPECT_FALSE(frames[i].discont) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(Sizes, KrG711ParseChunks,
                         ::testing::Values(SChunking{1, true}, SChunking{7, true}, SChunking{159, true},
                                           SChunking{160, true}, SChunking{161, true}, SChunking{240, true},
                                           SChunking{1000, true}, SChunking{8050, true}, SChunking{7, false},
                                           SChunking{240, false}));

TEST(KrG711Parse, UpstreamJitterKeepsTheRunAndAJumpResyncs) {
    CAudioParseHarness parse("kr_g711parse", kMuLawCaps);
    const Bytes packet = test::CountingBytes(240);  // 30 ms
    const GstClockTime kPacket = 30 * GST_MSECOND;
    // Packets 10 ms late and early: taken as jitter.
    ASSERT_EQ(parse.pushStamped(packet, GST_SECOND), GST_FLOW_OK);
    ASSERT_EQ(parse.pushStamped(packet, GST_SECOND + kPacket + 10 * GST_MSECOND), GST_FLOW_OK);
    ASSERT_EQ(parse.pushStamped(packet, GST_SECOND + 2 * kPacket - 10 * GST_MSECOND), GST_FLOW_OK);
    // Then 200 ms lost: the frames after the gap follow the upstream time.
    const GstClockTime afterGap = GST_SECOND + 3 * kPacket + 200 * GST_MSECOND;
    ASSERT_EQ(parse.pushStamped(packet, afterGap), GST_FLOW_OK);
    ASSERT_EQ(parse.pushStamped(packet, afterGap + kPacket), GST_FLOW_OK);
    parse.endStream();

    const std::vector<SAudioFrame> frames = parse.pullAll();
    ASSERT_EQ(frames.size(), 8u);  // 5 x 240 bytes = 7.5 frames
    const std::vector<SAudioFrame> before(frames.begin(), frames.begin() + 5);
    test::ExpectContiguous(before, GST_SECOND, kBitRate);
    // The sixth frame starts 800 bytes into the stream, 80 bytes (10 ms)
    // into the first packet after the gap.
    EXPECT_EQ(frames[5].pts, afterGap + 10 * GST_MSECOND);
    EXPECT_TRUE(frames[5].discont);
    const std::vector<SAudioFrame> after(frames.begin() + 5, frames.end());
    test::ExpectContiguous(after, frames[5].pts, kBitRate);
    for (std::size_t i = 1; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].discont, i == 5) << "frame " << i;
}

// With a wider "resync-tolerance" (arrival times of multipart parts), 150 ms
// of jitter keeps the run and only a longer silence resyncs.
TEST(KrG711Parse, AWiderResyncToleranceTakesMoreJitter) {
    CAudioParseHarness parse("kr_g711parse", kMuLawCaps);
    g_object_set(parse.element(), "resync-tolerance", static_cast<guint64>(GST_SECOND), nullptr);
    const Bytes part = test::CountingBytes(320);  // 40 ms
    const GstClockTime kPart = 40 * GST_MSECOND;
    ASSERT_EQ(parse.pushStamped(part, GST_SECOND), GST_FLOW_OK);
    ASSERT_EQ(parse.pushStamped(part, GST_SECOND + kPart + 150 * GST_MSECOND), GST_FLOW_OK);
    ASSERT_EQ(parse.pushStamped(part, GST_SECOND + 2 * kPart - 100 * GST_MSECOND), GST_FLOW_OK);
    const GstClockTime afterGap = GST_SECOND + 3 * kPart + 2 * GST_SECOND;
    ASSERT_EQ(parse.pushStamped(part, afterGap), GST_FLOW_OK);
    parse.endStream();

    const std::vector<SAudioFrame> frames = parse.pullAll();
    ASSERT_EQ(frames.size(), 8u);
    test::ExpectContiguous(std::vector<SAudioFrame>(frames.begin(), frames.begin() + 6), GST_SECOND, kBitRate);
    EXPECT_EQ(frames[6].pts, afterGap);
    EXPECT_TRUE(frames[6].discont);
}

TEST(KrG711Parse, FramesWhatTheDepayloadersGiveInPacketsOfAnotherSize) {
    // 1.5 s in packets of 30 ms.
    for (const char* law : {"mulaw", "alaw"}) {
        SCOPED_TRACE(law);
        const std::string pay = std::string(law) == "mulaw" ? "rtppcmu" : "rtppcma";
        std::string caps;
        const std::vector<SAudioFrame> frames = test::RunPipeline(
            "audiotestsrc num-buffers=50 samplesperbuffer=240 ! audio/x-raw,rate=8000,channels=1 ! " +
                std::string(law) + "enc ! " + pay + "pay min-ptime=30000000 max-ptime=30000000 ! " + pay +
                "depay ! kr_g711parse ! appsink name=out sync=false",
            caps);
        ASSERT_EQ(frames.size(), 75u);
        for (const SAudioFrame& frame : frames)
            EXPECT_EQ(frame.bytes.size(), kFrameBytes);
        test::ExpectContiguous(frames, frames.front().pts, kBitRate);
        EXPECT_EQ(caps, "audio/x-" + std::string(law) + ", rate=(int)8000, channels=(int)1");
    }
}

TEST(KrG711Parse, CapsKeepTheLawAndCarryRateAndChannels) {
    struct SCase {
        const char* input;
        const char* output;
        std::size_t frameBytes;
    };
    const SCase cases[] = {
        {"audio/x-mulaw", "audio/x-mulaw, rate=(int)8000, channels=(int)1", 160},
        {"audio/x-alaw, rate=(int)8000, channels=(int)1", "audio/x-alaw, rate=(int)8000, channels=(int)1", 160},
        {"audio/x-alaw, rate=(int)16000, channels=(int)2", "audio/x-alaw, rate=(int)16000, channels=(int)2", 640},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.input);
        CAudioParseHarness parse("kr_g711parse", c.input);
        ASSERT_EQ(parse.push(test::CountingBytes(2 * c.frameBytes), 100), GST_FLOW_OK);
        const std::vector<SAudioFrame> frames = parse.pullAll();
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].bytes.size(), c.frameBytes);
        EXPECT_EQ(frames[0].duration, kFrame);
        GstCaps* expected = gst_caps_from_string(c.output);
        GstCaps* actual = gst_caps_from_string(parse.outputCaps().c_str());
        EXPECT_TRUE(actual && gst_caps_is_equal(actual, expected)) << parse.outputCaps();
        gst_caps_unref(expected);
        if (actual)
            gst_caps_unref(actual);
    }
}

TEST(KrG711Parse, ANewSegmentStartsTheTimesOverAndAGapMovesThemOn) {
    CAudioParseHarness parse("kr_g711parse", kMuLawCaps);
    ASSERT_EQ(parse.push(test::CountingBytes(160), 160), GST_FLOW_OK);
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    segment.start = segment.time = 5 * GST_SECOND;
    ASSERT_TRUE(gst_harness_push_event(parse.get(), gst_event_new_segment(&segment)));
    ASSERT_EQ(parse.push(test::CountingBytes(160), 160), GST_FLOW_OK);
    // A gap of a second, then more data without times.
    ASSERT_TRUE(gst_harness_push_event(parse.get(), gst_event_new_gap(5 * GST_SECOND + kFrame, GST_SECOND)));
    ASSERT_EQ(parse.push(test::CountingBytes(160), 160), GST_FLOW_OK);

    const std::vector<SAudioFrame> frames = parse.pullAll();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].pts, 0u);
    EXPECT_EQ(frames[1].pts, 5 * GST_SECOND);
    EXPECT_EQ(frames[2].pts, 6 * GST_SECOND + kFrame);
}

TEST(KrG711Parse, DataWithoutCapsIsRefused) {
    CAudioParseHarness parse("kr_g711parse", nullptr);
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    ASSERT_TRUE(gst_harness_push_event(parse.get(), gst_event_new_stream_start("audio")));
    ASSERT_TRUE(gst_harness_push_event(parse.get(), gst_event_new_segment(&segment)));
    EXPECT_EQ(parse.push(test::CountingBytes(400), 400), GST_FLOW_NOT_NEGOTIATED);
    EXPECT_EQ(parse.firstError(), "audio without caps");
    EXPECT_TRUE(parse.pullAll().empty());
}

} // namespace
} // namespace kestrel
