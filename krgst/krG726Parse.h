// "kr_g726parse": G.726 parser. Takes G.726 audio (audio/x-adpcm,
// layout=g726, 8000 Hz, one channel) in any chunking and outputs frames of
// 20 ms with contiguous times and durations, under caps that carry the bit
// rate ("bitrate", 16000, 24000, 32000 or 40000) and its "block_align" (the
// bytes of 8 samples). See krCbrAudioParse.h for the framing and the times.
//
// The bit rate comes from the input caps. "default-bitrate" (bits per
// second, default 0) stands in only for caps without one; 0 means none,
// and a value that is no G.726 bit rate is not used (a warning says so).
// Caps without a bit rate and without a usable default, or with a bit rate
// G.726 does not have, are refused with an element error.
#pragma once

#include <gst/gst.h>

namespace kestrel {
namespace gst {

GType KrG726ParseGetType();

} // namespace gst
} // namespace kestrel
