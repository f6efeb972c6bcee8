// RTP times and sequence numbers of a medium as packets arrive: wrap-around
// of both, lost packets, and a packet from before the first.
#include <gtest/gtest.h>

#include <vector>

#include "krgst/rtpTimeline.h"

namespace kestrel {
namespace {

// One packet fed to the timeline, with the pts and discontinuity flag that next() must return for
// it.
struct SPacket {
    guint16 sequence;
    guint32 rtpTime;
    GstClockTime expectedPts;
    bool expectedDiscont;
};

// A named run of packets and the loss count lostPackets() must report once all of them are in.
struct SCase {
    const char* name;
    std::vector<SPacket> packets;
    guint64 expectedLost;
};

// Running time handed in with the first packet. Each expected pts is this value plus the packet's
// RTP ticks past the first at 90 kHz; for example, 18000 - 9000 = 9000 ticks, which is 100 ms.
constexpr GstClockTime kBase = 7 * GST_SECOND;
constexpr GstClockTime kMs = GST_MSECOND;

// Only the first packet of a run and a packet after a sequence gap are discontinuous. In the gap
// case, 65534 followed by 1 skips 65535 and 0, so two packets are lost. A late packet with an
// earlier RTP time still gets the base rather than an earlier pts.
TEST(RtpTimelineTest, PacketsGetCameraTimeAndLossesAreFlagged) {
    const std::vector<SCase> cases = {
        {"steady 90 kHz frames",
         {{100, 9000, kBase, true}, {101, 9000, kBase, false}, {102, 18000, kBase + 100 * kMs, false}},
         0},
        {"timestamp wraps",
         {{1, 0xFFFFFF00u, kBase, true}, {2, 0xFFFFFF00u + 9000u, kBase + 100 * kMs, false},
          {3, 0xFFFFFF00u + 18000u, kBase + 200 * kMs, false}},
         0},
        {"sequence wraps without loss",
         {{65534, 0, kBase, true}, {65535, 9000, kBase + 100 * kMs, false}, {0, 18000, kBase + 200 * kMs, false}},
         0},
        {"gap across the sequence wrap",
         {{65534, 0, kBase, true}, {1, 27000, kBase + 300 * kMs, true}, {2, 36000, kBase + 400 * kMs, false}},
         2},
        {"late packet from before the first",
         {{10, 90000, kBase, true}, {9, 81000, kBase, false}, {11, 99000, kBase + 100 * kMs, false}},
         0},
    };
    for (const SCase& test : cases) {
        // A fresh timeline for each run, counting 90000 ticks per second.
        gst::CRtpTimeline timeline(90000);
        for (std::size_t i = 0; i < test.packets.size(); ++i) {
            const SPacket& packet = test.packets[i];
            // The base only counts for the first packet.
            const auto time = timeline.next(packet.sequence, packet.rtpTime, kBase + i * GST_SECOND);
            EXPECT_EQ(time.pts, packet.expectedPts) << test.name << ", packet " << i;
            EXPECT_EQ(time.discont, packet.expectedDiscont) << test.name << ", packet " << i;
        }
        EXPECT_EQ(timeline.lostPackets(), test.expectedLost) << test.name;
    }
}

// At 8000 Hz, 160 ticks past the first packet are 160 / 8000 s, which is 20 ms from a base of 0.
TEST(RtpTimelineTest, AnAudioClockScalesItsOwnTicks) {
    gst::CRtpTimeline timeline(8000);
    timeline.next(1, 4000, 0);
    EXPECT_EQ(timeline.next(2, 4160, 0).pts, 20 * kMs);
}

} // namespace
} // namespace kestrel
