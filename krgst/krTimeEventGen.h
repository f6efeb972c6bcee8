// "kr_timeeventgen": passes its stream through unchanged, and while
// "event_subtype" is "reception_time" stamps every buffer with the wall-clock
// time it arrived as a GstReferenceTimestampMeta of caps
// kReceptionTimeCaps (nanoseconds since 1970, UTC). Of an RTP stream
// (caps application/x-rtp) only the first packet of each frame is stamped,
// the first with a new RTP time, so each depayloaded frame carries one stamp:
// when its first packet arrived. A buffer that is no RTP packet is stamped
// anyway. Buffer lists pass through whole, every stamp of a list with the
// same time.
//
// "stall-timeout" (milliseconds, 0 = off, the default) watches the stream:
// while PLAYING, when no buffer has passed for that long (counted from the
// change to PLAYING or from the last buffer) the element posts one error of
// domain KR_STREAM_ERROR, code KR_STREAM_ERROR_STALLED, "no data from the
// camera for 5 s" (krStreamError.h), at most a quarter of the bound (and
// never more than 250 ms) late. One error per silence: buffers that arrive
// again arm it anew. Behind a source that is not live (an HTTP source, which
// delivers in PAUSED) the watch starts in PAUSED and waits there for the
// first buffer only. The check runs on the system clock's thread; a buffer
// costs one relaxed atomic store.
#pragma once

#include <gst/gst.h>

namespace kestrel {
namespace gst {

constexpr const char* kReceptionTimeCaps = "timestamp/x-unix";
constexpr const char* kReceptionTimeSubtype = "reception_time";

GType KrTimeEventGenGetType();

// The reception time stamped on `buffer`, or GST_CLOCK_TIME_NONE.
GstClockTime ReceptionTime(GstBuffer* buffer);

} // namespace gst
} // namespace kestrel
