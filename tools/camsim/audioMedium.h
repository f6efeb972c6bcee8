// The simulator's audio: the codecs its audio input encodes, the live
// source and encoder of each, and how each crosses the wire: the RTP
// payloader of its RTSP path ("/audio/pcmu", "/audio/pcma", "/audio/g726",
// "/audio/aac") and, for the codecs the family serves over HTTP (µ-law and
// G.726), the Content-Type of its multipart parts. The source is a tone,
// 8000 Hz mono (AAC 16000 Hz); G.726 is 32 kbit/s, the rate its part type
// names. Plain values and functions.
#pragma once

#include <optional>
#include <string>

namespace kestrel {
namespace camsim {

enum class EAudioCodec { MuLaw, ALaw, G726, Aac };

// "pcmu", "pcma", "g726", "aac": the last part of the codec's RTSP path
// and its "codec" value on the HTTP path.
const char* audioCodecName(EAudioCodec codec);
// The codec of a name audioCodecName() gives; nothing for any other text.
std::optional<EAudioCodec> audioCodecNamed(const std::string& name);

// Samples per second of the codec's source.
int audioSampleRate(EAudioCodec codec);
// G.726's bit rate, bits per second.
constexpr int kG726BitRate = 32000;

// A gst-launch description of the codec's live source and encoder, ending
// in the encoder. The source gives `bufferMs` milliseconds of audio a
// buffer, which the G.711 encoders keep; the G.726 encoder gives 256 ms at a
// time and the AAC encoder a frame of 1024 samples.
std::string audioEncoderDescription(EAudioCodec codec, int bufferMs);

// The RTP payloader for the codec, named `name`, with payload type `pt`
// for the codecs without a static one (µ-law is 0, A-law 8); G.711 and
// G.726 packets hold at most 20 ms.
std::string audioPayloaderDescription(EAudioCodec codec, const std::string& name, int pt);

// The Content-Type of the codec's multipart parts over HTTP ("audio/pcmu",
// "audio/32kadpcm"); nothing for the codecs the family does not serve
// over HTTP.
std::optional<std::string> audioPartType(EAudioCodec codec);

} // namespace camsim
} // namespace kestrel
