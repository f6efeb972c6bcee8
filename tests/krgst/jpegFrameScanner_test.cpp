// JPEG framing on real encoder output: every truncation waits for more,
// bytes before an image are skipped, damage resynchronises on the next image
// and a run that never ends is dropped.
#include "krgst/jpegFrameScanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/krgst/mediaSamples.h"

namespace kestrel {
namespace {

using gst::ScanJpegFrame;
using gst::SJpegScan;
using Bytes = std::vector<std::uint8_t>;

class JpegFrameScannerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gst_init(nullptr, nullptr);
        images = test::EncodeJpegs(2);
    }
    static SJpegScan scan(const Bytes& bytes) { return ScanJpegFrame(bytes.data(), bytes.size()); }
    static Bytes join(const Bytes& a, const Bytes& b) {
        Bytes joined(a);
        joined.insert(joined.end(), b.begin(), b.end());
        return joined;
    }
    static std::vector<Bytes> images;
};
std::vector<Bytes> JpegFrameScannerTest::images;

TEST_F(JpegFrameScannerTest, WholeImageIsOneFrameWithItsSize) {
    ASSERT_EQ(images.size(), 2u);
    const SJpegScan whole = scan(images[0]);
    EXPECT_EQ(whole.result, SJpegScan::Frame);
    EXPECT_EQ(whole.size, images[0].size());
    EXPECT_EQ(whole.width, 320);
    EXPECT_EQ(whole.height, 240);
    // A following image is not part of the first.
    const SJpegScan first = scan(join(images[0], images[1]));
    EXPECT_EQ(first.result, SJpegScan::Frame);
    EXPECT_EQ(first.size, images[0].size());
}

TEST_F(JpegFrameScannerTest, EveryTruncationWaitsForMore) {
    const Bytes& image = images[0];
    for (std::size_t length = 0; length < image.size(); ++length) {
        const SJpegScan cut = ScanJpegFrame(image.data(), length);
        ASSERT_EQ(cut.result, SJpegScan::NeedMore) << "at " << length;
    }
}

TEST_F(JpegFrameScannerTest, BytesBeforeAnImageAreSkipped) {
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"x", 1}, {"garbage", 7}, {std::string("\xFF\x00\xFF", 3), 3}, {std::string("\xFF\xFF", 2), 2}};
    for (const auto& [prefix, skipped] : cases) {
        const SJpegScan result = scan(join(Bytes(prefix.begin(), prefix.end()), images[0]));
        EXPECT_EQ(result.result, SJpegScan::Skip) << prefix;
        EXPECT_EQ(result.size, skipped) << prefix;
    }
    // Nothing that could start an image: all of it goes, but a last 0xFF
    // that may begin one stays.
    EXPECT_EQ(scan(Bytes{'a', 'b', 'c'}).size, 3u);
    EXPECT_EQ(scan(Bytes{'a', 'b', 0xFF}).size, 2u);
}

TEST_F(JpegFrameScannerTest, DamagedImageResynchronisesOnTheNextOne) {
    // A segment length below its own two bytes.
    Bytes badLength = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01};
    // Not a marker where a segment must start.
    Bytes noMarker = {0xFF, 0xD8, 0x12, 0x34};
    // A new image inside the headers of one that never ended.
    Bytes restarted = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00};
    for (const Bytes& damaged : {badLength, noMarker, restarted}) {
        const SJpegScan result = scan(join(damaged, images[1]));
        EXPECT_EQ(result.result, SJpegScan::Skip);
        EXPECT_EQ(result.size, damaged.size());
        const SJpegScan next = ScanJpegFrame(images[1].data(), images[1].size());
        EXPECT_EQ(next.result, SJpegScan::Frame);
    }
}

TEST_F(JpegFrameScannerTest, ImageThatNeverEndsIsDroppedAtTheLimit) {
    // Headers up to the scan, then entropy-coded data without an end.
    const Bytes& image = images[0];
    Bytes endless(image.begin(), image.end() - 2);
    endless.resize(gst::kMaxJpegFrameBytes + 16, 0x55);
    const SJpegScan result = scan(endless);
    EXPECT_EQ(result.result, SJpegScan::Skip);
    EXPECT_GT(result.size, 0u);
}

} // namespace
} // namespace kestrel
