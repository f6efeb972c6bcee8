// CBrisaCamera's video codec and stream operations: stream defaults, the
// resolution list by camera stream, codec reads that report the host's
// stored settings, and the comparison that brings the camera's encoder
// profile 1 in line with those settings at every stream start.
//
// The family's encoder profile 1 carries up to two camera streams: stream 1
// encodes H.264, stream 2 Motion JPEG. Its "encode" text lists them as
// "RESOLUTION/codec" entries separated by commas.
#include "brisa/brisaCamera.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <cctype>
#include <memory>

namespace kestrel {
namespace brisa_camera {

namespace {

using device_handler::IConfigDbProxy;
using handler_impl::VideoCodec_H264;
using handler_impl::VideoCodec_MJPEG;

const char* const kEncodeRead = "cgi-bin/get?image.encode.profile1.encode";
const char* const kEncodeWrite = "/cgi-bin/set?image.encode.profile1.encode=%s";
// The Motion JPEG stream added to a profile that carries only one stream.
const char* const kSecondStreamEntry = ",720x576/mjpeg";
const char* const kBitRateRead = "/cgi-bin/get?image.encode.profile1.stream%s.h264_cbr_bitrate";
const char* const kBitRateWrite = "/cgi-bin/set?image.encode.profile1.stream%s.h264_cbr_bitrate=%s";
const char* const kFrameRateRead = "cgi-bin/get?image.encode.profile1.stream%s.frame_rate";
const char* const kFrameRateWrite = "/cgi-bin/set?image.encode.profile1.stream%s.frame_rate=%s";
const char* const kGopRead = "/cgi-bin/get?image.encode.profile1.stream%s.h264_gop";
const char* const kGopWrite = "/cgi-bin/set?image.encode.profile1.stream%s.h264_gop=%s";
const char* const kQualityRead = "/cgi-bin/get?image.encode.profile1.stream%s.mjpg_quality_level";
const char* const kQualityWrite = "/cgi-bin/set?image.encode.profile1.stream%s.mjpg_quality_level=%s";

const char* const kQualityMapWord = "Quality map";
const char* const kEncoderConfigWord = "encoder configuration";
const char* const kResolutionConditionWord = "resolution list condition";

// Start value of the stream defaults' resolution, kept when the profile has
// no entry for the camera stream.
const char* const kDefaultResolution = "320x240";
// Resolution list conditions of the two camera streams.
const char* const kH264StreamCondition = "stream_id=1";
const char* const kJpegStreamCondition = "stream_id=2";
// Longest decimal a stored setting may hold (keeps it a plausible number).
constexpr std::size_t kMaxDecimalDigits = 9;

// Host quality texts that name the camera's low and high JPEG levels; every
// other quality is the middle level.
const char* const kLowQuality = "1";
const char* const kHighQuality = "100";

// Short names of the stored per-stream settings in the input database keys.
struct SStoredSetting {
    const char* property;
    const char* shortName;
};
const SStoredSetting kStoredSettings[] = {
    {"VideoCodecFrameRate", "fps"},
    {"VideoCodecResolution", "res"},
    {"VideoCodecBitRate", "brate"},
    {"VideoCodecQuality", "qual"},
    {"VideoCodecKeyFrameInterval", "kfInterval"},
};

const char* shortNameOf(const std::string& property) {
    for (const auto& setting : kStoredSettings) {
        if (property == setting.property)
            return setting.shortName;
    }
    return nullptr;
}

std::string fill(const char* format, const std::string& a) {
    return (boost::format(format) % a).str();
}

std::string fill(const char* format, const std::string& a, const std::string& b) {
    return (boost::format(format) % a % b).str();
}

bool allDigits(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool isDecimalSetting(const std::string& text) {
    return !text.empty() && text.size() <= kMaxDecimalDigits && allDigits(text);
}

bool isResolutionSetting(const std::string& text) {
    const auto x = text.find('x');
    return x != std::string::npos && isDecimalSetting(text.substr(0, x)) && isDecimalSetting(text.substr(x + 1));
}

// Stored settings reach the camera's commands as text: anything but a plain
// number (or WIDTHxHEIGHT) could carry further command parameters.
CError checkStoredValues(const SOrvoVidValsInDb& values) {
    struct SCheck {
        const CString& value;
        bool (*isValid)(const std::string&);
        const char* property;
    };
    const SCheck checks[] = {
        {values.resolution, isResolutionSetting, "VideoCodecResolution"},
        {values.bitRate, isDecimalSetting, "VideoCodecBitRate"},
        {values.frameRate, isDecimalSetting, "VideoCodecFrameRate"},
        {values.keyFrameInterval, isDecimalSetting, "VideoCodecKeyFrameInterval"},
        {values.quality, isDecimalSetting, "VideoCodecQuality"},
    };
    for (const auto& check : checks) {
        if (!check.isValid(check.value.str()))
            return CError(15, 3, (boost::format("invalid %s range") % check.property).str());
    }
    return CError::Success();
}

// The encoder configuration text goes back into the camera's "set" command
// as it came: only resolutions, codec names and their separators may, as
// anything else ("?", "#", "%", "=", "&", a space) would change the command.
bool isEchoableEncoderText(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) != 0 || c == ',' || c == '/' || c == '.' || c == '_' || c == '-';
    });
}

CError unechoableEncoderText() {
    return CError(15, 3, "encoder configuration from the camera holds characters a command cannot carry");
}

// The camera stream number and the camera's codec name of a host codec.
struct SCameraStream {
    const char* number;
    const char* codecName;
    const char* missingCodec;
};

const SCameraStream* cameraStreamOf(VideoCodec codec) {
    static const SCameraStream h264{"1", "h264", "Can't find the H264 codec!"};
    static const SCameraStream jpeg{"2", "mjpeg", "Can't find the MJPEG codec!"};
    if (codec == VideoCodec_H264)
        return &h264;
    if (codec == VideoCodec_MJPEG)
        return &jpeg;
    return nullptr;
}

} // namespace

bool parseEncoderConfig(const std::string& text, std::vector<SCodecProperty>& entries) {
    std::vector<std::string> items;
    boost::split(items, text, boost::is_any_of(","), boost::token_compress_on);
    std::vector<SCodecProperty> parsed;
    for (const auto& item : items) {
        std::vector<std::string> parts;
        boost::split(parts, item, boost::is_any_of("/"), boost::token_compress_on);
        if (parts.size() < 2 || parts[0].empty() || parts[1].empty())
            return false;
        parsed.push_back(SCodecProperty{parts[1], parts[0]});
    }
    entries = std::move(parsed);
    return true;
}

bool parseCondition(const std::string& text, Condition& condition) {
    std::vector<std::string> parts;
    boost::split(parts, text, boost::is_any_of("="), boost::token_compress_on);
    if (parts.size() < 2)
        return false;
    condition.name = parts[0];
    condition.value = parts[1];
    return true;
}

// ---- stream defaults and codec reads ----

CError CBrisaCamera::getVideoStreamDefaults(SVideoStreamId stream, SOrvoVidValsInDb& values) {
    COrvoCamera::getVideoStreamDefaults(stream, values);
    // The family keys its resolutions by camera stream, not by video standard.
    std::string resolution = kDefaultResolution;
    SOrvoString entry;
    getDefaultVideoCodecRes(stream.codec,
                            stream.codec == VideoCodec_MJPEG ? kJpegStreamCondition : kH264StreamCondition,
                            resolution, entry);
    values.resolution = resolution;
    return CError::Success();
}

CError CBrisaCamera::getVideoCodecResolutionList(int camera, VideoCodec codec, CStringList& list,
                                                 KRAPI_VALUE_TYPE& type) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    const std::string wanted = codec == VideoCodec_MJPEG ? "2" : "1";
    for (const auto& item : m_caps.videoCodecResolutionList) {
        Condition condition;
        if (!parseCondition(item.first, condition))
            return rangeError(kResolutionConditionWord);
        if (condition.value != wanted)
            continue;
        const SOrvoString& entry = item.second;
        type = static_cast<KRAPI_VALUE_TYPE>(entry.type);
        list.emplace_back(entry.defaultValue);
        list.emplace_back(entry.defaultValue);
        for (const auto& valid : entry.validValues)
            list.emplace_back(valid);
    }
    return CError::Success();
}

CError CBrisaCamera::getVideoCodecResolution(int camera, int stream, VideoCodec codec, CStringList& list,
                                             KRAPI_VALUE_TYPE& type) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    CStringList resolutions;
    if (!getVideoCodecResolutionList(camera, codec, resolutions, type).isSuccess())
        return notSupported();
    // No condition matched this camera stream: nothing to offer.
    if (resolutions.size() < 2)
        return notSupported();

    CString current = resolutions[0];
    if (stream >= 0 && stream < m_caps.cameraMaxStreams.count) {
        CString stored;
        if (readVideoCodecValueFromDb(camera, stream, codec, "VideoCodecResolution", stored).isSuccess())
            current = stored;
    }
    list.push_back(current);
    list.push_back(resolutions[0]);
    // The allowed resolutions, largest first: the reverse of the profile's order.
    for (std::size_t i = resolutions.size(); i-- > 2;)
        list.push_back(resolutions[i]);
    return CError::Success();
}

CError CBrisaCamera::getVideoCodecBitRate(int camera, int stream, VideoCodec codec, CStringList& list,
                                          KRAPI_VALUE_TYPE& type) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    // Motion JPEG has no bit rate on these cameras, only a quality level.
    if (codec == VideoCodec_MJPEG)
        return notSupported();
    return storedCodecValues(camera, stream, codec, "VideoCodecBitRate", &COrvoCamera::getDefaultVideoCodecBitRate,
                             list, type);
}

CError CBrisaCamera::getVideoCodecQuality(int camera, int stream, VideoCodec codec, CStringList& list,
                                          KRAPI_VALUE_TYPE& type) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    // H.264 runs at a constant bit rate: it has no quality setting.
    if (codec == VideoCodec_H264)
        return notSupported();
    return storedCodecValues(camera, stream, codec, "VideoCodecQuality", &COrvoCamera::getDefaultVideoCodecQuality,
                             list, type);
}

CError CBrisaCamera::storedCodecValues(int camera, int stream, VideoCodec codec, const char* property,
                                       DefaultLookup lookup, CStringList& list, KRAPI_VALUE_TYPE& type) {
    std::string defaultValue;
    SOrvoString entry;
    if (!(this->*lookup)(codec, orvo_camera_base::streamToken(codec), defaultValue, entry).isSuccess())
        return notSupported();
    type = static_cast<KRAPI_VALUE_TYPE>(entry.type);

    CString current = defaultValue;
    if (stream >= 0 && stream < m_caps.cameraMaxStreams.count) {
        CString stored;
        if (readVideoCodecValueFromDb(camera, stream, codec, property, stored).isSuccess())
            current = stored;
    }
    list.push_back(current);
    list.emplace_back(defaultValue);
    for (const auto& valid : entry.validValues)
        list.emplace_back(valid);
    return CError::Success();
}

CError CBrisaCamera::readVideoCodecValueFromDb(int input, int codecStream, VideoCodec codec,
                                               std::string propertyName, CString& value) {
    const CError unread(2, 0, "failed to read input db");
    const char* shortName = shortNameOf(propertyName);
    if (!shortName || !m_deviceContext)
        return unread;
    std::unique_ptr<IConfigDbProxy> proxy(
        m_deviceContext->createInputDbProxy(device_handler::InputClass_Video, input));
    if (!proxy)
        return unread;
    const CString key((boost::format("%s_%d_video_%s") % orvo_camera_base::streamToken(codec) % codecStream %
                       shortName)
                          .str());
    if (!proxy->hasKey(key))
        return unread;
    return proxy->getString(key, value);
}

// ---- stream URL and encoder comparison ----

CError CBrisaCamera::getVideoStreamUrl(SOrvoVidValsInDb& values, SVideoStreamId stream, int cameraStream,
                                       std::string& url) {
    if (!initCaps())
        return gateFailed();
    auto streamUrls = m_caps.videoStreamUrls.find(cameraStream + m_caps.cameraMaxStreams.base);
    if (streamUrls == m_caps.videoStreamUrls.end())
        return notSupported();
    const auto& byCodec = streamUrls->second;
    if (byCodec.find(orvo_camera_base::streamToken(stream.codec)) == byCodec.end() &&
        byCodec.find("none") == byCodec.end())
        return notSupported();
    if (!currentAuthentication().isSet())
        return noAuthentication();

    const CError compared = CompareVideoCodecProperty(values, stream);
    if (!compared.isSuccess()) {
        logf(2, "%s: %s", "getVideoStreamUrl", compared.getDetails().c_str());
        return CError(2, 3, "Set or Get the video codec property failed!");
    }
    // The generic URL: condition lookup of the input and the URL format.
    return COrvoCamera::getVideoStreamUrl(values, stream, cameraStream, url);
}

CError CBrisaCamera::extendSingleStreamProfile() {
    std::string encode;
    if (exchange(kEncodeRead, encode))
        return CError(2, 3, "Get stream config structure failed!");
    // Already two streams: nothing to add (a later start checks again).
    if (encode.find(',') != std::string::npos)
        return CError::Success();
    if (!isEchoableEncoderText(encode))
        return unechoableEncoderText();
    m_firstConfiguration = false;
    if (exchange(fill(kEncodeWrite, encode + kSecondStreamEntry)))
        return CError(2, 3, "Set stream config structure!");
    return CError::Success();
}

CError CBrisaCamera::readEncoderEntries(std::vector<SCodecProperty>& entries, const char* readFailure) {
    std::string encode;
    if (exchange(kEncodeRead, encode))
        return CError(2, 3, readFailure);
    // Its entries are written back when a resolution changes.
    if (!isEchoableEncoderText(encode))
        return unechoableEncoderText();
    if (!parseEncoderConfig(encode, entries))
        return rangeError(kEncoderConfigWord);
    return CError::Success();
}

CError CBrisaCamera::readQualityLevel(const std::string& cameraStream, std::string& level, const char* readFailure) {
    if (exchange(fill(kQualityRead, cameraStream), level))
        return CError(2, 3, readFailure);
    if (m_qualityMap.find(level) == m_qualityMap.end())
        return rangeError(kQualityMapWord);
    return CError::Success();
}

CError CBrisaCamera::correctSetting(const char* writeFormat, const char* readFormat, const std::string& cameraStream,
                                    CString& value, const char* rereadFailure, CError& refused,
                                    std::string& lastAnswer) {
    const CError written = exchange(fill(writeFormat, cameraStream, value.str()), lastAnswer);
    if (written.isSuccess())
        return CError::Success();
    refused = written;
    // Report what the camera kept instead of what it refused.
    if (exchange(fill(readFormat, cameraStream), lastAnswer))
        return CError(2, 3, rereadFailure);
    value = lastAnswer;
    return CError::Success();
}

CError CBrisaCamera::CompareVideoCodecProperty(SOrvoVidValsInDb& values, SVideoStreamId stream) {
    if (CError err = checkStoredValues(values))
        return err;

    // Phase A: a camera whose profile 1 carries one stream gets the Motion
    // JPEG stream added, once per camera.
    if (m_firstConfiguration) {
        if (CError err = extendSingleStreamProfile())
            return err;
    }

    // Phase B: read what the camera encodes.
    std::vector<SCodecProperty> entries;
    if (CError err = readEncoderEntries(entries, "Get the actual resolution from camera failed!"))
        return err;
    const SCameraStream* cameraStream = cameraStreamOf(stream.codec);
    if (!cameraStream)
        return CError(2, 3, "Invalid codec type");
    const std::string number = cameraStream->number;
    const std::string codecName = cameraStream->codecName;

    // Every entry of the stream's codec gets the stored resolution.
    std::string config;
    bool configChanged = false;
    for (const auto& entry : entries) {
        std::string resolution = entry.resolution;
        if (entry.codec == codecName && entry.resolution != values.resolution.str()) {
            resolution = values.resolution.str();
            configChanged = true;
        }
        if (!config.empty())
            config += ",";
        config += resolution + "/" + entry.codec;
    }

    std::string bitRate;
    if (exchange(fill(kBitRateRead, number), bitRate))
        return CError(2, 3, "Get the actual bitrate from camera failed!");
    std::string frameRate;
    if (exchange(fill(kFrameRateRead, number), frameRate))
        return CError(2, 3, "Get the actual fps from camera failed!");
    std::string gop;
    if (exchange(fill(kGopRead, number), gop))
        return CError(2, 3, "Get the actual GOP from camera failed!");
    std::string level;
    if (CError err = readQualityLevel(number, level, "Get the actual quality from camera failed!"))
        return err;

    // The camera's level against the level the stored quality stands for.
    const std::string& quality = values.quality.str();
    const std::string wantedLevel = quality == kLowQuality ? "low" : quality == kHighQuality ? "high" : "mid";

    // Phase B, writing what differs. A refused write is remembered and the
    // camera's value read back into `values`.
    CError refused;
    if (configChanged) {
        const CError written = exchange(fill(kEncodeWrite, config));
        if (!written.isSuccess()) {
            refused = written;
            if (CError err = readEncoderEntries(entries, "Set resolution needed by user failed!"))
                return err;
            auto kept = std::find_if(entries.begin(), entries.end(),
                                     [&codecName](const SCodecProperty& entry) { return entry.codec == codecName; });
            if (kept == entries.end())
                return CError(2, 3, cameraStream->missingCodec);
            values.resolution = kept->resolution;
        }
    }
    std::string answer;
    if (bitRate != values.bitRate.str()) {
        if (CError err = correctSetting(kBitRateWrite, kBitRateRead, number, values.bitRate, "Set Bitrate failed!",
                                        refused, answer))
            return err;
    }
    if (frameRate != values.frameRate.str()) {
        if (CError err = correctSetting(kFrameRateWrite, kFrameRateRead, number, values.frameRate,
                                        "Set fps needed by user failed!", refused, answer))
            return err;
    }
    if (gop != values.keyFrameInterval.str()) {
        if (CError err = correctSetting(kGopWrite, kGopRead, number, values.keyFrameInterval,
                                        "Set GOP needed by user failed!", refused, answer))
            return err;
        logf(1, "Test gop:gop = %s,keyFrameIntervalInDb=%s", answer.c_str(), values.keyFrameInterval.c_str());
    }
    if (level != wantedLevel) {
        const CError written = exchange(fill(kQualityWrite, number, wantedLevel));
        if (!written.isSuccess()) {
            refused = written;
            if (CError err = readQualityLevel(number, level, "Set quality needed by user failed!"))
                return err;
            values.quality = m_qualityMap.at(level);
        }
    }
    return refused;
}

} // namespace brisa_camera
} // namespace kestrel
