// Video codec property group of the device controller: what encoders a
// camera input offers, and the per-stream settings (resolution, bit rate,
// quality, frame rate, key-frame interval) the host keeps in its input
// database. A setting is pushed to the camera at once when its stream is
// running; otherwise it is only stored and reaches the camera when the
// stream is next built.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "orvolib/orvoController.h"
#include "orvolib/orvoPropertyShapes.h"

namespace kestrel {
namespace orvo_controller {

using device_handler::CParamRangeError;
using device_handler::CSteppedRange;
using device_handler::InputClass_Video;
using handler_impl::VideoCodec;
using orvo_camera_base::KRAPI_VALUE_TYPE;
using namespace orvo_handler_base;

namespace {

// Streams per codec assumed when the camera cannot say.
constexpr int kDefaultMaxStreams = 2;
// Most stream identifiers listed for one codec, whatever the camera claims.
constexpr int kMaxListedStreams = 64;
// No camera stream carries a host stream that is not running.
constexpr int kNotRunning = -1;
// Longest number a stored setting may hold (fits a 32-bit integer).
constexpr std::size_t kMaxSettingDigits = 9;
constexpr std::size_t kMinSteppedLength = 5;
constexpr std::size_t kMinValueListLength = 2;

// How a setting's value must look. The stored text goes into the camera's
// encoder commands as it is, so nothing else is taken.
enum class EForm { Decimal, Resolution };

using SettingReader = CError (COrvoCamera::*)(int, int, VideoCodec, CStringList&, KRAPI_VALUE_TYPE&);
using SettingWriter = CError (COrvoCamera::*)(int, int, VideoCodec, CString&);

// One per-stream setting: its property, the last word of its database key,
// the information text of its read response, and the camera's reader and
// writer.
struct SVideoSetting {
    EP_PROPERTY_ID id;
    const char* keyWord;
    const char* info;
    EForm form;
    SettingReader read;
    SettingWriter write;
};

const SVideoSetting kVideoSettings[] = {
    {EP_VideoCodecResolution, "res", "The Video Resolution", EForm::Resolution,
     &COrvoCamera::getVideoCodecResolution, &COrvoCamera::setVideoCodecResolution},
    {EP_VideoCodecBitRate, "brate", "The Video Bit Rate", EForm::Decimal, &COrvoCamera::getVideoCodecBitRate,
     &COrvoCamera::setVideoCodecBitRate},
    {EP_VideoCodecQuality, "qual", "The Video Quality", EForm::Decimal, &COrvoCamera::getVideoCodecQuality,
     &COrvoCamera::setVideoCodecQuality},
    {EP_VideoCodecFrameRate, "fps", "The Video Frame Rate", EForm::Decimal, &COrvoCamera::getVideoCodecFrameRate,
     &COrvoCamera::setVideoCodecFrameRate},
    {EP_VideoCodecKeyFrameInterval, "kfInterval", "The Video Key Frame Interval", EForm::Decimal,
     &COrvoCamera::getVideoCodecKeyFrameInterval, &COrvoCamera::setVideoCodecKeyFrameInterval},
};

const SVideoSetting* videoSetting(EP_PROPERTY_ID id) {
    for (const SVideoSetting& setting : kVideoSettings)
        if (setting.id == id)
            return &setting;
    return nullptr;
}

CError notSupported() { return CError(3, 3, "property not supported"); }

// "<codec token>_<codec stream>_video_<word>" in the stream input's database.
CString settingKey(const SVideoStreamId& stream, const SVideoSetting& setting) {
    return CString(orvo_camera_base::streamToken(stream.codec) + "_" + std::to_string(stream.codecStream) +
                   "_video_" + setting.keyWord);
}

bool isDecimal(const std::string& text) {
    if (text.empty() || text.size() > kMaxSettingDigits)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool hasForm(const std::string& text, EForm form) {
    if (form == EForm::Decimal)
        return isDecimal(text);
    const std::size_t x = text.find('x');
    return x != std::string::npos && isDecimal(text.substr(0, x)) && isDecimal(text.substr(x + 1));
}

std::string joinedTexts(const CStringList& list, std::size_t from) {
    std::string text;
    for (std::size_t i = from; i < list.size(); ++i)
        text += (i == from ? "" : ", ") + list[i].str();
    return text;
}

// A value of the right form checked against what the camera's reader
// advertises: minimum, maximum and step (indicator 0), or the allowed
// values. (15, 3) when it lies outside; a profile that advertises no usable
// range leaves the form check alone.
CError outsideAdvertised(const CProperty& property, const std::string& value, const CStringList& list,
                         KRAPI_VALUE_TYPE type) {
    const std::string prefix = "Value " + value + " for " + property.getName().str();
    if (type == orvo_camera_base::KRAPI_VALUE_NONE) {
        if (list.size() < kMinSteppedLength)
            return CError::Success();
        const long long number = std::stoll(value);
        const long long low = DecimalOr(list[2], 0);
        const long long high = DecimalOr(list[3], 0);
        const long long step = std::max(1, DecimalOr(list[4], 1));
        if (number < low || number > high || (number - low) % step != 0)
            return CError(15, 3, prefix + " is outside " + list[2].str() + " to " + list[3].str() + " in steps of " +
                                     std::to_string(step));
        return CError::Success();
    }
    if (list.size() <= kMinValueListLength)
        return CError::Success();
    for (std::size_t i = kMinValueListLength; i < list.size(); ++i)
        if (list[i].str() == value)
            return CError::Success();
    return CError(15, 3, prefix + " is not one of " + joinedTexts(list, kMinValueListLength));
}

CError malformedValue(const CProperty& property, EForm form) {
    const char* expected = form == EForm::Resolution ? "WIDTHxHEIGHT" : "a decimal number";
    return CError(12, 3, "Invalid value for " + property.getName().str() + ": expected " + expected);
}

// The camera stream carrying a host stream: its place in the input's
// actual-stream map while it runs, else kNotRunning.
int actualStreamNumber(const std::map<int, std::vector<SVideoStreamId>>& actualStreams,
                       const SVideoStreamId& stream, bool running) {
    if (!running)
        return kNotRunning;
    auto input = actualStreams.find(stream.input);
    if (input == actualStreams.end())
        return kNotRunning;
    for (std::size_t i = 0; i < input->second.size(); ++i)
        if (input->second[i] == stream)
            return static_cast<int>(i);
    return kNotRunning;
}

// The "codec" parameter: one of the three video codecs.
VideoCodec codecParam(const CProperty& property) {
    const VideoCodec codec = GetParamByName<VideoCodec>(property, "codec");
    if (codec < handler_impl::VideoCodec_MJPEG || codec > handler_impl::VideoCodec_H264)
        throw CParamRangeError(property.getName(), CString("codec"));
    return codec;
}

} // namespace

SVideoStreamId COrvoController::GetStreamParam(const CProperty& property) {
    const SVideoStreamId stream = GetStreamIdParam<SVideoStreamId>(property, "failed to parse stream ID");
    if (stream.codec < handler_impl::VideoCodec_MJPEG || stream.codec > handler_impl::VideoCodec_H264)
        throw CParamRangeError(property.getName(), CString("codec"));
    int maxStreams = kDefaultMaxStreams;
    CString maxText;
    if (initializeCameraCapabilitySync() &&
        camera()->getVideoCodecMaxStreams(stream.input, stream.codec, maxText).isSuccess())
        maxStreams = DecimalOr(maxText, kDefaultMaxStreams);
    if (stream.codecStream < 0 || stream.codecStream >= maxStreams)
        throw CParamRangeError(property.getName(), CString("codecstream"));
    return stream;
}

CPropertyResponse COrvoController::getVideoCodecProperty(const CProperty& property, CAuthentication,
                                                         EP_PROPERTY_ID id) {
    const int index = GetIndexParam(property, "camera");
    COrvoCamera& cam = *camera();
    CStringList list;
    CString value;
    KRAPI_VALUE_TYPE type = orvo_camera_base::KRAPI_VALUE_LIST;

    if (const SVideoSetting* setting = videoSetting(id)) {
        const SVideoStreamId stream = GetStreamParam(property);
        const int actual = actualStreamNumber(m_actualStreams, stream, isActiveVideoStream(stream));
        if (CError asked = (cam.*setting->read)(index, actual, stream.codec, list, type))
            return errorResponse(property, asked);
        if (list.size() < kMinValueListLength)
            return errorResponse(property, CError(15, 3, "Invalid values' list from the camera"));
        // The host sees what it configured; the camera's default is stored
        // on the first read.
        CString stored;
        if (CError read = readFromInputDb(InputClass_Video, stream.input, settingKey(stream, *setting), stored,
                                          list[1]))
            return errorResponse(property, read);
        if (stored.empty())
            return errorResponse(property, CError(7, 0, "Invalid data from config DB"));
        CPropertyResponse response = valueResponse(property, stored);
        response.setDefaultValue(list[1]);
        if (type == orvo_camera_base::KRAPI_VALUE_NONE) {
            if (list.size() < kMinSteppedLength)
                return errorResponse(property, CError(15, 3, "Invalid value range from the camera"));
            response.setRange(CSteppedRange(list[2], list[3], list[4]));
        } else {
            response.setRange(CVector<CString>(CStringList(list.begin() + 2, list.end())));
        }
        return withInfo(response, setting->info);
    }

    switch (id) {
    case EP_VideoCodecProperties: return namesResponse(property, cam.getVideoCodecProperties(index, list), list);
    case EP_VideoCodecCount: return singleResponse(property, cam.getVideoCodecCount(index, value), value);
    case EP_VideoCodecId: {
        const int codecIndex = GetIndexParam(property, "index");
        return singleResponse(property, cam.getVideoCodecId(index, codecIndex, value), value);
    }
    case EP_VideoCodecName:
    case EP_VideoCodecMime: {
        const VideoCodec codec = codecParam(property);
        const char* text = id == EP_VideoCodecName ? handler_impl::VideoCodec_GetName(codec)
                                                   : handler_impl::VideoCodec_GetMime(codec);
        return text ? valueResponse(property, text) : errorResponse(property, notSupported());
    }
    case EP_VideoCodecResolutionList: {
        const VideoCodec codec = codecParam(property);
        const CError asked = cam.getVideoCodecResolutionList(index, codec, list, type);
        return withInfo(choicesResponse(property, asked, list), "Supported resolutions");
    }
    case EP_VideoCodecMaxStreams: {
        const VideoCodec codec = codecParam(property);
        return singleResponse(property, cam.getVideoCodecMaxStreams(index, codec, value), value);
    }
    case EP_VideoCodecStreams: {
        const VideoCodec codec = codecParam(property);
        if (CError asked = cam.getVideoCodecMaxStreams(index, codec, value))
            return errorResponse(property, asked);
        CPropertyResponse response{CValueProperty(property)};
        const int maxStreams = std::min(DecimalOr(value, 0), kMaxListedStreams);
        for (int number = 0; number < maxStreams; ++number)
            response.getProperty().addValue(SVideoStreamId(index, codec, number).toString());
        return response;
    }
    default: return errorResponse(property, notSupported());
    }
}

CPropertyResponse COrvoController::setVideoCodecProperty(const CValueProperty& property, CAuthentication,
                                                         EP_PROPERTY_ID id) {
    const int index = GetIndexParam(property, "camera");
    CString value = FirstValue(property);
    const SVideoSetting* setting = videoSetting(id);
    if (!setting)
        return errorResponse(property, CError(3, 3, "Unsupported operation"));
    if (!hasForm(value.str(), setting->form))
        return errorResponse(property, malformedValue(property, setting->form));

    const SVideoStreamId stream = GetStreamParam(property);
    const int actual = actualStreamNumber(m_actualStreams, stream, isActiveVideoStream(stream));
    // Only a value the camera advertises for this stream is stored: the
    // stream would otherwise be built with a setting the camera refuses.
    CStringList advertised;
    KRAPI_VALUE_TYPE type = orvo_camera_base::KRAPI_VALUE_LIST;
    if (CError asked = (camera()->*setting->read)(index, actual, stream.codec, advertised, type))
        return writeResponse(property, asked);
    if (CError outside = outsideAdvertised(property, value.str(), advertised, type))
        return writeResponse(property, outside);
    if (actual != kNotRunning) {
        if (CError written = (camera()->*setting->write)(index, actual, stream.codec, value))
            return writeResponse(property, written);
    }
    if (CError stored = writeToInputDb(InputClass_Video, stream.input, settingKey(stream, *setting), value))
        return writeResponse(property, stored);
    // A running stream is rebuilt with the new setting.
    invalidateVideoStream(stream);
    return writeResponse(property, CError::Success());
}

} // namespace orvo_controller
} // namespace kestrel
