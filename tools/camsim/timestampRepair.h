// Gives an encoder's output the timestamps of its input. GStreamer 1.22's
// avenc_mpeg4 (with Debian 12's libavcodec) stamps every frame it encodes
// with an overflowed time (2562047:47:16.85), which payloaders turn into
// RTP timestamps that stand still and live sinks wait on for ever. The
// encoder makes no B-frames, so frames leave in the order they came: each
// output buffer takes the running time of the oldest input not yet
// matched.
#pragma once

typedef struct _GstElement GstElement;

namespace kestrel {
namespace camsim {

// Installs the repair on `encoder`'s "sink" and "src" pads; it lives as
// long as the pads. Safe to call before the encoder runs.
void repairEncoderTimestamps(GstElement* encoder);

} // namespace camsim
} // namespace kestrel
