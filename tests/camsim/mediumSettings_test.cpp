// What a medium encodes is read from the encoder's state: the entry of its
// camera stream, that stream's rates, and the generation every accepted
// write starts.
#include "tools/camsim/mediumSettings.h"

#include <gtest/gtest.h>

#include <set>

#include "tools/camsim/loopbackAddress.h"

namespace kestrel {
namespace camsim {
namespace {

// Each case reads one route: the camera stream number picks an entry of the encode list (stream 1
// is its first entry), and a codec given in the route replaces the entry's codec while size and
// rates stay as they are; fields the test never sets are expected at the values a fresh
// CEncoderState starts with.
TEST(MediumSettingsTest, ComeFromTheEntryAndRatesOfTheCameraStream) {
    CEncoderState encoder;
    // A comma-separated list of size/codec entries, one per camera stream.
    ASSERT_EQ(encoder.set("image.encode.profile1.encode", "640x360/h264,352x240/mjpeg"), ESetResult::Ok);
    ASSERT_EQ(encoder.set("image.encode.profile1.stream1.h264_cbr_bitrate", "512"), ESetResult::Ok);
    ASSERT_EQ(encoder.set("image.encode.profile1.stream1.h264_gop", "20"), ESetResult::Ok);
    ASSERT_EQ(encoder.set("image.encode.profile1.stream2.mjpg_quality_level", "high"), ESetResult::Ok);
    ASSERT_EQ(encoder.set("image.encode.profile1.stream2.frame_rate", "10"), ESetResult::Ok);

    struct SCase {
        SMediumRoute route;
        std::optional<SMediumSettings> expected;
    };
    const SCase cases[] = {
        {{1, std::nullopt}, SMediumSettings{EMediumCodec::H264, 640, 360, 30, 512, 20, 60}},
        {{2, std::nullopt}, SMediumSettings{EMediumCodec::Mjpeg, 352, 240, 10, 2048, 15, 90}},
        {{1, EMediumCodec::Mpeg4}, SMediumSettings{EMediumCodec::Mpeg4, 640, 360, 30, 512, 20, 60}},
        {{3, std::nullopt}, std::nullopt},
        {{0, std::nullopt}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto settings = mediumSettingsOf(encoder, c.route);
        // Presence is compared first, so a case that should have nothing fails here with its
        // stream number instead of dereferencing an empty optional below.
        ASSERT_EQ(settings.has_value(), c.expected.has_value()) << c.route.cameraStream;
        if (settings) {
            // describe() prints both sides in readable form when they differ.
            EXPECT_EQ(*settings, *c.expected) << settings->describe() << " != " << c.expected->describe();
        }
    }

    // A profile carrying one stream has no stream 2.
    ASSERT_EQ(encoder.set("image.encode.profile1.encode", "320x240/h264"), ESetResult::Ok);
    // The settings follow the rewritten list, so they are read from the encoder's state on each
    // call.
    EXPECT_FALSE(mediumSettingsOf(encoder, SMediumRoute{2, std::nullopt}));
}

TEST(MediumSettingsTest, EveryAcceptedEncoderWriteStartsAGeneration) {
    CEncoderState encoder;
    unsigned start = encoder.generation();
    EXPECT_EQ(encoder.set("image.encode.profile1.stream1.frame_rate", "10"), ESetResult::Ok);
    EXPECT_EQ(encoder.generation(), start + 1);
    // Writing the same value again still starts a generation: the counter follows accepted writes,
    // not changes.
    EXPECT_EQ(encoder.set("image.encode.profile1.stream1.frame_rate", "10"), ESetResult::Ok);
    EXPECT_EQ(encoder.generation(), start + 2);
    // A rejected write leaves the generation alone, here an out-of-range rate and a codec the
    // encode list does not accept, though a route may still ask for that codec.
    EXPECT_EQ(encoder.set("image.encode.profile1.stream1.frame_rate", "99"), ESetResult::Invalid);
    EXPECT_EQ(encoder.set("image.encode.profile1.encode", "320x240/mpeg4"), ESetResult::Invalid);
    EXPECT_EQ(encoder.generation(), start + 2);
    // PAL caps frame rates at 25: stream 1's 30 drops and restarts the
    // encoder; a second switch to PAL changes nothing.
    ASSERT_EQ(encoder.set("image.encode.profile1.stream1.frame_rate", "30"), ESetResult::Ok);
    unsigned before = encoder.generation();
    encoder.setMaxFrameRate(CEncoderState::kPalMaxFrameRate);
    EXPECT_EQ(encoder.generation(), before + 1);
    encoder.setMaxFrameRate(CEncoderState::kPalMaxFrameRate);
    EXPECT_EQ(encoder.generation(), before + 1);
}

TEST(LoopbackAddressTest, HandsOutDistinctAddressesPerProcessAndCall) {
    std::set<std::string> seen;
    for (unsigned pid : {1u, 2u, 4194303u, 258063u, 258064u}) {
        for (unsigned index = 0; index < 64; ++index) {
            std::string address = loopbackAddressFor(pid, index);
            unsigned a = 0, b = 0, c = 0, d = 0;
            char tail = 0;
            // The trailing %c catches any text after the fourth number, so only a bare dotted
            // address returns exactly 4.
            ASSERT_EQ(std::sscanf(address.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail), 4) << address;
            EXPECT_EQ(a, 127u) << address;
            EXPECT_TRUE(b >= 1 && b <= 254 && c <= 255 && d >= 1 && d <= 254) << address;
            seen.insert(address);
        }
    }
    // pid 258064 wraps onto pid 0's block, which no other pid here uses.
    EXPECT_EQ(seen.size(), 5u * 64u);
    // Two calls in a row must hand out different addresses.
    EXPECT_NE(nextLoopbackAddress(), nextLoopbackAddress());
}

} // namespace
} // namespace camsim
} // namespace kestrel
