/*
 * Table-driven checks of the codec enumerations and the stream identifiers built on them. They
 * cover display names and MIME types, the short tokens that the stream operators write and read,
 * and the text forms of video and audio stream identifiers. They also check identifier ordering
 * and equality, and ConvertPropValue turning a property text into a codec. Invalid inputs are
 * checked as carefully as valid ones. A failed read must set the stream's fail state and leave its
 * target as it was, or in the identifier case keep the fields not yet reached.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <typeinfo>
#include <vector>

#include "handlerkit/dhiCodecs.h"

using namespace kestrel::handler_impl;
using kestrel::device_handler::ConvertPropValue;
using kestrel::device_handler::CString;
using kestrel::device_handler::CTypeError;

namespace {

// One parse case: the text, whether FromString must accept it, and the identifier expected when it
// does.
struct VideoCase {
    const char* text;
    bool valid;
    SVideoStreamId id;
};

struct AudioCase {
    const char* text;
    bool valid;
    SAudioStreamId id;
};

// Maps null to a printable text, so a null result and a null expectation compare equal and print
// readably.
const char* orNull(const char* s) { return s ? s : "(null)"; }

} // namespace

TEST(Codecs, NamesAndMimeTypes) {
    struct Row { const char* name; const char* mime; const char* wantName; const char* wantMime; };
    const Row rows[] = {
        {VideoCodec_GetName(VideoCodec_MJPEG), VideoCodec_GetMime(VideoCodec_MJPEG), "Motion JPEG", "video/JPEG"},
        {VideoCodec_GetName(VideoCodec_MPEG4), VideoCodec_GetMime(VideoCodec_MPEG4), "MPEG-4", "video/MP4V-ES"},
        {VideoCodec_GetName(VideoCodec_H264), VideoCodec_GetMime(VideoCodec_H264), "H.264", "video/H264"},
        {VideoCodec_GetName(VideoCodec(3)), VideoCodec_GetMime(VideoCodec(3)), nullptr, nullptr},
        {VideoCodec_GetName(VideoCodec(-1)), VideoCodec_GetMime(VideoCodec(-1)), nullptr, nullptr},
        {AudioCodec_GetName(AudioCodec_G711ALaw), AudioCodec_GetMime(AudioCodec_G711ALaw), "G.711 A-Law", "audio/PCMA"},
        {AudioCodec_GetName(AudioCodec_G711MuLaw), AudioCodec_GetMime(AudioCodec_G711MuLaw), "G.711 \xC2\xB5" "-Law",
         "audio/PCMU"},
        {AudioCodec_GetName(AudioCodec_G726), AudioCodec_GetMime(AudioCodec_G726), nullptr, nullptr},
        {AudioCodec_GetName(AudioCodec_AAC), AudioCodec_GetMime(AudioCodec_AAC), nullptr, nullptr},
        {AudioCodec_GetName(AudioCodec(4)), AudioCodec_GetMime(AudioCodec(4)), nullptr, nullptr},
    };
    for (const Row& r : rows) {
        EXPECT_STREQ(orNull(r.name), orNull(r.wantName));
        EXPECT_STREQ(orNull(r.mime), orNull(r.wantMime));
    }
}

TEST(Codecs, TokensRoundTripThroughStreams) {
    for (VideoCodec c : {VideoCodec_MJPEG, VideoCodec_MPEG4, VideoCodec_H264}) {
        std::stringstream s;
        // Writing a codec puts its token in the stream, and reading that text back gives the same
        // codec.
        s << c;
        VideoCodec back = VideoCodec(-1);
        EXPECT_TRUE(s >> back) << s.str();
        EXPECT_EQ(back, c);
        EXPECT_STREQ(VideoCodec_GetToken(c), s.str().c_str());
    }
    EXPECT_EQ(VideoCodec_GetToken(VideoCodec(3)), nullptr);
    EXPECT_STREQ(AudioCodec_GetToken(AudioCodec_AAC), "AAC");
    EXPECT_EQ(AudioCodec_GetToken(AudioCodec(-1)), nullptr);
    std::ostringstream all;
    all << AudioCodec_G711ALaw << ' ' << AudioCodec_G711MuLaw << ' ' << AudioCodec_G726 << ' ' << AudioCodec_AAC;
    EXPECT_EQ(all.str(), "G711alaw G711mulaw G726 AAC");
}

TEST(Codecs, UnknownValueOrTokenFailsTheStream) {
    std::ostringstream out;
    // A value with no token sets failbit and writes nothing at all.
    out << VideoCodec(7);
    EXPECT_TRUE(out.fail());
    EXPECT_EQ(out.str(), "");

    // Tokens match exactly and by case: lowercase, display names, an audio token and empty text
    // all fail, and the target keeps VideoCodec_MPEG4.
    for (const char* text : {"h264", "H.264", "MPEG4", "", "G711alaw"}) {
        std::istringstream in(text);
        VideoCodec c = VideoCodec_MPEG4;
        in >> c;
        EXPECT_TRUE(in.fail()) << text;
        EXPECT_EQ(c, VideoCodec_MPEG4) << text;  // target untouched
    }

    // One whitespace-delimited word is taken; the rest stays in the stream.
    std::istringstream in("  AAC tail");
    AudioCodec a = AudioCodec_G711ALaw;
    in >> a;
    EXPECT_EQ(a, AudioCodec_AAC);
    std::string rest;
    in >> rest;
    EXPECT_EQ(rest, "tail");
}

// Video identifiers are "input/codec/number" with exactly three parts, signed integers allowing a
// single leading '+', no whitespace anywhere, and numbers that fit the field; "99999999999" is
// refused.
TEST(StreamIds, VideoTextForms) {
    const VideoCase cases[] = {
        {"0/H264/1", true, {0, VideoCodec_H264, 1}},
        {"-1/MJPEG/0", true, {-1, VideoCodec_MJPEG, 0}},
        {"12/MP4V/-3", true, {12, VideoCodec_MPEG4, -3}},
        {"+2/MP4V/3", true, {2, VideoCodec_MPEG4, 3}},
        {"0/H264", false, {}},
        {"0/H264/1/2", false, {}},
        {"0/H264/1/", false, {}},
        {"0/h264/1", false, {}},
        {"0/H.264/1", false, {}},
        {"0/G726/1", false, {}},
        {"", false, {}},
        {"0", false, {}},
        {"/H264/1", false, {}},
        {"0//1", false, {}},
        {"0/H264/", false, {}},
        {" 0/H264/1", false, {}},
        {"0/H264/1 ", false, {}},
        {"0/ H264/1", false, {}},
        {"0/H264 /1", false, {}},
        {"x/H264/1", false, {}},
        {"0/H264/1x", false, {}},
        {"99999999999/H264/1", false, {}},
        {"+-1/H264/1", false, {}},
        {"+/H264/1", false, {}},
        {"0/H264/++1", false, {}},
    };
    for (const VideoCase& c : cases) {
        std::optional<SVideoStreamId> id = SVideoStreamId::FromString(c.text);
        ASSERT_EQ(id.has_value(), c.valid) << c.text;
        if (!c.valid) continue;
        EXPECT_EQ(*id, c.id) << c.text;
        // Printing and reparsing gives the same identifier.
        EXPECT_EQ(SVideoStreamId::FromString(id->toString()), id) << c.text;
    }
    EXPECT_EQ(SVideoStreamId(0, VideoCodec_H264, 1).toString(), "0/H264/1");
}

TEST(StreamIds, AudioTextForms) {
    const AudioCase cases[] = {
        {"2/AAC", true, {2, AudioCodec_AAC}},
        {"1/G711mulaw", true, {1, AudioCodec_G711MuLaw}},
        {"0/G711alaw", true, {0, AudioCodec_G711ALaw}},
        {"-4/G726", true, {-4, AudioCodec_G726}},
        {"1/G711mulaw/0", false, {}},
        {"1/G711MULAW", false, {}},
        {"1/", false, {}},
        {"1", false, {}},
        {"/AAC", false, {}},
        {"1/AAC ", false, {}},
        {"1/H264", false, {}},
    };
    for (const AudioCase& c : cases) {
        std::optional<SAudioStreamId> id = SAudioStreamId::FromString(c.text);
        ASSERT_EQ(id.has_value(), c.valid) << c.text;
        if (!c.valid) continue;
        EXPECT_EQ(*id, c.id) << c.text;
        // Every valid audio case is already in printed form, so the text itself must come back.
        EXPECT_EQ(id->toString(), c.text);
    }
}

TEST(StreamIds, StreamOperators) {
    std::ostringstream out;
    out << SVideoStreamId(3, VideoCodec_MPEG4, 2) << ' ' << SAudioStreamId(1, AudioCodec_G711MuLaw);
    EXPECT_EQ(out.str(), "3/MP4V/2 1/G711mulaw");

    std::istringstream in("0/H264/1");
    SVideoStreamId v;
    EXPECT_TRUE(in >> v);
    EXPECT_EQ(v, SVideoStreamId(0, VideoCodec_H264, 1));

    std::istringstream audioIn("2/AAC");
    SAudioStreamId a;
    EXPECT_TRUE(audioIn >> a);
    EXPECT_EQ(a, SAudioStreamId(2, AudioCodec_AAC));

    // A bad codec piece stops the read: the input is stored, the rest kept.
    std::istringstream bad("5/XYZ/9");
    SVideoStreamId partial(1, VideoCodec_MJPEG, 4);
    // The read fails at "XYZ", after the input field was already taken.
    EXPECT_FALSE(bad >> partial);
    EXPECT_EQ(partial, SVideoStreamId(5, VideoCodec_MJPEG, 4));

    // An identifier with a codec outside the enumeration cannot be written.
    std::ostringstream unknown;
    unknown << SVideoStreamId(0, VideoCodec(9), 0);
    EXPECT_TRUE(unknown.fail());
    // toString of an identifier with an unknown codec yields text that FromString refuses.
    EXPECT_FALSE(SVideoStreamId::FromString(SVideoStreamId(0, VideoCodec(9), 0).toString()));
}

TEST(StreamIds, Ordering) {
    // Identifiers order by input, then codec, then number. {0,MJPEG,5} sorts before {0,H264,0}
    // although 5 > 0, so codec is compared before number, and MJPEG before H264.
    std::vector<SVideoStreamId> ids = {{1, VideoCodec_MJPEG, 0}, {0, VideoCodec_H264, 0}, {0, VideoCodec_MJPEG, 5}};
    std::sort(ids.begin(), ids.end());
    const std::vector<SVideoStreamId> want = {{0, VideoCodec_MJPEG, 5}, {0, VideoCodec_H264, 0}, {1, VideoCodec_MJPEG, 0}};
    EXPECT_EQ(ids, want);
    // Input decides first: -1 sorts before 0 whatever the codec and number.
    EXPECT_TRUE(SVideoStreamId(-1, VideoCodec_H264, 9) < SVideoStreamId(0, VideoCodec_MJPEG, 0));
    EXPECT_TRUE(SVideoStreamId(0, VideoCodec_H264, 1) < SVideoStreamId(0, VideoCodec_H264, 2));
    EXPECT_NE(SVideoStreamId(0, VideoCodec_H264, 1), SVideoStreamId(0, VideoCodec_H264, 2));

    std::vector<SAudioStreamId> audio = {{1, AudioCodec_G711ALaw}, {0, AudioCodec_AAC}, {0, AudioCodec_G711MuLaw}};
    std::sort(audio.begin(), audio.end());
    // Audio identifiers order by input, then codec; at input 0 G711MuLaw comes before AAC.
    const std::vector<SAudioStreamId> wantAudio = {{0, AudioCodec_G711MuLaw}, {0, AudioCodec_AAC}, {1, AudioCodec_G711ALaw}};
    EXPECT_EQ(audio, wantAudio);
    EXPECT_NE(SAudioStreamId(0, AudioCodec_AAC), SAudioStreamId(0, AudioCodec_G726));
}

TEST(Codecs, PropertyValueConversion) {
    EXPECT_EQ(ConvertPropValue<VideoCodec>(CString("H264")), VideoCodec_H264);
    EXPECT_EQ(ConvertPropValue<AudioCodec>(CString("G726")), AudioCodec_G726);
    // Each text here is refused: wrong case, padding, empty, two tokens, or a bare number.
    for (const char* text : {"h264", "H264 ", " H264", "", "H264 MJPEG", "2"}) {
        try {
            ConvertPropValue<VideoCodec>(CString(text));
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const CTypeError& e) {
            // The thrown CTypeError names the target type in its message.
            EXPECT_NE(std::strstr(e.what(), typeid(VideoCodec).name()), nullptr) << e.what();
        }
    }
    // A display name is not a token, so conversion to AudioCodec refuses it too.
    EXPECT_THROW(ConvertPropValue<AudioCodec>(CString("G.711 A-Law")), CTypeError);
}
