// "kr_jpegparse": Motion JPEG parser. Takes image/jpeg in any chunking (whole
// frames from a depayloader or a multipart demultiplexer, or arbitrary
// pieces) and outputs one buffer per image, every one a key frame, with caps
// image/jpeg, parsed=true, width, height and the upstream frame rate (0/1
// when upstream gives none). Bytes outside an image are dropped, and so is
// an unfinished image at a flush, a new segment or the end of the stream; an
// end of stream before any image is an error ("No valid frames found before
// end of stream"). An image takes the upstream time of the buffer it starts
// in, or follows the last one at the frame rate. Its cost is linear in the
// image's size whatever the chunking.
#pragma once

#include <gst/gst.h>

namespace kestrel {
namespace gst {

GType KrJpegParseGetType();

} // namespace gst
} // namespace kestrel
