// "kr_mpeg4videoparse": the 1.x MPEG-4 video parser with "default-profile"
// and "send-user-data-event".
#pragma once

#include <gst/gst.h>

namespace kestrel {
namespace gst {

GType RegisterMpeg4VideoParse(GstPlugin* plugin);

} // namespace gst
} // namespace kestrel
