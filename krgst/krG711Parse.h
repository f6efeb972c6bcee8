// "kr_g711parse": G.711 parser. Takes A-law (audio/x-alaw) or µ-law
// (audio/x-mulaw) audio in any chunking and outputs frames of 20 ms (160
// bytes at 8000 Hz, one channel), with contiguous times and durations, under
// caps of the same law with "rate" and "channels" (8000 and 1 when the
// input caps leave them out). See krCbrAudioParse.h for the framing and the
// times.
#pragma once

#include <gst/gst.h>

namespace kestrel {
namespace gst {

GType KrG711ParseGetType();

} // namespace gst
} // namespace kestrel
