// The simulator's audio input against plain clients. Over RTSP each codec's
// path is a presentation of the audio (first) beside camera stream 1's
// video: the SDP names both, the audio's RTP packets carry its payload
// type, and their RTP times advance by exactly the samples they carry; a
// client that sets up the audio alone gets the codec's caps, sharing the
// medium with the others. Over HTTP the µ-law and G.726 parts carry the
// family's part types, which multipartdemux passes on unmapped, each part
// the same number of samples; clients of one codec share an encoder and
// the parts sent match what a client received. Audio takes the camera's
// faults like video.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/camsim/curlClient.h"
#include "tests/camsim/rtspSessionChecks.h"
#include "tests/camsim/rtspWireClient.h"
#include "tests/camsim/streamClient.h"
#include "tests/support/streamingCamera.h"
#include "tools/camsim/multipartHttpStreamer.h"

namespace kestrel {
namespace camsim {
namespace {

using namespace std::chrono_literals;
using test::CCurlClient;
using test::CRtspWireClient;
using test::CStreamClient;

const std::chrono::milliseconds kWait{20000};
constexpr unsigned kFewBuffers = 5;
// Parts a stream may send that its client did not receive: those on their
// way when the client stopped.
constexpr unsigned kPartsInFlight = 4;

struct SRtspAudioCase {
    const char* name;
    const char* path;
    const char* rtpmap;   // the audio's line in the SDP
    unsigned payloadType;
    int rate;             // samples per second
    int samplesPerByte;   // 0: one AAC frame of 1024 samples a packet
    const char* depay;    // a client's chain after the source
    const char* caps;     // what that chain gives
};

void PrintTo(const SRtspAudioCase& c, std::ostream* out) {
    *out << c.name;
}

const SRtspAudioCase kRtspAudio[] = {
    {"MuLaw", "audio/pcmu", "a=rtpmap:0 PCMU/8000", 0, 8000, 1, "rtppcmudepay",
     "audio/x-mulaw, channels=(int)1, rate=(int)8000"},
    {"ALaw", "audio/pcma", "a=rtpmap:8 PCMA/8000", 8, 8000, 1, "rtppcmadepay",
     "audio/x-alaw, channels=(int)1, rate=(int)8000"},
    {"G726", "audio/g726", "a=rtpmap:97 G726-32/8000", 97, 8000, 2, "rtpg726depay",
     "audio/x-adpcm, channels=(int)1, rate=(int)8000, bitrate=(int)32000, block_align=(int)4, layout=(string)g726"},
    {"Aac", "audio/aac", "a=rtpmap:97 MPEG4-GENERIC/16000", 97, 16000, 0, "rtpmp4gdepay ! aacparse", "audio/mpeg"},
};

std::size_t samplesOf(const SRtspAudioCase& c, const CRtspWireClient::SRtpPacket& packet) {
    return c.samplesPerByte > 0 ? packet.payloadBytes * static_cast<std::size_t>(c.samplesPerByte) : 1024;
}

// rtspsrc "select-stream": the audio alone, as a host's audio stream asks.
gboolean selectAudio(GstElement*, guint, GstCaps* caps, gpointer) {
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    return g_strcmp0(gst_structure_get_string(s, "media"), "audio") == 0;
}

class RtspAudioTest : public ::testing::TestWithParam<SRtspAudioCase> {};

TEST_P(RtspAudioTest, ThePresentationCarriesTheAudioBesideTheVideoInContiguousPackets) {
    const SRtspAudioCase& c = GetParam();
    auto camera = test::startOpenCamera();

    // A client that sets up the audio alone.
    CStreamClient client(test::rtspClient(camera->rtspUrl() + c.path, c.depay));
    ASSERT_TRUE(client.ok()) << client.buildError();
    GstElement* source = client.element("src");
    g_signal_connect(source, "select-stream", G_CALLBACK(&selectAudio), nullptr);
    gst_object_unref(source);
    client.start();
    ASSERT_TRUE(client.waitForBuffers(kFewBuffers, kWait)) << client.errorText();
    GstCaps* expected = gst_caps_from_string(c.caps);
    GstCaps* received = gst_caps_from_string(client.caps().c_str());
    EXPECT_TRUE(received != nullptr && gst_caps_is_subset(received, expected)) << client.caps();
    gst_caps_unref(expected);
    if (received != nullptr)
        gst_caps_unref(received);

    // What crosses the wire: the audio first, the video beside it.
    CRtspWireClient wire(camera->rtspUrl() + c.path);
    ASSERT_TRUE(wire.connect(kWait));
    ASSERT_EQ(wire.play(kWait), 200u);
    const std::string& sdp = wire.sdp();
    const auto audio = sdp.find("m=audio");
    EXPECT_NE(audio, std::string::npos) << sdp;
    EXPECT_LT(audio, sdp.find("m=video")) << sdp;
    EXPECT_NE(sdp.find(c.rtpmap), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("a=rtpmap:96 H264/90000"), std::string::npos) << sdp;

    const auto run = wire.readData(test::kQuiet, 1500ms);
    ASSERT_GT(run.rtp.size(), 10u);
    std::size_t samples = 0;
    for (std::size_t i = 0; i < run.rtp.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i));
        const auto& packet = run.rtp[i];
        EXPECT_EQ(packet.payloadType, c.payloadType);
        if (i + 1 < run.rtp.size()) {
            EXPECT_EQ(run.rtp[i + 1].timestamp - packet.timestamp, samplesOf(c, packet));
        }
        samples += samplesOf(c, packet);
    }
    // A second and a half of reading brings about as much audio (G.726
    // comes in blocks of 256 ms).
    const double seconds = static_cast<double>(samples) / c.rate;
    EXPECT_GT(seconds, 0.9);
    EXPECT_LT(seconds, 2.5);
    // Both clients share one medium.
    EXPECT_EQ(camera->media().stats().encodersCreated, 1u);
    client.stop();
}

INSTANTIATE_TEST_SUITE_P(Codecs, RtspAudioTest, ::testing::ValuesIn(kRtspAudio),
                         [](const ::testing::TestParamInfo<SRtspAudioCase>& info) {
                             return std::string(info.param.name);
                         });

struct SHttpAudioCase {
    const char* name;
    const char* query;
    const char* partType;
    std::size_t partBytes;  // 40 ms of µ-law, 256 ms of G.726 at 32 kbit/s
};

void PrintTo(const SHttpAudioCase& c, std::ostream* out) {
    *out << c.name;
}

class HttpAudioTest : public ::testing::TestWithParam<SHttpAudioCase> {};

TEST_P(HttpAudioTest, PartsOfTheFamilysTypeReachClientsSharingAnEncoder) {
    const SHttpAudioCase& c = GetParam();
    auto camera = test::startStreamingCamera();
    const std::string url = camera->baseUrl() + (CMultipartHttpStreamer::kAudioPath + 1) + c.query;
    const std::string description = "souphttpsrc location=\"" + url + "\" user-id=" + test::kUser +
                                    " user-pw=" + test::kPassword + " ! multipartdemux ! appsink name=sink";
    CStreamClient first(description);
    CStreamClient second(description);
    ASSERT_TRUE(first.ok()) << first.buildError();
    first.start();
    second.start();
    ASSERT_TRUE(first.waitForBuffers(kFewBuffers, kWait)) << first.errorText();
    ASSERT_TRUE(second.waitForBuffers(kFewBuffers, kWait)) << second.errorText();
    // multipartdemux names the caps after the part type, unmapped.
    EXPECT_EQ(first.capsName(), c.partType) << first.caps();
    EXPECT_EQ(camera->media().stats().encodersCreated, 1u);
    first.stop();
    second.stop();

    for (std::size_t size : first.bufferSizes())
        EXPECT_EQ(size, c.partBytes);
    ASSERT_TRUE(camera->media().waitFor([](const SMediaStats& s) { return s.encodersRunning == 0; }, kWait));
    const std::string stream = std::string(CMultipartHttpStreamer::kAudioPath) + c.query;
    const std::uint64_t sent = camera->media().framesSent(stream);
    EXPECT_GE(sent, first.buffers()) << stream;
    EXPECT_LE(sent, first.buffers() + kPartsInFlight) << stream;
}

INSTANTIATE_TEST_SUITE_P(Codecs, HttpAudioTest,
                         ::testing::Values(SHttpAudioCase{"MuLaw", "?codec=pcmu", "audio/pcmu", 320},
                                           SHttpAudioCase{"G726", "?codec=g726", "audio/32kadpcm", 1024}),
                         [](const ::testing::TestParamInfo<SHttpAudioCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(HttpAudioTest, CodecsNotServedOverHttpAreNotFound) {
    auto camera = test::startStreamingCamera();
    CCurlClient http;
    http.setAuth(CURLAUTH_DIGEST, test::kUser, test::kPassword);
    const std::pair<const char*, long> cases[] = {{"?codec=pcma", 404}, {"?codec=aac", 404}, {"?codec=mp3", 400}};
    for (const auto& [query, status] : cases) {
        EXPECT_EQ(http.get(camera->baseUrl() + (CMultipartHttpStreamer::kAudioPath + 1) + query).status, status)
            << query;
    }
    EXPECT_EQ(camera->media().stats().encodersCreated, 0u);
}

TEST(AudioFaultTest, AudioPathsTakeTheCamerasFaults) {
    auto camera = test::startOpenCamera();
    EXPECT_EQ(camera->addFault("/audio/g726", SFault::frozenAfter(800ms)), "");
    EXPECT_EQ(camera->addFault("/cgi-bin/audio", SFault::withStatus(503)), "");
    // The RTSP server has no use for a dropped connection.
    EXPECT_NE(camera->addFault("/audio/pcmu", SFault::dropped()), "");

    CRtspWireClient frozen(camera->rtspUrl() + "audio/g726");
    ASSERT_TRUE(frozen.connect(kWait));
    ASSERT_EQ(frozen.play(kWait), 200u);
    const auto run = frozen.readData(test::kQuiet, kWait);
    EXPECT_GT(run.packets, 0u);
    EXPECT_TRUE(run.quiet);
    EXPECT_EQ(camera->media().stats().rtspSessionsFrozen, 1u);
    // Another codec's path plays on.
    CRtspWireClient playing(camera->rtspUrl() + "audio/pcmu");
    ASSERT_TRUE(playing.connect(kWait));
    ASSERT_EQ(playing.play(kWait), 200u);
    test::expectPlaying(playing, "audio/pcmu");

    CCurlClient http;
    EXPECT_EQ(http.get(camera->baseUrl() + (CMultipartHttpStreamer::kAudioPath + 1)).status, 503);
}

} // namespace
} // namespace camsim
} // namespace kestrel
