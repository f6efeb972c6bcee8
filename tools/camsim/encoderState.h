// The video encoder of a simulated camera as the family keeps it: encoder
// profile 1 with its "encode" text (comma-separated "WIDTHxHEIGHT/codec"
// entries, one per camera stream) and, per camera stream 1 and 2, the H.264
// bit rate, frame rate, GOP length and JPEG quality level; and the id of the
// profile the camera streams from. Values the camera would refuse (an
// unknown resolution or codec, a rate outside its range) leave the state
// unchanged. Every accepted write (and a frame rate the video standard
// lowers) starts a new encoder generation: a camera restarts its encoder on
// each write, and the simulator shares its streams per generation.
// Not thread-safe: the simulator holds its state lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/camsim/cgiValues.h"

namespace kestrel {
namespace camsim {

struct SEncoderEntry {
    std::string resolution;  // "1920x1080"
    std::string codec;       // "h264" or "mjpeg"
};

struct SEncoderStream {
    int bitRate = 0;      // kbit/s, "h264_cbr_bitrate"
    int frameRate = 0;    // "frame_rate"
    int gop = 0;          // "h264_gop"
    std::string quality;  // "mjpg_quality_level": "low", "mid" or "high"
};

class CEncoderState {
public:
    static constexpr int kStreamCount = 2;
    static constexpr int kMinBitRate = 64;
    static constexpr int kMaxBitRate = 8192;
    static constexpr int kMaxGop = 150;
    static constexpr int kMaxProfileId = 4;
    static constexpr int kNtscMaxFrameRate = 30;
    static constexpr int kPalMaxFrameRate = 25;

    CEncoderState();

    // Reads a setting by its CGI name; nothing for a name the encoder does
    // not know (another profile, a stream other than 1 and 2, ...).
    std::optional<std::string> get(const std::string& key) const;

    // Writes a setting by its CGI name (see ESetResult).
    ESetResult set(const std::string& key, const std::string& value);

    // The video standard's frame-rate limit; streams above it drop to it, as
    // the camera does when its standard changes to PAL.
    void setMaxFrameRate(int maxFrameRate);

    const std::string& encodeText() const { return m_encodeText; }
    std::vector<SEncoderEntry> entries() const;
    // Camera stream 1 or 2.
    const SEncoderStream& stream(int number) const;
    int currentProfileId() const { return m_currentProfileId; }
    // Counts the writes the encoder accepted (starts at 0).
    unsigned generation() const { return m_generation; }

    // Whether the camera encodes `resolution` with `codec`.
    static bool isSupported(const std::string& codec, const std::string& resolution);

private:
    ESetResult setValue(const std::string& key, const std::string& value);
    ESetResult setEncodeText(const std::string& text);
    ESetResult setStreamValue(SEncoderStream& stream, const std::string& field, const std::string& value);
    static std::optional<int> streamIndex(const std::string& key, std::string& field);

    std::string m_encodeText;
    SEncoderStream m_streams[kStreamCount];
    int m_currentProfileId = 1;
    int m_maxFrameRate = kNtscMaxFrameRate;
    unsigned m_generation = 0;
};

} // namespace camsim
} // namespace kestrel
