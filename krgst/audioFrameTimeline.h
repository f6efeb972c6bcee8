// Times of the frames a constant-bit-rate audio parser cuts from a byte
// stream. Used by the elements built on KrCbrAudioParse ("kr_g711parse",
// "kr_g726parse").
//
// The parser tells the timeline of every input buffer as it arrives (its
// size and upstream time) and of every frame it cuts or bytes it drops, in
// stream order. A frame's time follows on from the frame before it, counted
// in bytes from the last point the timeline was set, so that frames are
// contiguous without rounding drift. Upstream times set that point: the
// first frame takes the time upstream gives its first byte (the time of the
// buffer that byte came in, plus the duration of the bytes before it in
// that buffer), and a later frame whose upstream time differs from the
// follow-on by more than kResyncTolerance takes the upstream time instead
// and is marked discontinuous (lost packets, a camera that restarted).
// Without upstream times the frames follow on from the segment's start.
//
// Plain value; one streaming thread uses it.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <deque>

namespace kestrel {
namespace gst {

struct SAudioFrameTime {
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    GstClockTime duration = GST_CLOCK_TIME_NONE;
    bool discont = false;  // the frame does not follow on from the one before
};

class CAudioFrameTimeline {
public:
    // Upstream times closer than this to the follow-on time are taken as
    // jitter and the frames stay contiguous: an audio sink resyncs only
    // past the same distance (GstAudioBaseSink's alignment threshold).
    static constexpr GstClockTime kResyncTolerance = 40 * GST_MSECOND;

    // Another bound than kResyncTolerance, from the next frame on (a
    // source whose times are arrival times jitters more).
    void setResyncTolerance(GstClockTime tolerance) { m_resyncTolerance = tolerance; }

    // The stream's bit rate in bits per second; above 0. Keeps the
    // position, so a new rate applies from the next frame.
    void setBitRate(std::uint64_t bitsPerSecond);
    std::uint64_t bitRate() const { return m_bitRate; }
    // The duration of `bytes` at the bit rate.
    GstClockTime durationOf(std::uint64_t bytes) const;

    // A fresh stream whose frames start at `start` unless upstream times
    // say otherwise (a new segment, a flush, a start).
    void restart(GstClockTime start);
    // An input buffer of `size` bytes, with upstream time `pts` (none when
    // GST_CLOCK_TIME_NONE), arrived after every byte told before.
    void received(std::uint64_t size, GstClockTime pts);
    // The next `size` bytes make a frame: its time.
    SAudioFrameTime takeFrame(std::uint64_t size);
    // The next `size` bytes are dropped.
    void drop(std::uint64_t size);

private:
    struct SStamp {
        std::uint64_t startByte;  // of the whole input, counted from the restart
        GstClockTime pts;
    };

    // Upstream's time for the first byte not yet taken, or none.
    GstClockTime upstreamTimeOfNextByte();

    std::uint64_t m_bitRate = 0;
    GstClockTime m_start = 0;
    std::deque<SStamp> m_stamps;  // of input buffers with a time, oldest first
    std::uint64_t m_received = 0;  // bytes told of since the restart
    std::uint64_t m_taken = 0;     // bytes taken or dropped since the restart
    // Where the follow-on time was last set: a time, and the bytes taken since.
    GstClockTime m_origin = GST_CLOCK_TIME_NONE;
    GstClockTime m_resyncTolerance = kResyncTolerance;
    std::uint64_t m_bytesSinceOrigin = 0;
};

} // namespace gst
} // namespace kestrel
