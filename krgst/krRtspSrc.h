// "kr_rtspsrc": the 1.x RTSP source with the "sdp-media" signal (see
// elementFactory.h). Registered by the static plug-in.
#pragma once

#include <gst/gst.h>

namespace kestrel {
namespace gst {

GType RegisterRtspSrc(GstPlugin* plugin);

} // namespace gst
} // namespace kestrel
