// "kr_rtph264depay": the 1.x H.264 depayloader with "set-delta-unit".
#pragma once

#include <gst/gst.h>

namespace kestrel {
namespace gst {

GType RegisterRtpH264Depay(GstPlugin* plugin);

} // namespace gst
} // namespace kestrel
