// The device controller's video streams: creation (encoder settings brought
// in line with the stored ones, the stream URL, the pipeline and its stream
// controller), the mapping of host video streams onto the camera's encoder
// streams, and invalidation (asking the host to drop a stream) through the
// stream tables (orvoStreamTable.h).
#include <utility>
#include <vector>

#include "handlerkit/dhiSimpleStreamController.h"
#include "orvolib/gstContext.h"
#include "orvolib/orvoController.h"
#include "orvolib/orvoPropertyShapes.h"
#include "orvolib/orvoRequestLatch.h"
#include "orvolib/orvoVideoPipeline.h"

namespace kestrel {
namespace orvo_controller {

using device_handler::Call;
using device_handler::InputClass_Video;
using handler_impl::VideoCodec;
using orvo_camera_base::SOrvoVidValsInDb;
using orvo_utility::COrvoRequestLatch;

namespace {

constexpr int kMapped = 1;
constexpr int kNoCameraStream = 2;
// Camera inputs and streams per codec assumed when the camera cannot say.
constexpr int kDefaultInputCount = 8;
constexpr int kDefaultStreamsPerCodec = 2;
constexpr VideoCodec kVideoCodecs[] = {handler_impl::VideoCodec_MJPEG, handler_impl::VideoCodec_MPEG4,
                                       handler_impl::VideoCodec_H264};

// Where an unreachable camera's stream points: nothing answers there, so the
// host's pipeline fails and the host asks again later.
constexpr const char* kForceDelayPort = "5540";
constexpr const char* kForceDelayPath = "/force_delay";
constexpr int kLogFailure = 2;
constexpr int kLogPipelineFailure = 3;

// The five stored settings of a stream, in the order they are read and
// written, with their place in the camera values record.
struct SStoredVideoSetting {
    const char* keyWord;
    CString SOrvoVidValsInDb::*field;
};
const SStoredVideoSetting kStoredVideoSettings[] = {
    {"qual", &SOrvoVidValsInDb::quality},
    {"brate", &SOrvoVidValsInDb::bitRate},
    {"kfInterval", &SOrvoVidValsInDb::keyFrameInterval},
    {"fps", &SOrvoVidValsInDb::frameRate},
    {"res", &SOrvoVidValsInDb::resolution},
};

CString storedSettingKey(const SVideoStreamId& stream, const char* keyWord) {
    return CString(orvo_camera_base::streamToken(stream.codec) + "_" + std::to_string(stream.codecStream) +
                   "_video_" + keyWord);
}

} // namespace

void COrvoController::invalidateVideoStream(const SVideoStreamId& stream) {
    m_videoStreams.invalidate(stream);
}

bool COrvoController::isActiveVideoStream(const SVideoStreamId& stream) {
    return static_cast<bool>(m_videoStreams.live(stream));
}

int COrvoController::mapVideoStreamToActualCameraStream(const SVideoStreamId& stream, int& actual) {
    CString maxText;
    if (!camera() || camera()->getCameraMaxStreams(stream.input, maxText))
        return kNoCameraStream;
    std::vector<SVideoStreamId>& slots = m_actualStreams[stream.input];
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i] == stream) {
            actual = static_cast<int>(i);
            return kMapped;
        }
    }
    if (static_cast<int>(slots.size()) < DecimalOr(maxText, 0)) {
        slots.push_back(stream);
        actual = static_cast<int>(slots.size() - 1);
        return kMapped;
    }
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!isActiveVideoStream(slots[i])) {
            slots[i] = stream;
            actual = static_cast<int>(i);
            return kMapped;
        }
    }
    return kNoCameraStream;
}

void COrvoController::stopStreamsFromEncoder() {
    int inputs = kDefaultInputCount;
    const bool ready = initializeCameraCapabilitySync();
    if (ready) {
        CString count;
        camera()->getCameraCount(count);
        inputs = DecimalOr(count, 0);
    }
    for (int input = 0; input < inputs; ++input) {
        for (VideoCodec codec : kVideoCodecs) {
            int streams = kDefaultStreamsPerCodec;
            CString maxText;
            if (ready && !camera()->getVideoCodecMaxStreams(input, codec, maxText))
                streams = DecimalOr(maxText, kDefaultStreamsPerCodec);
            for (int number = 0; number < streams; ++number)
                invalidateVideoStream(SVideoStreamId(input, codec, number));
        }
    }
}

CError COrvoController::checkVideoStreamRange(const SVideoStreamId& stream) {
    const char* const kName = "stream";
    int inputs = 0;
    CString count;
    if (!camera()->getCameraCount(count).isSuccess() || (inputs = DecimalOr(count, 0)) <= 0)
        inputs = 1;
    if (stream.input < 0 || stream.input >= inputs)
        return CError(15, 3, device_handler::CParamRangeError(CString(kName), CString("input")).getMessage());
    int maxStreams = kDefaultStreamsPerCodec;
    CString maxText;
    if (camera()->getVideoCodecMaxStreams(stream.input, stream.codec, maxText).isSuccess())
        maxStreams = DecimalOr(maxText, kDefaultStreamsPerCodec);
    if (stream.codecStream < 0 || stream.codecStream >= maxStreams)
        return CError(15, 3, device_handler::CParamRangeError(CString(kName), CString("codecstream")).getMessage());
    return CError::Success();
}

CError COrvoController::readStoredVideoSettings(const SVideoStreamId& stream, SOrvoVidValsInDb& values) {
    for (const auto& setting : kStoredVideoSettings) {
        CString stored;
        if (CError read = readFromInputDb(InputClass_Video, stream.input, storedSettingKey(stream, setting.keyWord),
                                          stored, values.*setting.field))
            return read;
        if (stored.empty())
            return CError(7, 0, "Invalid data from config DB");
        values.*setting.field = stored;
    }
    return CError::Success();
}

void COrvoController::writeChangedVideoSettings(const SVideoStreamId& stream, const SOrvoVidValsInDb& stored,
                                                const SOrvoVidValsInDb& camera) {
    for (const auto& setting : kStoredVideoSettings) {
        if (stored.*setting.field == camera.*setting.field)
            continue;
        writeToInputDb(InputClass_Video, stream.input, storedSettingKey(stream, setting.keyWord),
                       camera.*setting.field);
    }
}

CError COrvoController::videoStreamUrl(const SVideoStreamId& stream, std::string& url) {
    int actual = 0;
    if (mapVideoStreamToActualCameraStream(stream, actual) != kMapped)
        return CError(12, 0, "Failed to allocate an available camera stream for video streaming");
    SOrvoVidValsInDb defaults;
    camera()->getVideoStreamDefaults(stream, defaults);
    SOrvoVidValsInDb stored = defaults;
    if (CError read = readStoredVideoSettings(stream, stored))
        return read;
    // The camera may keep other values than the stored ones (it adjusted
    // them, or refused a write): those become the stored settings, and a
    // camera that refused gets one more request with them.
    SOrvoVidValsInDb sent = stored;
    CError asked = camera()->getVideoStreamUrl(sent, stream, actual, url);
    writeChangedVideoSettings(stream, stored, sent);
    if (asked.isSuccess())
        return asked;
    if (stored.frameRate == sent.frameRate && stored.resolution == sent.resolution && stored.quality == sent.quality &&
        stored.keyFrameInterval == sent.keyFrameInterval && stored.bitRate == sent.bitRate)
        return asked;
    SOrvoVidValsInDb again = sent;
    asked = camera()->getVideoStreamUrl(again, stream, actual, url);
    writeChangedVideoSettings(stream, sent, again);
    return asked;
}

void COrvoController::createVideoStreamSync(IStreamController*& result, CString streamId, const CCallback& cb) {
    static const char* const kFunction = "createVideoStreamSync";
    const auto parsed = SVideoStreamId::FromString(streamId.str());
    if (!parsed) {
        Call(cb, CError(12, 3, "Bad stream ID specified"));
        return;
    }
    const SVideoStreamId stream = *parsed;
    if (stream.input < 0 || stream.codecStream < 0) {
        Call(cb, CError(15, 3, device_handler::CParamRangeError(CString("stream"),
                                                                CString(stream.input < 0 ? "input" : "codecstream"))
                                   .getMessage()));
        return;
    }
    // A pipeline still running for this identifier is told to go.
    invalidateVideoStream(stream);

    std::string url = "rtsp://" + orvo_camera_base::StreamAuthority(address(), kForceDelayPort) + kForceDelayPath;
    if (!initializeCameraCapabilitySync()) {
        // An unreachable camera still gets a pipeline; it fails and the host
        // asks again.
        logNoCamera(kFunction);
    } else {
        if (CError refused = checkVideoStreamRange(stream)) {
            Call(cb, COrvoRequestLatch::answerOf(refused));
            return;
        }
        if (CError failed = videoStreamUrl(stream, url)) {
            context().log(kLogFailure, "%s: %s", kFunction, failed.getDetails().c_str());
            Call(cb, COrvoRequestLatch::answerOf(failed));
            return;
        }
    }
    if (COrvoRequestLatch::currentCancelled()) {
        // The host gave up on it while the camera was asked: nothing is built.
        Call(cb, COrvoRequestLatch::cancelledResult());
        return;
    }

    CGstContext::Get();
    COrvoVideoPipeline built(url, stream.codec, context().getAuthentication());
    if (built.error()) {
        context().log(kLogPipelineFailure, "%s: %s", kFunction, built.error().getDetails().c_str());
        Call(cb, built.error());
        return;
    }
    m_videoStreams.add(stream, built.source());
    handler_impl::CSimpleStreamController* controller = built.newStreamController();
    if (!controller) {
        context().log(kLogPipelineFailure, "%s: %s", kFunction, "bus could not be created.");
        Call(cb, CError(2, 3, "bus could not be created."));
        return;
    }
    // RTSP carries the camera's capture times; a multipart stream has none,
    // so the host takes the reception times.
    device_handler::TimestampSource times = device_handler::TimestampSource_Default;
    if (url.rfind("rtsp:", 0) == 0)
        times = device_handler::TimestampSource_Device;
    else if (url.rfind("http:", 0) == 0)
        times = device_handler::TimestampSource_Reception;
    controller->setTimestampSource(times);
    result = controller;
    Call(cb, CError::Success());
}

} // namespace orvo_controller
} // namespace kestrel
