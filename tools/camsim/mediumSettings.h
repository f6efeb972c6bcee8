// What one of the simulator's media encodes: the codec and the resolution,
// frame rate, bit rate, GOP length and JPEG quality a camera stream of the
// encoder holds, and the GStreamer description of the live source and
// encoder that produce it. Plain values and functions; the caller holds the
// simulator's state lock while reading the encoder.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "tools/camsim/audioMedium.h"
#include "tools/camsim/encoderState.h"

typedef struct _GstElement GstElement;

namespace kestrel {
namespace camsim {

enum class EMediumCodec { H264, Mjpeg, Mpeg4 };

// "h264", "mjpeg", "mpeg4".
const char* mediumCodecName(EMediumCodec codec);

struct SMediumSettings {
    EMediumCodec codec = EMediumCodec::H264;
    int width = 0;
    int height = 0;
    int frameRate = 0;    // frames per second
    int bitRate = 0;      // kbit/s (H.264 and MPEG-4)
    int gop = 0;          // frames from one key frame to the next (H.264 and MPEG-4)
    int jpegQuality = 0;  // 1 to 100 (Motion JPEG)

    bool operator==(const SMediumSettings& other) const;
    // "h264 320x240@10 2048kbit/s gop 30" and the like, for logs and test messages.
    std::string describe() const;
};

// Which encoder stream a medium carries: camera stream 1 or 2 of encoder
// profile 1 with the codec its entry names, or a codec forced on it (the
// encoder names only H.264 and Motion JPEG; MPEG-4 takes stream 1's size and
// rates). A medium of the audio input carries `audio` beside that video, as
// a camera's presentation does.
struct SMediumRoute {
    SMediumRoute() = default;
    SMediumRoute(int stream, std::optional<EMediumCodec> forcedCodec = std::nullopt,
                 std::optional<EAudioCodec> audioCodec = std::nullopt)
        : cameraStream(stream), codec(forcedCodec), audio(audioCodec) {}

    int cameraStream = 1;
    std::optional<EMediumCodec> codec;
    std::optional<EAudioCodec> audio;
};

// The encoder's settings for a route and the generation they belong to,
// read under one lock.
struct SMediumSnapshot {
    std::optional<SMediumSettings> settings;
    unsigned generation = 0;
};

// How the media servers read the camera's encoder; called on their own
// threads, so it must be safe from any thread.
using MediumLookup = std::function<SMediumSnapshot(const SMediumRoute&)>;

// The medium of `route` as the encoder holds it now; nothing when the
// encoder carries no such stream or its entry is not a codec the simulator
// encodes.
std::optional<SMediumSettings> mediumSettingsOf(const CEncoderState& encoder, const SMediumRoute& route);

// The JPEG quality the simulator encodes for the camera's quality level
// ("low", "mid", "high").
int jpegQualityOf(const std::string& level);

// A gst-launch description of a live test picture encoded as `settings`
// say, ending in the encoder named "encoder" (the caller appends a
// payloader or a sink). The picture is I420: rtpjpegpay refuses JPEG of any
// other sampling.
std::string encoderDescription(const SMediumSettings& settings);

// A bin (transfer floating) of a gst-launch description; null with the
// reason in `error` when it does not build.
GstElement* buildBin(const std::string& description, std::string& error);

// A bin (transfer floating) of the encoder description followed by `tail`,
// with the encoder's timestamps repaired where 1.22 needs it; null with the
// reason in `error` when it does not build.
GstElement* buildEncoderBin(const SMediumSettings& settings, const std::string& tail, std::string& error);

} // namespace camsim
} // namespace kestrel
