/*
 * Maps the video and audio codec enumerations to display names, MIME types and stream tokens
 * through tables indexed by enumeration value, and builds the stream identifiers' text and stream
 * conversions on those tables. Every lookup is bounds-checked, so a value outside a table gives
 * null, an empty token or a failed stream instead of a read past the table. Whole-text parsing
 * (FromString and property values) needs each piece to be an exact token or an exact whole number.
 * Stream reads store each field as soon as its piece converts.
 */
#include "handlerkit/dhiCodecs.h"

#include <cstdio>
#include <istream>
#include <ostream>
#include <string>
#include <typeinfo>

namespace kestrel {
namespace handler_impl {

namespace {

// One table row; row order must follow the enumeration values, because lookup and both token
// matchers use the row index as the value.
struct SCodecText {
    const char* name;   // display name, or null
    const char* mime;   // MIME type, or null
    const char* token;  // stream token
};

// Indexed by the enumeration's value.
const SCodecText kVideoCodecs[] = {
    {"Motion JPEG", "video/JPEG", "MJPEG"},
    {"MPEG-4", "video/MP4V-ES", "MP4V"},
    {"H.264", "video/H264", "H264"},
};

// G.726 and AAC rows have no name or MIME type, so their getters return null while their tokens
// still exist.
const SCodecText kAudioCodecs[] = {
    {"G.711 A-Law", "audio/PCMA", "G711alaw"},
    {"G.711 \xC2\xB5" "-Law", "audio/PCMU", "G711mulaw"},  // µ in UTF-8
    {nullptr, nullptr, "G726"},
    {nullptr, nullptr, "AAC"},
};

template <std::size_t N>
const SCodecText* lookup(const SCodecText (&table)[N], std::int32_t value) {
    // The sign test comes before the cast, so a negative value cannot wrap to a large index; with
    // N = 3, only values 0, 1 and 2 pass.
    if (value < 0 || static_cast<std::size_t>(value) >= N) return nullptr;
    return &table[value];
}

// One text of a codec's entry, or null when the value has no entry.
template <std::size_t N>
const char* textOf(const SCodecText (&table)[N], std::int32_t value, const char* SCodecText::*field) {
    const SCodecText* entry = lookup(table, value);
    return entry ? entry->*field : nullptr;
}

template <std::size_t N>
std::ostream& writeToken(std::ostream& os, const SCodecText (&table)[N], std::int32_t value) {
    const SCodecText* entry = lookup(table, value);
    if (!entry) {
        os.clear(std::ios::failbit);
        return os;
    }
    return os << entry->token;
}

template <class Codec, std::size_t N>
std::istream& readToken(std::istream& is, const SCodecText (&table)[N], Codec& codec) {
    std::string word;
    // When no word can be read the stream is already failed and the codec is left as it was.
    if (!(is >> word)) return is;
    for (std::size_t i = 0; i < N; ++i) {
        if (word == table[i].token) {
            codec = static_cast<Codec>(i);
            return is;
        }
    }
    is.setstate(std::ios::failbit);
    return is;
}

// Whole-text conversion: no whitespace skipping, the read must succeed and
// use up the text. So "1", "+1" and "-1" convert, " 1", "1 " and "" do not;
// nor does a number out of range. The host library's whole-number rule.
bool convertWhole(const std::string& text, std::int32_t& value) {
    try {
        // The host conversion throws CTypeError for any text it refuses; that is mapped to false,
        // so this overload never throws for bad text.
        value = device_handler::ConvertPropValue<int>(device_handler::CString(text));
        return true;
    } catch (const device_handler::CTypeError&) {
        return false;
    }
}

// A codec's whole text is exactly one of its table's tokens.
template <class Codec, std::size_t N>
bool tokenWhole(const SCodecText (&table)[N], const std::string& text, Codec& codec) {
    for (std::size_t i = 0; i < N; ++i) {
        if (text == table[i].token) {
            codec = static_cast<Codec>(i);
            return true;
        }
    }
    return false;
}

bool convertWhole(const std::string& text, VideoCodec& codec) { return tokenWhole(kVideoCodecs, text, codec); }
bool convertWhole(const std::string& text, AudioCodec& codec) { return tokenWhole(kAudioCodecs, text, codec); }

// An unknown codec becomes an empty token, so toString gives a text such as "0//1", which
// FromString refuses because no row has an empty token.
const char* tokenOrEmpty(const SCodecText* entry) { return entry ? entry->token : ""; }

// Reads up to the next '/' (consumed) and converts the piece.
template <class T>
bool readPiece(std::istream& is, T& field) {
    std::string piece;
    // The piece runs to the next '/' or to the end of input, and the '/' is consumed; for the
    // audio codec, the last piece, anything after the token is part of the piece and must match
    // with it.
    if (!std::getline(is, piece, '/')) return false;
    // The piece is converted into a temporary, so the field is left unchanged when conversion
    // fails.
    T value{};
    if (!convertWhole(piece, value)) {
        is.setstate(std::ios::failbit);
        return false;
    }
    field = value;
    return true;
}

} // namespace

const char* VideoCodec_GetName(VideoCodec codec) { return textOf(kVideoCodecs, codec, &SCodecText::name); }
const char* VideoCodec_GetMime(VideoCodec codec) { return textOf(kVideoCodecs, codec, &SCodecText::mime); }
const char* AudioCodec_GetName(AudioCodec codec) { return textOf(kAudioCodecs, codec, &SCodecText::name); }
const char* AudioCodec_GetMime(AudioCodec codec) { return textOf(kAudioCodecs, codec, &SCodecText::mime); }
const char* VideoCodec_GetToken(VideoCodec codec) { return textOf(kVideoCodecs, codec, &SCodecText::token); }
const char* AudioCodec_GetToken(AudioCodec codec) { return textOf(kAudioCodecs, codec, &SCodecText::token); }

std::ostream& operator<<(std::ostream& os, VideoCodec codec) { return writeToken(os, kVideoCodecs, codec); }
std::ostream& operator<<(std::ostream& os, AudioCodec codec) { return writeToken(os, kAudioCodecs, codec); }
std::istream& operator>>(std::istream& is, VideoCodec& codec) { return readToken(is, kVideoCodecs, codec); }
std::istream& operator>>(std::istream& is, AudioCodec& codec) { return readToken(is, kAudioCodecs, codec); }

std::string SVideoStreamId::toString() const {
    char buf[64];
    // Three 32-bit numbers of at most 11 characters each, a token of at most 5 characters and two
    // slashes fit in 64 bytes.
    std::snprintf(buf, sizeof buf, "%d/%s/%d", input, tokenOrEmpty(lookup(kVideoCodecs, codec)), codecStream);
    return buf;
}

std::optional<SVideoStreamId> SVideoStreamId::FromString(const std::string& text) {
    const std::size_t first = text.find('/');
    // "0/H264/1" gives first = 1 and second = 6, so the pieces are "0", text.substr(2, 4) = "H264"
    // and "1".
    if (first == std::string::npos) return std::nullopt;
    SVideoStreamId id;
    if (!convertWhole(text.substr(0, first), id.input)) return std::nullopt;
    const std::size_t second = text.find('/', first + 1);
    if (second == std::string::npos) return std::nullopt;
    if (!convertWhole(text.substr(first + 1, second - first - 1), id.codec)) return std::nullopt;
    // A third slash refuses the text, as in "0/H264/1/2".
    if (text.find('/', second + 1) != std::string::npos) return std::nullopt;
    if (!convertWhole(text.substr(second + 1), id.codecStream)) return std::nullopt;
    return id;
}

// Orders by input, then codec value, then codec stream, so identifiers can serve as ordered map
// keys.
bool SVideoStreamId::operator<(const SVideoStreamId& o) const {
    if (input != o.input) return input < o.input;
    if (codec != o.codec) return static_cast<std::int32_t>(codec) < static_cast<std::int32_t>(o.codec);
    return codecStream < o.codecStream;
}

bool SVideoStreamId::operator==(const SVideoStreamId& o) const {
    return input == o.input && codec == o.codec && codecStream == o.codecStream;
}

std::string SAudioStreamId::toString() const {
    char buf[48];
    // A number of at most 11 characters, a slash and a token of at most 9 characters fit in 48
    // bytes.
    std::snprintf(buf, sizeof buf, "%d/%s", input, tokenOrEmpty(lookup(kAudioCodecs, codec)));
    return buf;
}

std::optional<SAudioStreamId> SAudioStreamId::FromString(const std::string& text) {
    const std::size_t first = text.find('/');
    if (first == std::string::npos) return std::nullopt;
    SAudioStreamId id;
    if (!convertWhole(text.substr(0, first), id.input)) return std::nullopt;
    if (text.find('/', first + 1) != std::string::npos) return std::nullopt;
    if (!convertWhole(text.substr(first + 1), id.codec)) return std::nullopt;
    return id;
}

bool SAudioStreamId::operator<(const SAudioStreamId& o) const {
    if (input != o.input) return input < o.input;
    return static_cast<std::int32_t>(codec) < static_cast<std::int32_t>(o.codec);
}

bool SAudioStreamId::operator==(const SAudioStreamId& o) const { return input == o.input && codec == o.codec; }

std::ostream& operator<<(std::ostream& os, const SVideoStreamId& id) {
    os << id.toString();
    // The text is written even for an unknown codec; only after that is the fail bit set.
    if (!lookup(kVideoCodecs, id.codec)) os.setstate(std::ios::failbit);
    return os;
}

std::ostream& operator<<(std::ostream& os, const SAudioStreamId& id) {
    os << id.toString();
    if (!lookup(kAudioCodecs, id.codec)) os.setstate(std::ios::failbit);
    return os;
}

std::istream& operator>>(std::istream& is, SVideoStreamId& id) {
    if (!readPiece(is, id.input)) return is;
    if (!readPiece(is, id.codec)) return is;
    // The last field is read with >>, which skips leading whitespace and stops at the first
    // character that is not part of the number, unlike the whole-text pieces; a temporary keeps
    // codecStream unchanged on failure.
    std::int32_t codecStream = 0;
    if (is >> codecStream) id.codecStream = codecStream;
    return is;
}

std::istream& operator>>(std::istream& is, SAudioStreamId& id) {
    if (!readPiece(is, id.input)) return is;
    // The result is not needed: a failed piece has already set the fail bit.
    readPiece(is, id.codec);
    return is;
}

} // namespace handler_impl

namespace device_handler {
inline namespace v1_0 {

namespace {

template <class Codec>
Codec convertCodec(const CString& text) {
    Codec codec{};
    // The type error names the enumeration through typeid, whose name text depends on the
    // compiler.
    if (!handler_impl::convertWhole(text.str(), codec)) throw CTypeError(text, typeid(Codec).name());
    return codec;
}

} // namespace

template <> handler_impl::VideoCodec ConvertPropValue<handler_impl::VideoCodec>(const CString& text) {
    return convertCodec<handler_impl::VideoCodec>(text);
}

template <> handler_impl::AudioCodec ConvertPropValue<handler_impl::AudioCodec>(const CString& text) {
    return convertCodec<handler_impl::AudioCodec>(text);
}

} // namespace v1_0
} // namespace device_handler
} // namespace kestrel
