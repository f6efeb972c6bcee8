// "kr_timeeventgen": passes its stream through unchanged, and while
// "event_subtype" is "reception_time" stamps every buffer with the wall-clock
// time it arrived as a GstReferenceTimestampMeta of caps
// kReceptionTimeCaps (nanoseconds since 1970, UTC). Buffer lists pass
// through whole, every buffer of a list stamped with the same time.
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
