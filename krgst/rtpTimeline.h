// CRtpTimeline: the running times of one RTP medium's packets, from their
// 32-bit RTP timestamps unwrapped into 64 bits, so the times keep counting
// the camera's own clock across a wrap-around; and the gaps in their 16-bit
// sequence numbers. Used by the RTSP client source on its streaming thread;
// not thread-safe.
#pragma once

#include <gst/gst.h>

namespace kestrel {
namespace gst {

class CRtpTimeline {
public:
    struct SPacketTime {
        GstClockTime pts;  // running time of the packet
        bool discont;      // first packet, or packets were lost before it
    };

    // `clockRate`: the medium's RTP clock (Hz, 0 is taken as 90000).
    explicit CRtpTimeline(guint clockRate);

    // The time of the next packet: `base` (the running time at which the
    // first packet arrived) plus the camera time since the first packet.
    // A packet older than the first (sent earlier, arrived later) gets
    // `base`, never a time before it.
    SPacketTime next(guint16 sequence, guint32 rtpTime, GstClockTime base);

    guint64 lostPackets() const { return m_lost; }

private:
    guint m_clockRate;
    bool m_started = false;
    guint16 m_lastSequence = 0;
    guint64 m_extended = 0;  // last RTP time, unwrapped
    guint64 m_first = 0;     // first RTP time, unwrapped
    GstClockTime m_base = 0;
    guint64 m_lost = 0;
};

} // namespace gst
} // namespace kestrel
