// The host's sinks for a stream (see CStreamDriver): each a new floating
// element or bin with a "sink" pad, made when the driver builds a stream.
#pragma once

#include <gst/gst.h>

#include <string>

namespace kestrel {
namespace nvrhost {

// Takes the stream and drops it (the driver counts what arrives).
GstElement* MakeDiscardingSink();
// Writes the stream to `path` without decoding: Matroska, or MP4 when the
// name ends in ".mp4"; a name ending in ".mka" takes an audio stream. The file is complete once the stream ended with an
// end-of-stream. Null when the muxer or the file sink is missing.
GstElement* MakeRecordingSink(const std::string& path);
// Decodes the stream and hands each frame, as JPEG, to the appsink named
// kSnapshotSinkName inside the bin.
GstElement* MakeSnapshotSink();
constexpr const char* kSnapshotSinkName = "snapshot";

} // namespace nvrhost
} // namespace kestrel
