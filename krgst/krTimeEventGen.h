// "kr_timeeventgen": passes its stream through unchanged, and while
// "event_subtype" is "reception_time" stamps every buffer with the wall-clock
// time it arrived as a GstReferenceTimestampMeta of caps
// kReceptionTimeCaps (nanoseconds since 1970, UTC). Of an RTP stream
// (caps application/x-rtp) only the first packet of each frame is stamped,
// the first with a new RTP time, so each depayloaded frame carries one stamp:
// when its first packet arrived. A buffer that is no RTP packet is stamped
// anyway. Buffer lists pass through whole, every stamp of a list with the
// same time.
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
