/*
 * Keeps a simulated camera's encoder settings and reads and writes them by CGI key. get answers
 * the two fixed keys directly and otherwise splits a per-stream key into a stream index and a
 * field. set runs the same split through setValue and advances the generation only when the write
 * is accepted. Each setter checks the whole value before touching state, so a refused write
 * changes nothing. The limit given to setMaxFrameRate also bounds later frame_rate writes.
 */
#include "tools/camsim/encoderState.h"

#include <algorithm>

namespace kestrel {
namespace camsim {

namespace {

const char kEncodeKey[] = "image.encode.profile1.encode";
const char kProfileIdKey[] = "image.encode.current_profile_id";
const char kStreamPrefix[] = "image.encode.profile1.stream";

// Two entries, one per stream, each of which passes isSupported, so a set of this same text would
// be accepted.
const char kInitialEncodeText[] = "1920x1080/h264,720x576/mjpeg";

const std::vector<std::string>& h264Resolutions() {
    static const std::vector<std::string> list = {
        "1920x1080", "1280x960", "1280x720", "1024x576", "720x576", "720x480", "704x576",
        "704x480",   "640x480",  "640x360",  "352x288",  "352x240", "320x240", "320x180"};
    return list;
}

const std::vector<std::string>& mjpegResolutions() {
    static const std::vector<std::string> list = {"1280x720", "1024x576", "720x576", "720x480", "704x576", "704x480",
                                                  "640x480",  "640x360",  "352x288", "352x240", "320x240", "320x180"};
    return list;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// One "WIDTHxHEIGHT/codec" entry, or nothing when it is not of that form.
std::optional<SEncoderEntry> parseEntry(const std::string& text) {
    auto slash = text.find('/');
    // Exactly one slash is required, so "1920x1080" and "a/b/c" give nothing. The parts are not
    // checked here, so "/h264" yields an empty resolution.
    if (slash == std::string::npos || text.find('/', slash + 1) != std::string::npos) {
        return std::nullopt;
    }
    return SEncoderEntry{text.substr(0, slash), text.substr(slash + 1)};
}

} // namespace

CEncoderState::CEncoderState() : m_encodeText(kInitialEncodeText) {
    m_streams[0] = SEncoderStream{4096, 30, 30, "mid"};
    m_streams[1] = SEncoderStream{2048, 15, 15, "mid"};
}

bool CEncoderState::isSupported(const std::string& codec, const std::string& resolution) {
    if (codec == "h264") {
        return contains(h264Resolutions(), resolution);
    }
    if (codec == "mjpeg") {
        return contains(mjpegResolutions(), resolution);
    }
    return false;
}

std::vector<SEncoderEntry> CEncoderState::entries() const {
    std::vector<SEncoderEntry> list;
    // Items not of the "RES/codec" form are skipped, not refused. m_encodeText is only written by
    // the constructor and by setEncodeText after every item passed.
    for (const auto& item : splitAtCommas(m_encodeText)) {
        if (auto entry = parseEntry(item)) {
            list.push_back(*entry);
        }
    }
    return list;
}

const SEncoderStream& CEncoderState::stream(int number) const {
    // Numbers out of range are pulled in rather than refused: 0 gives stream 1 and 5 gives stream
    // 2.
    return m_streams[std::clamp(number, 1, kStreamCount) - 1];
}

// "image.encode.profile1.streamN.FIELD": the index of stream N (from 0) and
// FIELD, or nothing when the key is not of that form or N is not a stream.
std::optional<int> CEncoderState::streamIndex(const std::string& key, std::string& field) {
    const std::string prefix = kStreamPrefix;
    if (key.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    auto dot = key.find('.', prefix.size());
    if (dot == std::string::npos) {
        return std::nullopt;
    }
    // Example: "image.encode.profile1.stream2.frame_rate" gives the number text "2", index 1 and
    // field "frame_rate". "stream3" or an empty number gives nothing.
    auto number = parseDecimalIn(key.substr(prefix.size(), dot - prefix.size()), 1, kStreamCount);
    if (!number) {
        return std::nullopt;
    }
    field = key.substr(dot + 1);
    return *number - 1;
}

std::optional<std::string> CEncoderState::get(const std::string& key) const {
    if (key == kEncodeKey) {
        return m_encodeText;
    }
    if (key == kProfileIdKey) {
        return std::to_string(m_currentProfileId);
    }
    std::string field;
    auto index = streamIndex(key, field);
    if (!index) {
        return std::nullopt;
    }
    const SEncoderStream& stream = m_streams[*index];
    if (field == "h264_cbr_bitrate") {
        return std::to_string(stream.bitRate);
    }
    if (field == "frame_rate") {
        return std::to_string(stream.frameRate);
    }
    if (field == "h264_gop") {
        return std::to_string(stream.gop);
    }
    if (field == "mjpg_quality_level") {
        return stream.quality;
    }
    // A valid stream number with a field not listed above also reads as nothing.
    return std::nullopt;
}

ESetResult CEncoderState::set(const std::string& key, const std::string& value) {
    ESetResult result = setValue(key, value);
    // Only accepted writes advance the generation; rewriting the value already in effect still
    // counts.
    if (result == ESetResult::Ok) {
        ++m_generation;
    }
    return result;
}

ESetResult CEncoderState::setValue(const std::string& key, const std::string& value) {
    if (key == kEncodeKey) {
        return setEncodeText(value);
    }
    if (key == kProfileIdKey) {
        auto id = parseDecimalIn(value, 1, kMaxProfileId);
        if (!id) {
            return ESetResult::Invalid;
        }
        m_currentProfileId = *id;
        return ESetResult::Ok;
    }
    std::string field;
    auto index = streamIndex(key, field);
    if (!index) {
        // A key that is neither a fixed key nor a stream key for stream 1 or 2 is Unknown rather
        // than Invalid.
        return ESetResult::Unknown;
    }
    return setStreamValue(m_streams[*index], field, value);
}

// Profile 1 carries one or two streams; every entry must name a codec and
// resolution the encoder supports.
ESetResult CEncoderState::setEncodeText(const std::string& text) {
    auto items = splitAtCommas(text);
    // Empty text splits into one empty item, which parseEntry refuses below, so at least one entry
    // is required; three or more entries are Invalid.
    if (items.size() > static_cast<std::size_t>(kStreamCount)) {
        return ESetResult::Invalid;
    }
    for (const auto& item : items) {
        auto entry = parseEntry(item);
        if (!entry || !isSupported(entry->codec, entry->resolution)) {
            return ESetResult::Invalid;
        }
    }
    // Stored only after every item passed, and kept exactly as sent.
    m_encodeText = text;
    return ESetResult::Ok;
}

ESetResult CEncoderState::setStreamValue(SEncoderStream& stream, const std::string& field, const std::string& value) {
    if (field == "mjpg_quality_level") {
        if (value != "low" && value != "mid" && value != "high") {
            return ESetResult::Invalid;
        }
        stream.quality = value;
        return ESetResult::Ok;
    }
    int* target = nullptr;
    int high = 0;
    // Frame rate and GOP share the lower bound of 1. Bit rate replaces both bounds with 64 to 8192
    // kbit/s.
    int low = 1;
    if (field == "h264_cbr_bitrate") {
        target = &stream.bitRate;
        low = kMinBitRate;
        high = kMaxBitRate;
    } else if (field == "frame_rate") {
        target = &stream.frameRate;
        // This is the current standard's limit: after setMaxFrameRate(25), a write of 30 is
        // Invalid.
        high = m_maxFrameRate;
    } else if (field == "h264_gop") {
        target = &stream.gop;
        high = kMaxGop;
    } else {
        return ESetResult::Unknown;
    }
    auto number = parseDecimalIn(value, low, high);
    if (!number) {
        return ESetResult::Invalid;
    }
    *target = *number;
    return ESetResult::Ok;
}

void CEncoderState::setMaxFrameRate(int maxFrameRate) {
    m_maxFrameRate = maxFrameRate;
    for (auto& stream : m_streams) {
        // Frame rates are only lowered, never raised when the limit goes back up. Each stream
        // lowered advances the generation by one, so a change that lowers both streams adds two.
        if (stream.frameRate > maxFrameRate) {
            stream.frameRate = maxFrameRate;
            ++m_generation;
        }
    }
}

} // namespace camsim
} // namespace kestrel
