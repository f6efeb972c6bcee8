// The device controller's audio streams: creation (the camera's stream URL
// for the stored bit rate, the pipeline and its stream controller) and
// invalidation (asking the host to drop a stream) through the audio stream
// table (orvoStreamTable.h).
#include <string>

#include "orvolib/gstContext.h"
#include "orvolib/orvoAudioPipeline.h"
#include "orvolib/orvoController.h"
#include "orvolib/orvoRequestLatch.h"

namespace kestrel {
namespace orvo_controller {

using device_handler::Call;
using device_handler::InputClass_Audio;
using orvo_camera_base::SOrvoAudValsInDb;
using orvo_utility::COrvoRequestLatch;

namespace {

constexpr int kLogNotice = 1;
constexpr int kLogFailure = 2;
constexpr int kLogPipelineFailure = 3;
// Where an unreachable camera's stream points: nowhere, so the pipeline
// fails and the host asks again.
constexpr const char* kNoCameraUrl = "rtsp:///";
constexpr int kUnknownCodec = 13;

CString storedBitRateKey(const SAudioStreamId& stream) {
    return CString(orvo_camera_base::streamToken(stream.codec) + "_audio_brate");
}

} // namespace

void COrvoController::invalidateAudioStream(const SAudioStreamId& stream) { m_audioStreams.invalidate(stream); }

CError COrvoController::audioStreamUrl(const SAudioStreamId& stream, std::string& bitRate, std::string& url) {
    SOrvoAudValsInDb defaults;
    camera()->getAudioStreamDefaults(stream, defaults);
    CString stored;
    // A stored bit rate that cannot be read gives way to the camera's
    // default; the stream is still asked for.
    if (readFromInputDb(InputClass_Audio, stream.input, storedBitRateKey(stream), stored, defaults.bitRate) ||
        stored.empty())
        stored = defaults.bitRate;
    SOrvoAudValsInDb values;
    values.bitRate = stored;
    bitRate = stored.str();
    return camera()->getAudioStreamUrl(values, stream, url);
}

void COrvoController::createAudioStreamSync(IStreamController*& result, CString streamId, const CCallback& cb) {
    static const char* const kFunction = "createAudioStreamSync";
    const auto parsed = SAudioStreamId::FromString(streamId.str());
    if (!parsed) {
        Call(cb, CError(12, 3, "Bad stream ID specified"));
        return;
    }
    const SAudioStreamId stream = *parsed;
    if (stream.input < 0) {
        Call(cb, CError(12, 3, "input parameter is out of range"));
        return;
    }
    // A pipeline still running for this identifier is told to go.
    invalidateAudioStream(stream);

    std::string url = kNoCameraUrl;
    std::string bitRate;
    if (!initializeCameraCapabilitySync()) {
        // An unreachable camera still gets a pipeline; it fails and the host
        // asks again.
        logNoCamera(kFunction);
    } else if (CError refused = audioStreamUrl(stream, bitRate, url)) {
        // The camera does not serve this codec (or input): a pipeline
        // pointing nowhere would only fail later.
        context().log(kLogFailure, "%s: %s", kFunction, refused.getDetails().c_str());
        Call(cb, COrvoRequestLatch::answerOf(refused));
        return;
    }
    if (COrvoRequestLatch::currentCancelled()) {
        Call(cb, COrvoRequestLatch::cancelledResult());
        return;
    }

    CGstContext::Get();
    COrvoAudioPipeline built(url, stream.codec, bitRate, context().getAuthentication());
    if (const CError& failed = built.error()) {
        // A codec the transport does not carry is a notice; a missing
        // element is a construction failure.
        context().log(failed.getCode() == kUnknownCodec ? kLogNotice : kLogPipelineFailure, "%s: %s", kFunction,
                      failed.getDetails().c_str());
        Call(cb, failed);
        return;
    }
    m_audioStreams.add(stream, built.source());
    handler_impl::CSimpleStreamController* controller = built.newStreamController();
    if (!controller) {
        context().log(kLogPipelineFailure, "%s: %s", kFunction, "bus could not be created.");
        Call(cb, CError(2, 0, "bus could not be created."));
        return;
    }
    result = controller;
    Call(cb, CError::Success());
}

} // namespace orvo_controller
} // namespace kestrel
