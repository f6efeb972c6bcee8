// "kr_h264parse": the 1.x H.264 parser with "passthru-delta-unit" and
// "access-unit".
#pragma once

#include <gst/gst.h>

namespace kestrel {
namespace gst {

GType RegisterH264Parse(GstPlugin* plugin);

} // namespace gst
} // namespace kestrel
