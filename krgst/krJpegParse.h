// "kr_jpegparse": Motion JPEG parser. Takes image/jpeg in any chunking (whole
// frames from a depayloader or a multipart demultiplexer, or arbitrary
// pieces) and outputs one buffer per image, every one a key frame, with caps
// image/jpeg, parsed=true, width, height and the upstream frame rate (0/1
// when upstream gives none). Bytes outside an image are dropped.
#pragma once

#include <gst/gst.h>

namespace kestrel {
namespace gst {

GType KrJpegParseGetType();

} // namespace gst
} // namespace kestrel
