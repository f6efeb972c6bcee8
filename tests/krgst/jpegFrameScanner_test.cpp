// JPEG framing on real encoder output: every truncation waits for more,
// bytes before an image are skipped, damage resynchronises on the next image
// and a run that never ends is dropped. A scanner that resumes on a growing
// run gives what a fresh scan of the same bytes gives, in pieces of any size.
#include "krgst/jpegFrameScanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/krgst/mediaSamples.h"

namespace kestrel {
namespace {

using gst::CJpegFrameScanner;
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

// Feeds `stream` to one resuming scanner in pieces of `piece` bytes, dropping
// what each Skip or Frame covers as a parser does, and checks every result
// against a fresh scan of the same run. Returns the images found.
std::vector<Bytes> scanInPieces(const Bytes& stream, std::size_t piece) {
    CJpegFrameScanner scanner;
    std::vector<Bytes> frames;
    std::size_t head = 0;
    for (std::size_t received = 0; received < stream.size();) {
        received = std::min(stream.size(), received + piece);
        for (;;) {
            const SJpegScan resumed = scanner.scan(stream.data() + head, received - head);
            const SJpegScan fresh = ScanJpegFrame(stream.data() + head, received - head);
            EXPECT_EQ(resumed.result, fresh.result) << "at " << received;
            EXPECT_EQ(resumed.size, fresh.size) << "at " << received;
            EXPECT_EQ(resumed.width, fresh.width) << "at " << received;
            if (resumed.result == SJpegScan::NeedMore || resumed.result != fresh.result)
                break;
            if (resumed.result == SJpegScan::Frame)
                frames.emplace_back(stream.begin() + head, stream.begin() + head + resumed.size);
            head += resumed.size;
        }
    }
    return frames;
}

TEST_F(JpegFrameScannerTest, ResumedScansMatchFreshScansInPiecesOfAnySize) {
    const std::string junk = "--boundary\r\nContent-Type: image/jpeg\r\n\r\n";
    const Bytes damaged = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01};
    Bytes stream(junk.begin(), junk.end());
    stream = join(join(join(stream, images[0]), damaged), join(Bytes{0xFF, 0xFF}, images[1]));
    for (std::size_t piece : {1u, 2u, 3u, 100u, 1400u}) {
        const std::vector<Bytes> frames = scanInPieces(stream, piece);
        EXPECT_EQ(frames, images) << "pieces of " << piece;
    }
}

TEST_F(JpegFrameScannerTest, ShorterOrResetRunStartsOver) {
    // The caller dropped an unfinished image without a result; the next run,
    // junk before an image, is scanned from its first byte.
    const Bytes& first = images[0];
    const Bytes next = join(Bytes{'x', 'y', 'z'}, images[1]);
    CJpegFrameScanner scanner;
    ASSERT_EQ(scanner.scan(first.data(), first.size() - 1).result, SJpegScan::NeedMore);
    const SJpegScan shorter = scanner.scan(next.data(), 50);
    EXPECT_EQ(shorter.result, SJpegScan::Skip);
    EXPECT_EQ(shorter.size, 3u);
    // reset() does the same for a run that is not shorter.
    ASSERT_EQ(scanner.scan(first.data(), first.size() - 1).result, SJpegScan::NeedMore);
    scanner.reset();
    const SJpegScan longer = scanner.scan(next.data(), next.size());
    EXPECT_EQ(longer.result, SJpegScan::Skip);
    EXPECT_EQ(longer.size, 3u);
}

} // namespace
} // namespace kestrel
