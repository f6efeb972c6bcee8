// The error domain of the media library's stream watch: an error of this
// domain on a pipeline's bus means the camera's data stopped, not that a
// connection was refused or closed (those come as GST_RESOURCE_ERROR).
#pragma once

#include <gst/gst.h>

#define KR_STREAM_ERROR (kestrel::gst::KrStreamErrorQuark())

namespace kestrel {
namespace gst {

enum KrStreamError {
    // No buffer left the source for the stall bound ("stall-timeout" of
    // kr_timeeventgen), counted from PLAYING or from the last buffer.
    KR_STREAM_ERROR_STALLED = 1,
};

// g_quark_from_static_string("kr-stream-error-quark").
GQuark KrStreamErrorQuark();

// The text of a stall error: "no data from the camera for 5 s".
gchar* StallMessage(guint timeoutMs);

// Posts the stall error of `element` (domain KR_STREAM_ERROR, code
// KR_STREAM_ERROR_STALLED, the text of StallMessage) on its bus.
void PostStallError(GstElement* element, guint timeoutMs);

} // namespace gst
} // namespace kestrel
