// CRtpTimeline (see rtpTimeline.h).
#include "krgst/rtpTimeline.h"

namespace kestrel {
namespace gst {

namespace {

constexpr guint kDefaultClockRate = 90000;
// The first unwrapped time sits one wrap above zero, so a packet from just
// before the first one still unwraps to a positive number.
constexpr guint64 kFirstWrap = G_GUINT64_CONSTANT(1) << 32;

} // namespace

CRtpTimeline::CRtpTimeline(guint clockRate) : m_clockRate(clockRate ? clockRate : kDefaultClockRate) {}

CRtpTimeline::SPacketTime CRtpTimeline::next(guint16 sequence, guint32 rtpTime, GstClockTime base) {
    if (!m_started) {
        m_started = true;
        m_lastSequence = sequence;
        m_extended = m_first = kFirstWrap + rtpTime;
        m_base = base;
        return {base, true};
    }
    // The signed distance to the last time: a step forward across 2^32 is
    // a small positive one.
    const gint32 step = static_cast<gint32>(rtpTime - static_cast<guint32>(m_extended));
    m_extended += step;
    const guint16 expected = static_cast<guint16>(m_lastSequence + 1);
    const guint16 skipped = static_cast<guint16>(sequence - expected);
    // A packet from behind (skipped wraps to a large number) is no loss.
    const bool lost = skipped != 0 && skipped < 0x8000;
    if (lost)
        m_lost += skipped;
    if (skipped < 0x8000)
        m_lastSequence = sequence;
    if (m_extended < m_first)
        return {m_base, lost};
    return {m_base + gst_util_uint64_scale_int(m_extended - m_first, GST_SECOND, static_cast<gint>(m_clockRate)),
            lost};
}

} // namespace gst
} // namespace kestrel
