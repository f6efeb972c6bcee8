// "kr_jpegparse" on GstHarness: whole images in give the same images out,
// one buffer each, key frames, with size and frame rate in the caps; input
// cut into pieces of any size, with junk between images, gives back exactly
// the images. Images keep upstream times or follow on at the frame rate;
// caps go out before the segment; a flush or a new segment drops an
// unfinished image, and so does the end of the stream, which is an error
// when no image came at all.
#include <gst/check/gstharness.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krgst/krPlugin.h"
#include "tests/krgst/mediaSamples.h"

namespace kestrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fixture for all the parser tests; only the pieces test is parameterised by piece size. Each test
// gets a fresh harness, while the encoded images are shared by the whole suite.
class KrJpegParseTest : public ::testing::TestWithParam<std::size_t> {
protected:
    static void SetUpTestSuite() {
        gst_init(nullptr, nullptr);
        // The parser is reached through the static plug-in, so it must be registered before any
        // harness asks for "kr_jpegparse".
        ASSERT_TRUE(gst::RegisterStaticPlugin());
        // Images are encoded once for the suite and stored in the static member that every test
        // compares its output against.
        images = test::EncodeJpegs(3);
    }
    void SetUp() override {
        // Checked again per test, so every test stops at once when suite set-up did not yield
        // three images.
        ASSERT_EQ(images.size(), 3u);
        harness = gst_harness_new("kr_jpegparse");
        ASSERT_NE(harness, nullptr);
        // The source caps give a frame rate but no size. The caps test expects the parser to add
        // width and height and keep 10/1, and the timing tests rely on 100 ms frames.
        gst_harness_set_src_caps_str(harness, "image/jpeg, framerate=(fraction)10/1");
    }
    void TearDown() override { gst_harness_teardown(harness); }

    // The images with junk before each, as one run of bytes.
    static Bytes junkAndImages() {
        // Placed before every image, the first included, so the parser must skip leading bytes as
        // well as bytes between images.
        const std::string junk = "--boundary\r\nContent-Type: image/jpeg\r\n\r\n";
        Bytes stream;
        for (const Bytes& image : images) {
            stream.insert(stream.end(), junk.begin(), junk.end());
            stream.insert(stream.end(), image.begin(), image.end());
        }
        return stream;
    }
    // Cuts `stream` into `piece`-byte buffers with a shorter last one; 10 bytes in pieces of 4 go
    // as 4, 4 and 2. A failed ASSERT returns only from this helper.
    void pushPieces(const Bytes& stream, std::size_t piece) {
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            const std::size_t size = std::min(piece, stream.size() - at);
            ASSERT_EQ(gst_harness_push(harness, test::WrapBytes(stream.data() + at, size)), GST_FLOW_OK);
        }
    }
    // Only the PTS is set. GST_CLOCK_TIME_NONE stands for a buffer without an upstream time.
    void pushStamped(const Bytes& bytes, GstClockTime pts) {
        GstBuffer* buffer = test::WrapBytes(bytes.data(), bytes.size());
        GST_BUFFER_PTS(buffer) = pts;
        ASSERT_EQ(gst_harness_push(harness, buffer), GST_FLOW_OK);
    }
    // Drains, in order, every event that has reached the harness sink pad so far.
    std::vector<GstEventType> eventTypes() {
        std::vector<GstEventType> types;
        while (GstEvent* event = gst_harness_try_pull_event(harness)) {
            types.push_back(GST_EVENT_TYPE(event));
            gst_event_unref(event);
        }
        return types;
    }

    // Copies the mapped bytes so the buffer can be released; the map result is not checked.
    static Bytes bytesOf(GstBuffer* buffer) {
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_READ);
        Bytes bytes(map.data, map.data + map.size);
        gst_buffer_unmap(buffer, &map);
        return bytes;
    }
    // Drains every buffer out so far. Each one is also checked to be a key frame, that is, without
    // DELTA_UNIT.
    std::vector<Bytes> pullAll() {
        std::vector<Bytes> out;
        while (GstBuffer* buffer = gst_harness_try_pull(harness)) {
            EXPECT_FALSE(GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT));
            out.push_back(bytesOf(buffer));
            gst_buffer_unref(buffer);
        }
        return out;
    }

    static std::vector<Bytes> images;
    GstHarness* harness = nullptr;
};
// Out-of-class definition of the shared images.
std::vector<Bytes> KrJpegParseTest::images;

TEST_F(KrJpegParseTest, WholeImagesPassOneBufferEachWithTheirSizeInTheCaps) {
    for (const Bytes& image : images)
        ASSERT_EQ(gst_harness_push(harness, test::WrapBytes(image.data(), image.size())), GST_FLOW_OK);
    // Same count, same order, byte for byte: the parser neither merges nor splits whole images.
    EXPECT_EQ(pullAll(), images);

    // The caps the parser sent downstream, as seen on the harness sink pad.
    GstCaps* caps = gst_pad_get_current_caps(harness->sinkpad);
    ASSERT_NE(caps, nullptr);
    // Width and height must match the images test::EncodeJpegs makes. parsed=true is expected to
    // be added, and the frame rate carried over from the source caps.
    GstCaps* expected = gst_caps_from_string(
        "image/jpeg, parsed=(boolean)true, width=(int)320, height=(int)240, framerate=(fraction)10/1");
    EXPECT_TRUE(gst_caps_is_equal(caps, expected)) << gst_caps_to_string(caps);
    gst_caps_unref(expected);
    gst_caps_unref(caps);
}

// Small pieces such as 1 or 2 bytes split markers across buffers. Large ones put several images
// and their junk into one input buffer.
TEST_P(KrJpegParseTest, PiecesOfAnySizeWithJunkBetweenGiveBackTheImages) {
    pushPieces(junkAndImages(), GetParam());
    EXPECT_EQ(pullAll(), images);
}

TEST_F(KrJpegParseTest, ImagesKeepUpstreamTimesOrFollowOnAtTheFrameRate) {
    // One frame at the 10/1 rate of the source caps.
    constexpr GstClockTime kFrame = GST_SECOND / 10;
    // Upstream times, one per image; the second image arrives in two
    // buffers, the time on the first.
    pushStamped(images[0], GST_SECOND);
    const Bytes& second = images[1];
    // The second image starts in a buffer stamped 1.1 s and ends in one with no time, so the image
    // takes the time of the buffer it began in.
    pushStamped(Bytes(second.begin(), second.begin() + 100), GST_SECOND + kFrame);
    pushStamped(Bytes(second.begin() + 100, second.end()), GST_CLOCK_TIME_NONE);
    // No upstream time: one frame after the last image.
    pushStamped(images[2], GST_CLOCK_TIME_NONE);
    // DTS equals PTS, and each duration is one frame.
    const std::vector<GstClockTime> expected = {GST_SECOND, GST_SECOND + kFrame, GST_SECOND + 2 * kFrame};
    for (GstClockTime pts : expected) {
        GstBuffer* buffer = gst_harness_try_pull(harness);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(GST_BUFFER_PTS(buffer), pts);
        EXPECT_EQ(GST_BUFFER_DTS(buffer), pts);
        EXPECT_EQ(GST_BUFFER_DURATION(buffer), kFrame);
        gst_buffer_unref(buffer);
    }
}

TEST_F(KrJpegParseTest, WithoutUpstreamTimesImagesStartAtTheSegment) {
    // No buffer carries a time, so the times count on from the harness's default segment start of
    // 0: 0, 100 ms and 200 ms.
    pushPieces(junkAndImages(), 7);
    for (GstClockTime pts : {GstClockTime(0), GstClockTime(GST_SECOND / 10), GstClockTime(2 * GST_SECOND / 10)}) {
        GstBuffer* buffer = gst_harness_try_pull(harness);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(GST_BUFFER_PTS(buffer), pts);
        gst_buffer_unref(buffer);
    }
}

TEST_F(KrJpegParseTest, CapsGoOutBeforeTheSegment) {
    pushPieces(images[0], 1000);
    // Caps must be sent before the segment, which means the parser holds the segment until it
    // knows the image size.
    EXPECT_EQ(eventTypes(), (std::vector<GstEventType>{GST_EVENT_STREAM_START, GST_EVENT_CAPS, GST_EVENT_SEGMENT}));
}

// Both rounds run on one harness; the first round's pullAll leaves nothing behind for the second.
TEST_F(KrJpegParseTest, FlushOrNewSegmentDropsAnUnfinishedImage) {
    const Bytes& image = images[0];
    // The first half of an image: a start that is never finished.
    const Bytes half(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(image.size() / 2));
    for (const char* cut : {"flush", "segment"}) {
        // If the half image survived the cut, it would merge with the whole image that follows,
        // and the output would differ from {image}.
        pushPieces(half, 100);
        if (std::string(cut) == "flush") {
            ASSERT_TRUE(gst_harness_push_event(harness, gst_event_new_flush_start()));
            // flush_stop(TRUE) also resets running time; the segment below is pushed in both
            // rounds.
            ASSERT_TRUE(gst_harness_push_event(harness, gst_event_new_flush_stop(TRUE)));
        }
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        ASSERT_TRUE(gst_harness_push_event(harness, gst_event_new_segment(&segment)));
        pushPieces(image, 100);
        EXPECT_EQ(pullAll(), std::vector<Bytes>{image}) << cut;
    }
}

// A harness element has no bus of its own, so one is attached to catch error messages.
TEST_F(KrJpegParseTest, EndOfStreamDropsAnUnfinishedImageAndWithoutAnyImageIsAnError) {
    GstBus* bus = gst_bus_new();
    gst_element_set_bus(harness->element, bus);
    const Bytes& image = images[0];
    pushPieces(image, 1000);
    // The first 100 bytes of the image again, left unfinished at EOS. They are dropped without an
    // error because one whole image came earlier.
    pushPieces(Bytes(image.begin(), image.begin() + 100), 1000);
    ASSERT_TRUE(gst_harness_push_event(harness, gst_event_new_eos()));
    EXPECT_EQ(pullAll(), std::vector<Bytes>{image});
    EXPECT_EQ(gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR), nullptr);

    // A second harness that sees only junk and then EOS, which must post the no-frames error on
    // the same bus.
    GstHarness* junkOnly = gst_harness_new("kr_jpegparse");
    gst_element_set_bus(junkOnly->element, bus);
    gst_harness_set_src_caps_str(junkOnly, "image/jpeg");
    const std::string junk = "no image here";
    ASSERT_EQ(gst_harness_push(junkOnly, test::WrapBytes(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size())),
              GST_FLOW_OK);
    ASSERT_TRUE(gst_harness_push_event(junkOnly, gst_event_new_eos()));
    GstMessage* error = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    ASSERT_NE(error, nullptr);
    GError* gerror = nullptr;
    gst_message_parse_error(error, &gerror, nullptr);
    EXPECT_STREQ(gerror->message, "No valid frames found before end of stream");
    g_error_free(gerror);
    gst_message_unref(error);
    gst_harness_teardown(junkOnly);
    // Detached before the bus is released, since the harness element outlives this point until
    // TearDown.
    gst_element_set_bus(harness->element, nullptr);
    gst_object_unref(bus);
}

// Six piece sizes, from single bytes up to one mebibyte.
INSTANTIATE_TEST_SUITE_P(PieceSizes, KrJpegParseTest, ::testing::Values(1, 2, 7, 1000, 4096, 1 << 20));

} // namespace
} // namespace kestrel
