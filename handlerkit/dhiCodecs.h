// Codec enumerations and stream identifiers shared by handlers and the host.
//
// A stream identifier travels between host and handler as text: a video
// stream is "<input>/<codec token>/<codec stream>" (0/H264/1), an audio
// stream "<input>/<codec token>" (1/G711mulaw). The text forms and their
// parsers are part of the host interface; handlers pass the identifiers by
// value. Everything here is stateless and may be used from any thread.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "hostapi/hostProperty.h"

namespace kestrel {
namespace handler_impl {

enum VideoCodec : std::int32_t {
    VideoCodec_MJPEG = 0,
    VideoCodec_MPEG4 = 1,
    VideoCodec_H264 = 2,
};

enum AudioCodec : std::int32_t {
    AudioCodec_G711ALaw = 0,
    AudioCodec_G711MuLaw = 1,
    AudioCodec_G726 = 2,
    AudioCodec_AAC = 3,
};

// Display name and MIME type: static text owned by the library, or null for
// a value without one (G.726 and AAC have neither; values outside the
// enumeration have nothing).
const char* VideoCodec_GetName(VideoCodec codec);
const char* VideoCodec_GetMime(VideoCodec codec);
const char* AudioCodec_GetName(AudioCodec codec);
const char* AudioCodec_GetMime(AudioCodec codec);
// Stream token (as below), or null for a value outside the enumeration.
const char* VideoCodec_GetToken(VideoCodec codec);
const char* AudioCodec_GetToken(AudioCodec codec);

// Stream tokens ("MJPEG", "MP4V", "H264"; "G711alaw", "G711mulaw", "G726",
// "AAC"). Writing a value outside the enumeration writes nothing and leaves
// the stream failed. Reading takes one whitespace-delimited word and matches
// it case-sensitively; an unknown word leaves the target unchanged and sets
// the fail bit.
std::ostream& operator<<(std::ostream& os, VideoCodec codec);
std::ostream& operator<<(std::ostream& os, AudioCodec codec);
std::istream& operator>>(std::istream& is, VideoCodec& codec);
std::istream& operator>>(std::istream& is, AudioCodec& codec);

// One encoded video stream: the input (camera) number, the codec and the
// index among the streams this input offers in that codec. A plain value;
// range checks against a camera are the caller's.
struct SVideoStreamId {
    std::int32_t input = 0;
    VideoCodec codec = VideoCodec_MJPEG;
    std::int32_t codecStream = 0;

    SVideoStreamId() = default;
    SVideoStreamId(int input, VideoCodec codec, int codecStream)
        : input(input), codec(codec), codecStream(codecStream) {}

    // "input/token/codecStream"; a codec outside the enumeration gives an
    // empty token, a text FromString refuses.
    std::string toString() const;
    // Empty for every malformed text; never throws for bad input.
    static std::optional<SVideoStreamId> FromString(const std::string& text);

    bool operator<(const SVideoStreamId& o) const;
    bool operator==(const SVideoStreamId& o) const;
    bool operator!=(const SVideoStreamId& o) const { return !(*this == o); }
};

// One encoded audio stream: the audio input number and the codec.
struct SAudioStreamId {
    std::int32_t input = 0;
    AudioCodec codec = AudioCodec_G711ALaw;

    SAudioStreamId() = default;
    SAudioStreamId(int input, AudioCodec codec) : input(input), codec(codec) {}

    std::string toString() const;
    static std::optional<SAudioStreamId> FromString(const std::string& text);

    bool operator<(const SAudioStreamId& o) const;
    bool operator==(const SAudioStreamId& o) const;
    bool operator!=(const SAudioStreamId& o) const { return !(*this == o); }
};

// Write the identifier text (failing the stream for an unknown codec).
std::ostream& operator<<(std::ostream& os, const SVideoStreamId& id);
std::ostream& operator<<(std::ostream& os, const SAudioStreamId& id);
// Read an identifier: each field is stored as soon as its piece converts;
// the first piece that does not convert stops the read and sets the fail bit.
std::istream& operator>>(std::istream& is, SVideoStreamId& id);
std::istream& operator>>(std::istream& is, SAudioStreamId& id);

} // namespace handler_impl

namespace device_handler {
inline namespace v1_0 {

// Property values naming a codec by its stream token; the whole text must be
// one token. Throw CTypeError naming the enumeration's run-time type.
template <> handler_impl::VideoCodec ConvertPropValue<handler_impl::VideoCodec>(const CString& text);
template <> handler_impl::AudioCodec ConvertPropValue<handler_impl::AudioCodec>(const CString& text);

} // namespace v1_0
} // namespace device_handler
} // namespace kestrel
