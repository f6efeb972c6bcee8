// KrCbrAudioParse: the abstract GstBaseParse subclass behind the media
// library's constant-bit-rate audio parsers ("kr_g711parse",
// "kr_g726parse"). It cuts raw audio in any chunking into frames of
// kCbrAudioFrameDuration each, whole blocks of the codec, and stamps them
// with contiguous times, durations from the bit rate and upstream times
// where they jump (CAudioFrameTimeline). At the end of the stream, a
// segment or a gap the rest goes out as a shorter frame of whole blocks;
// bytes short of a block are dropped.
//
// "resync-tolerance" (ns, default CAudioFrameTimeline::kResyncTolerance,
// 40 ms) bounds how far upstream times may stray and still be taken as
// jitter; a source whose times are arrival times (multipart over HTTP) wants
// more.
//
// A subclass adds the pad templates and implements `configure`, which reads
// the input caps when they arrive. Data before any usable caps is an error
// (not negotiated).
#pragma once

#include <gst/base/gstbaseparse.h>
#include <gst/gst.h>

namespace kestrel {
namespace gst {

// The duration of every frame but a last, shorter one.
constexpr GstClockTime kCbrAudioFrameDuration = 20 * GST_MSECOND;

// What a subclass reads from its input caps.
struct SCbrAudioFormat {
    GstCaps* srcCaps = nullptr;  // the output caps (transfer full to the base)
    guint bitsPerSecond = 0;     // above 0
    guint blockBytes = 1;        // the smallest whole piece of the stream
};

struct KrCbrAudioParse {
    GstBaseParse parent;
    struct SCbrAudioParseState* state;
};

struct KrCbrAudioParseClass {
    GstBaseParseClass parent_class;
    // Called on the streaming thread with the input caps. Fills `format`
    // and returns TRUE, or posts an element error saying why the caps
    // cannot be used and returns FALSE.
    gboolean (*configure)(KrCbrAudioParse* parse, GstCaps* caps, SCbrAudioFormat* format);
};

GType KrCbrAudioParseGetType();

} // namespace gst
} // namespace kestrel
