// CAudioFrameTimeline (see audioFrameTimeline.h).
#include "krgst/audioFrameTimeline.h"

namespace kestrel {
namespace gst {

namespace {

constexpr std::uint64_t kBitsPerByte = 8;

// Absolute difference of two unsigned clock times, taken by subtracting the smaller from the
// larger so the result never wraps.
GstClockTime distance(GstClockTime a, GstClockTime b) {
    return a > b ? a - b : b - a;
}

} // namespace

void CAudioFrameTimeline::setBitRate(std::uint64_t bitsPerSecond) {
    // A rate of 0 is ignored, so durationOf keeps its old divisor; setting the same rate again
    // leaves the origin where it is.
    if (bitsPerSecond == 0 || bitsPerSecond == m_bitRate)
        return;
    // The bytes since the origin were at the old rate: move the origin to
    // the next frame's time first.
    if (GST_CLOCK_TIME_IS_VALID(m_origin) && m_bitRate > 0) {
        // At 64000 bit/s with 800 bytes since the origin, the origin moves on by 800 × 8 s / 64000
        // = 100 ms, and later bytes are counted at the new rate from there.
        m_origin += durationOf(m_bytesSinceOrigin);
        m_bytesSinceOrigin = 0;
    }
    m_bitRate = bitsPerSecond;
}

GstClockTime CAudioFrameTimeline::durationOf(std::uint64_t bytes) const {
    if (m_bitRate == 0)
        return GST_CLOCK_TIME_NONE;
    // gst_util_uint64_scale multiplies and divides without overflowing 64 bits; 160 bytes at 64000
    // bit/s gives 160 × 8 s / 64000 = 20 ms.
    return gst_util_uint64_scale(bytes, kBitsPerByte * GST_SECOND, m_bitRate);
}

void CAudioFrameTimeline::restart(GstClockTime start) {
    m_start = GST_CLOCK_TIME_IS_VALID(start) ? start : 0;
    m_stamps.clear();
    m_received = 0;
    m_taken = 0;
    m_origin = GST_CLOCK_TIME_NONE;
    m_bytesSinceOrigin = 0;
}

void CAudioFrameTimeline::received(std::uint64_t size, GstClockTime pts) {
    // Buffers without a time, or empty ones, add no stamp but still advance m_received, so later
    // stamps keep their true byte offsets.
    if (GST_CLOCK_TIME_IS_VALID(pts) && size > 0)
        m_stamps.push_back(SStamp{m_received, pts});
    m_received += size;
}

GstClockTime CAudioFrameTimeline::upstreamTimeOfNextByte() {
    // Only the last stamp at or before the next byte counts; older ones
    // are done with.
    while (m_stamps.size() > 1 && m_stamps[1].startByte <= m_taken)
        m_stamps.pop_front();
    // None when the next byte came before the first timed buffer.
    if (m_stamps.empty() || m_stamps.front().startByte > m_taken)
        return GST_CLOCK_TIME_NONE;
    const SStamp& stamp = m_stamps.front();
    // With a stamp at byte 1000 and 2 s, m_taken 1160 and 64000 bit/s, this gives 2 s + 20 ms.
    return stamp.pts + durationOf(m_taken - stamp.startByte);
}

SAudioFrameTime CAudioFrameTimeline::takeFrame(std::uint64_t size) {
    SAudioFrameTime frame;
    const GstClockTime upstream = upstreamTimeOfNextByte();
    if (!GST_CLOCK_TIME_IS_VALID(m_origin)) {
        m_origin = GST_CLOCK_TIME_IS_VALID(upstream) ? upstream : m_start;
        m_bytesSinceOrigin = 0;
        frame.discont = true;
    }
    const GstClockTime followOn = m_origin + durationOf(m_bytesSinceOrigin);
    // With the default 40 ms tolerance, a follow-on of 1.000 s against an upstream 1.050 s differs
    // by 50 ms, so the frame takes 1.050 s.
    if (GST_CLOCK_TIME_IS_VALID(upstream) && distance(upstream, followOn) > m_resyncTolerance) {
        m_origin = upstream;
        m_bytesSinceOrigin = 0;
        frame.discont = true;
    }
    frame.pts = m_origin + durationOf(m_bytesSinceOrigin);
    m_bytesSinceOrigin += size;
    // The duration is the difference of two scaled positions, so the durations of contiguous
    // frames add up exactly to the span from the origin and rounding never accumulates.
    frame.duration = m_origin + durationOf(m_bytesSinceOrigin) - frame.pts;
    m_taken += size;
    return frame;
}

void CAudioFrameTimeline::drop(std::uint64_t size) {
    // Once the origin is set, dropped bytes count towards the follow-on, so the next frame's time
    // leaves a gap for them; before the first frame they only move the byte count.
    m_taken += size;
    if (GST_CLOCK_TIME_IS_VALID(m_origin))
        m_bytesSinceOrigin += size;
}

} // namespace gst
} // namespace kestrel
