/*
 * Maps each audio codec to its name, its sample rate, the gst-launch text of its source, encoder
 * and RTP payloader, and its multipart part type where it has one. audioCodecNamed inverts
 * audioCodecName by trying the four codecs in turn, so the two agree for every enumerator the loop
 * lists.
 */
#include "tools/camsim/audioMedium.h"

namespace kestrel {
namespace camsim {

namespace {

constexpr int kNarrowbandRate = 8000;
constexpr int kAacRate = 16000;
constexpr int kAacBitRate = 32000;
constexpr int kMillisecondsPerSecond = 1000;
constexpr long long kMaxPacketMs = 20;
constexpr long long kNanosecondsPerMillisecond = 1000000;
// A tone a listener tells from silence and from noise.
constexpr int kToneHz = 440;

// The encoder element of each codec. G.726 and AAC get their bit rate as a property, and the empty
// string after the switch covers a value outside the enumeration.
std::string encoderOf(EAudioCodec codec) {
    switch (codec) {
    case EAudioCodec::MuLaw:
        return "mulawenc";
    case EAudioCodec::ALaw:
        return "alawenc";
    case EAudioCodec::G726:
        return "avenc_g726 bitrate=" + std::to_string(kG726BitRate);
    case EAudioCodec::Aac:
        return "avenc_aac bitrate=" + std::to_string(kAacBitRate);
    }
    return "";
}

} // namespace

const char* audioCodecName(EAudioCodec codec) {
    switch (codec) {
    case EAudioCodec::MuLaw:
        return "pcmu";
    case EAudioCodec::ALaw:
        return "pcma";
    case EAudioCodec::G726:
        return "g726";
    case EAudioCodec::Aac:
        return "aac";
    }
    return "";
}

std::optional<EAudioCodec> audioCodecNamed(const std::string& name) {
    for (EAudioCodec codec : {EAudioCodec::MuLaw, EAudioCodec::ALaw, EAudioCodec::G726, EAudioCodec::Aac}) {
        if (name == audioCodecName(codec)) {
            return codec;
        }
    }
    return std::nullopt;
}

int audioSampleRate(EAudioCodec codec) {
    return codec == EAudioCodec::Aac ? kAacRate : kNarrowbandRate;
}

std::string audioEncoderDescription(EAudioCodec codec, int bufferMs) {
    const int rate = audioSampleRate(codec);
    // samplesperbuffer is rate × bufferMs / 1000, so 8000 Hz and 40 ms give 320 samples, and 16000
    // Hz and 20 ms give 320 as well. Integer division drops any fraction, so 8000 Hz and 1 ms give
    // 8.
    return "audiotestsrc is-live=true wave=sine freq=" + std::to_string(kToneHz) +
           " samplesperbuffer=" + std::to_string(rate * bufferMs / kMillisecondsPerSecond) +
           " ! audio/x-raw,rate=" + std::to_string(rate) + ",channels=1 ! " + encoderOf(codec);
}

std::string audioPayloaderDescription(EAudioCodec codec, const std::string& name, int pt) {
    // At most 20 ms a packet: the G.726 encoder gives 256 ms at a time.
    const std::string ptime = " max-ptime=" + std::to_string(kMaxPacketMs * kNanosecondsPerMillisecond);
    // max-ptime is given in nanoseconds: 20 × 1000000 = 20000000.
    switch (codec) {
    case EAudioCodec::MuLaw:
        return "rtppcmupay name=" + name + ptime;
    case EAudioCodec::ALaw:
        return "rtppcmapay name=" + name + ptime;
    case EAudioCodec::G726:
        return "rtpg726pay name=" + name + " pt=" + std::to_string(pt) + ptime;
    case EAudioCodec::Aac:
        // The AAC payloader gets no max-ptime. It and G.726 take `pt`, while the G.711 payloaders
        // keep their static payload types.
        return "rtpmp4gpay name=" + name + " pt=" + std::to_string(pt);
    }
    return "";
}

std::optional<std::string> audioPartType(EAudioCodec codec) {
    // The types the family's cameras give their parts. multipartdemux
    // passes both on as caps of that name, unmapped.
    switch (codec) {
    case EAudioCodec::MuLaw:
        return std::string("audio/pcmu");
    case EAudioCodec::G726:
        return std::string("audio/32kadpcm");
    // A-law and AAC fall through to nothing: the family has no HTTP part type for them.
    case EAudioCodec::ALaw:
    case EAudioCodec::Aac:
        break;
    }
    return std::nullopt;
}

} // namespace camsim
} // namespace kestrel
