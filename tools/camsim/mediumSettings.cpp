/*
 * Turns a camera's encoder settings for one route into SMediumSettings, and those into a GStreamer
 * pipeline description: a live test pattern at the stream's size and frame rate, then an encoder
 * element named "encoder". mediumSettingsOf reads the 1-based camera stream's entry and stream
 * values; encoderDescription and encoderOf turn them into text; buildBin parses that text into a
 * bin. buildEncoderBin appends the caller's tail and, for MPEG-4 only, passes the named encoder to
 * repairEncoderTimestamps.
 */
#include "tools/camsim/mediumSettings.h"

#include <gst/gst.h>

#include <cstdio>

#include "tools/camsim/timestampRepair.h"

namespace kestrel {
namespace camsim {

namespace {

constexpr int kLowJpegQuality = 30;
constexpr int kMidJpegQuality = 60;
constexpr int kHighJpegQuality = 90;
constexpr int kBitsPerKilobit = 1000;

// "WIDTHxHEIGHT" into its two numbers; false when it is not of that form.
bool parseResolution(const std::string& text, int& width, int& height) {
    char tail = 0;
    // The trailing %c makes anything after the height a third match, so "640x480" gives 2 and is
    // accepted while "640x480p" gives 3 and is refused.
    return std::sscanf(text.c_str(), "%dx%d%c", &width, &height, &tail) == 2 && width > 0 && height > 0;
}

// Only "h264" and "mjpeg" are read from an entry; MPEG-4 comes only from a route's own codec.
std::optional<EMediumCodec> codecOfEntry(const std::string& name) {
    if (name == "h264") {
        return EMediumCodec::H264;
    }
    if (name == "mjpeg") {
        return EMediumCodec::Mjpeg;
    }
    return std::nullopt;
}

// x264enc and avenc_mpeg4 need at least one frame between key frames.
int keyFrameDistance(int gop) {
    // A gop of 0 or below becomes 1, a key frame on every frame.
    return gop > 0 ? gop : 1;
}

std::string encoderOf(const SMediumSettings& s) {
    switch (s.codec) {
    case EMediumCodec::H264:
        // Constant bit rate at the camera's setting; no B-frames, so every
        // frame leaves the encoder as soon as it is coded.
        return "x264enc name=encoder tune=zerolatency speed-preset=ultrafast pass=cbr bitrate=" + std::to_string(s.bitRate) +
               " key-int-max=" + std::to_string(keyFrameDistance(s.gop));
    case EMediumCodec::Mjpeg:
        // The name "encoder" is what buildEncoderBin looks up for MPEG-4.
        return "jpegenc name=encoder quality=" + std::to_string(s.jpegQuality);
    case EMediumCodec::Mpeg4:
        // bitRate is in kbit/s, as x264enc takes it, while avenc_mpeg4 takes bit/s: 2048 becomes
        // 2048000.
        return "avenc_mpeg4 name=encoder bitrate=" + std::to_string(s.bitRate * kBitsPerKilobit) +
               " gop-size=" + std::to_string(keyFrameDistance(s.gop));
    }
    return "";
}

} // namespace

const char* mediumCodecName(EMediumCodec codec) {
    switch (codec) {
    case EMediumCodec::H264:
        return "h264";
    case EMediumCodec::Mjpeg:
        return "mjpeg";
    case EMediumCodec::Mpeg4:
        return "mpeg4";
    }
    return "";
}

// Every field is compared, including bitRate and gop for Motion JPEG and jpegQuality for the other
// codecs, so a change to a field the codec ignores still counts as different.
bool SMediumSettings::operator==(const SMediumSettings& other) const {
    return codec == other.codec && width == other.width && height == other.height &&
           frameRate == other.frameRate && bitRate == other.bitRate && gop == other.gop &&
           jpegQuality == other.jpegQuality;
}

// For example "h264 1920x1080@25 4096kbit/s gop 50", or "mjpeg 640x480@15 quality 60".
std::string SMediumSettings::describe() const {
    std::string text = std::string(mediumCodecName(codec)) + " " + std::to_string(width) + "x" +
                       std::to_string(height) + "@" + std::to_string(frameRate);
    if (codec == EMediumCodec::Mjpeg) {
        return text + " quality " + std::to_string(jpegQuality);
    }
    return text + " " + std::to_string(bitRate) + "kbit/s gop " + std::to_string(gop);
}

int jpegQualityOf(const std::string& level) {
    if (level == "low") {
        return kLowJpegQuality;
    }
    if (level == "high") {
        return kHighJpegQuality;
    }
    // Any other level, the empty one included, yields the middle quality.
    return kMidJpegQuality;
}

std::optional<SMediumSettings> mediumSettingsOf(const CEncoderState& encoder, const SMediumRoute& route) {
    auto entries = encoder.entries();
    // cameraStream is 1-based and must fit both the fixed stream count and the entries actually
    // present before it indexes entries.
    if (route.cameraStream < 1 || route.cameraStream > CEncoderState::kStreamCount ||
        static_cast<std::size_t>(route.cameraStream) > entries.size()) {
        return std::nullopt;
    }
    const SEncoderEntry& entry = entries[static_cast<std::size_t>(route.cameraStream) - 1];
    SMediumSettings settings;
    // A codec set on the route takes precedence over the entry's.
    auto codec = route.codec ? route.codec : codecOfEntry(entry.codec);
    if (!codec || !parseResolution(entry.resolution, settings.width, settings.height)) {
        return std::nullopt;
    }
    const SEncoderStream& stream = encoder.stream(route.cameraStream);
    settings.codec = *codec;
    settings.frameRate = stream.frameRate;
    settings.bitRate = stream.bitRate;
    settings.gop = stream.gop;
    settings.jpegQuality = jpegQualityOf(stream.quality);
    return settings;
}

std::string encoderDescription(const SMediumSettings& s) {
    // For 640x480 at 15 with Motion JPEG this gives "videotestsrc is-live=true pattern=ball !
    // video/x-raw,format=I420,width=640,height=480,framerate=15/1 ! jpegenc name=encoder
    // quality=60".
    return "videotestsrc is-live=true pattern=ball ! video/x-raw,format=I420,width=" + std::to_string(s.width) +
           ",height=" + std::to_string(s.height) + ",framerate=" + std::to_string(s.frameRate) + "/1 ! " +
           encoderOf(s);
}

GstElement* buildBin(const std::string& description, std::string& error) {
    GError* failure = nullptr;
    GstElement* bin = gst_parse_bin_from_description(description.c_str(), FALSE, &failure);
    // The parser can return a bin together with an error; both cases count as failure, and a
    // returned bin is sunk and unreferenced so it is freed.
    if (bin == nullptr || failure != nullptr) {
        error = "cannot build \"" + description + "\": " + (failure != nullptr ? failure->message : "unknown error");
        g_clear_error(&failure);
        if (bin != nullptr) {
            gst_object_unref(gst_object_ref_sink(bin));
        }
        return nullptr;
    }
    return bin;
}

GstElement* buildEncoderBin(const SMediumSettings& settings, const std::string& tail, std::string& error) {
    GstElement* bin = buildBin(encoderDescription(settings) + " ! " + tail, error);
    if (bin != nullptr && settings.codec == EMediumCodec::Mpeg4) {
        // gst_bin_get_by_name returns a new reference, released right after the repair is set up.
        GstElement* encoder = gst_bin_get_by_name(GST_BIN(bin), "encoder");
        repairEncoderTimestamps(encoder);
        gst_object_unref(encoder);
    }
    return bin;
}

} // namespace camsim
} // namespace kestrel
