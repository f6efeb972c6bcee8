// "kr_jpegparse" on GstHarness: whole images in give the same images out,
// one buffer each, key frames, with size and frame rate in the caps; input
// cut into pieces of any size, with junk between images, gives back exactly
// the images.
#include <gst/check/gstharness.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krgst/krPlugin.h"
#include "tests/krgst/mediaSamples.h"

namespace kestrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

class KrJpegParseTest : public ::testing::TestWithParam<std::size_t> {
protected:
    static void SetUpTestSuite() {
        gst_init(nullptr, nullptr);
        ASSERT_TRUE(gst::RegisterStaticPlugin());
        images = test::EncodeJpegs(3);
    }
    void SetUp() override {
        ASSERT_EQ(images.size(), 3u);
        harness = gst_harness_new("kr_jpegparse");
        ASSERT_NE(harness, nullptr);
        gst_harness_set_src_caps_str(harness, "image/jpeg, framerate=(fraction)10/1");
    }
    void TearDown() override { gst_harness_teardown(harness); }

    static Bytes bytesOf(GstBuffer* buffer) {
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_READ);
        Bytes bytes(map.data, map.data + map.size);
        gst_buffer_unmap(buffer, &map);
        return bytes;
    }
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
std::vector<Bytes> KrJpegParseTest::images;

TEST_F(KrJpegParseTest, WholeImagesPassOneBufferEachWithTheirSizeInTheCaps) {
    for (const Bytes& image : images)
        ASSERT_EQ(gst_harness_push(harness, test::WrapBytes(image.data(), image.size())), GST_FLOW_OK);
    EXPECT_EQ(pullAll(), images);

    GstCaps* caps = gst_pad_get_current_caps(harness->sinkpad);
    ASSERT_NE(caps, nullptr);
    GstCaps* expected = gst_caps_from_string(
        "image/jpeg, parsed=(boolean)true, width=(int)320, height=(int)240, framerate=(fraction)10/1");
    EXPECT_TRUE(gst_caps_is_equal(caps, expected)) << gst_caps_to_string(caps);
    gst_caps_unref(expected);
    gst_caps_unref(caps);
}

TEST_P(KrJpegParseTest, PiecesOfAnySizeWithJunkBetweenGiveBackTheImages) {
    const std::string junk = "--boundary\r\nContent-Type: image/jpeg\r\n\r\n";
    Bytes stream;
    for (const Bytes& image : images) {
        stream.insert(stream.end(), junk.begin(), junk.end());
        stream.insert(stream.end(), image.begin(), image.end());
    }
    const std::size_t piece = GetParam();
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        const std::size_t size = std::min(piece, stream.size() - at);
        ASSERT_EQ(gst_harness_push(harness, test::WrapBytes(stream.data() + at, size)), GST_FLOW_OK);
    }
    EXPECT_EQ(pullAll(), images);
}

INSTANTIATE_TEST_SUITE_P(PieceSizes, KrJpegParseTest, ::testing::Values(1, 2, 7, 1000, 4096, 1 << 20));

} // namespace
} // namespace kestrel
