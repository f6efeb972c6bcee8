// Live audio end to end: the simulated camera's audio over RTSP and
// multipart HTTP through the controller's pipelines into a host's sink,
// driven as a host drives them (CStreamDriver). Each codec and transport
// arrives with the codec's caps and contiguous times whose durations add up
// to the samples delivered; what the camera does not serve is refused with
// its own answer; a frozen audio session is a stall and the stream is built
// again. Against a second RTSP server of the test's own (gst-rtsp-server,
// Digest only, audio beside video in one presentation), the video and the
// audio stream each set up their own medium of the presentation.
#include <gtest/gtest.h>

#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orvolib/orvoController.h"
#include "tests/e2e/hostCamera.h"
#include "tests/support/closedPort.h"
#include "tests/support/rtspTestServer.h"
#include "tests/support/tempDir.h"
#include "tools/camsim/loopbackAddress.h"
#include "tools/nvrhost/streamDriver.h"

namespace kestrel {
namespace {

using namespace device_handler;
using nvrhost::CStreamDriver;
using nvrhost::SStreamStats;
using orvo_camera_base::COrvoCamera;
using orvo_camera_base::DeviceContextPtr;

constexpr auto kBound = std::chrono::seconds(30);
constexpr unsigned kStallBoundMs = 1000;
constexpr GstClockTime kFrame = 20 * GST_MSECOND;

// The audio URLs of a profile, for a transport.
const char* const kRtspAudio = R"(<AudioStream id="1">
      <URL codec="G711mulaw"><Protocol port="554">rtsp</Protocol><Base>audio/pcmu</Base></URL>
      <URL codec="G711alaw"><Protocol port="554">rtsp</Protocol><Base>audio/pcma</Base></URL>
      <URL codec="G726"><Protocol port="554">rtsp</Protocol><Base>audio/g726</Base></URL>
      <URL codec="AAC"><Protocol port="554">rtsp</Protocol><Base>audio/aac</Base></URL>
    </AudioStream>)";
// Without a port: the camera's own HTTP port (the simulator's is picked by the
// system).
const char* const kHttpAudio = R"(<AudioStream id="1">
      <URL codec="G711mulaw"><Protocol>http</Protocol><Base>cgi-bin/audio</Base><Param name="codec">pcmu</Param></URL>
      <URL codec="G711alaw"><Protocol>http</Protocol><Base>cgi-bin/audio</Base><Param name="codec">pcma</Param></URL>
      <URL codec="G726"><Protocol>http</Protocol><Base>cgi-bin/audio</Base><Param name="codec">g726</Param></URL>
    </AudioStream>)";

// A copy of the VE-4101's profile whose audio URLs are `audio`.
std::string profileWithAudio(const test::CTempDir& dir, const std::string& audio) {
    std::ifstream in(std::string(BRISA_DATA_DIR) + "/brisa_ve4101.xml");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t from = text.find("<AudioStream");
    const std::size_t to = text.find("</AudioStream>");
    EXPECT_NE(from, std::string::npos);
    text.replace(from, to + std::strlen("</AudioStream>") - from, audio);
    return dir.write("audio_profile.xml", text);
}

// The generic controller on a profile of the test's.
class CProfiledController : public orvo_controller::COrvoController {
public:
    CProfiledController(IDeviceContext* context, const std::string& address, std::string profile)
        : COrvoController(context, address.c_str(), BRISA_DATA_DIR,
                          std::make_shared<orvo_utility::COrvoModelList>(BRISA_DATA_DIR)),
          m_profile(std::move(profile)) {}
    ~CProfiledController() override { shutDown(); }
    COrvoCamera* createOrvoCamera(const DeviceContextPtr& context, const char* address,
                                  const char* profilePath) override {
        const bool probing = !profilePath || !*profilePath;
        return COrvoController::createOrvoCamera(context, address, probing ? profilePath : m_profile.c_str());
    }

private:
    const std::string m_profile;
};

// What reached the host's sink: each buffer's times and size.
class CSinkRecord {
public:
    struct SBuffer {
        GstClockTime pts;
        GstClockTime duration;
        gsize size;
    };
    GstElement* makeSink() {
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "signal-handoffs", TRUE, "sync", FALSE, nullptr);
        g_signal_connect(sink, "handoff", G_CALLBACK(&CSinkRecord::onHandoff), this);
        return sink;
    }
    std::vector<SBuffer> buffers() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_buffers;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_buffers.clear();
    }

private:
    static void onHandoff(GstElement*, GstBuffer* buffer, GstPad*, gpointer self) {
        auto* record = static_cast<CSinkRecord*>(self);
        std::lock_guard<std::mutex> guard(record->m_mutex);
        record->m_buffers.push_back({GST_BUFFER_PTS(buffer), GST_BUFFER_DURATION(buffer), gst_buffer_get_size(buffer)});
    }
    mutable std::mutex m_mutex;
    std::vector<SBuffer> m_buffers;
};

// What the camera's RTSP server is when it is not the simulator: one
// presentation of H.264 video (pay0) and G.711 µ-law audio (pay1) at
// /stream1 on port 554 of the camera's address, behind Digest only, a
// media of its own per client.
test::CRtspTestServer::SOptions independentServer(const std::string& host) {
    test::CRtspTestServer::SOptions options;
    options.address = host;
    options.service = "554";
    options.path = "/stream1";
    options.shared = false;
    return options;
}

constexpr const char* kVideoAndAudio =
    "( videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=10/1 ! "
    "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=10 ! rtph264pay name=pay0 pt=96 "
    "audiotestsrc is-live=true samplesperbuffer=160 ! audio/x-raw,rate=8000,channels=1 ! mulawenc ! "
    "rtppcmupay name=pay1 pt=0 )";

class AudioStreamEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
    // The default stall bound (5 s): a camera's G.726 encoder may take longer
    // than a short one to its first part on a busy machine. No thread of a
    // test runs here.
    void SetUp() override { g_unsetenv("BRISA_STALL_TIMEOUT_MS"); }
    void start(const std::string& audio, bool serveRtsp = true) {
        camsim::SSimulatorOptions options;
        options.host = camsim::nextLoopbackAddress();
        options.model = "VE-4101";
        options.user = test::kCameraUser;
        options.password = test::kCameraPassword;
        options.auth = camsim::EAuthScheme::Digest;
        options.serveRtsp = serveRtsp;
        camera = std::make_unique<camsim::CCameraSimulator>(options);
        camera->start();
        camera->modifyState([](camsim::SCameraState& state) {
            state.encoder.set("image.encode.profile1.encode", "320x240/h264,320x240/mjpeg");
            state.encoder.set("image.encode.profile1.stream1.frame_rate", "10");
        });
        host = std::make_unique<test::CHostCamera>(camera->address());
        controller =
            std::make_unique<CProfiledController>(host->newContext(), camera->address(), profileWithAudio(dir, audio));
    }
    // Drives the audio stream `id`, or the video stream `id` when `video`.
    std::unique_ptr<CStreamDriver> drive(const std::string& id, CSinkRecord& record, bool video = false) {
        CStreamDriver::SOptions options;
        if (video)
            options.streamId = id;
        else
            options.request = [id](IDeviceController& c, IStreamController*& stream, const CCallback& cb) {
                return c.createAudioStream(stream, CString(id), cb);
            };
        options.sink = [&record] { return record.makeSink(); };
        options.stallBound = std::chrono::milliseconds(kStallBoundMs);
        auto driver = std::make_unique<CStreamDriver>(*controller, options);
        driver->start();
        return driver;
    }
    // The answer to one audio stream request, and the stream (owned here).
    CError create(const std::string& id, std::unique_ptr<IStreamController>& stream) {
        test::COutcomes outcomes;
        IStreamController* made = nullptr;
        controller->createAudioStream(made, CString(id), outcomes.callback("create"));
        EXPECT_TRUE(outcomes.waitFor(1));
        stream.reset(made);
        return outcomes.reports().at(0).second;
    }

    test::CTempDir dir;
    std::unique_ptr<camsim::CCameraSimulator> camera;
    std::unique_ptr<test::CHostCamera> host;
    std::unique_ptr<IDeviceController> controller;
};

struct SCodecCase {
    const char* transport;
    const char* id;
    const char* caps;       // the start of the caps at the sink
    guint bytesPerSecond;   // 0: not a constant bit rate
};

std::ostream& operator<<(std::ostream& os, const SCodecCase& c) { return os << c.transport << " " << c.id; }

class AudioStreamCodecTest : public AudioStreamEndToEndTest, public ::testing::WithParamInterface<SCodecCase> {};

// Two seconds of the camera's audio: the codec's caps, every buffer right
// after the one before it, durations that match the bytes (constant bit
// rate codecs), and as much audio as time passed.
TEST_P(AudioStreamCodecTest, HostSinkGetsContiguousAudioOfTheCodec) {
    const SCodecCase& c = GetParam();
    start(std::string(c.transport) == "rtsp" ? kRtspAudio : kHttpAudio);
    CSinkRecord record;
    const auto asked = std::chrono::steady_clock::now();
    auto driver = drive(c.id, record);
    ASSERT_TRUE(driver->waitFor([](const SStreamStats& s) { return s.frames >= 5; }, kBound))
        << (driver->stats().lastError ? driver->stats().lastError->text : "no error");
    const double firstMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
    record.clear();
    const auto from = std::chrono::steady_clock::now();
    ASSERT_TRUE(driver->waitFor(
        [&](const SStreamStats&) { return std::chrono::steady_clock::now() - from >= std::chrono::seconds(2); },
        kBound));
    const double wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    const SStreamStats stats = driver->stats();
    driver->stop();
    EXPECT_EQ(stats.caps.rfind(c.caps, 0), 0u) << stats.caps;
    EXPECT_EQ(stats.restarts, 0);

    const auto buffers = record.buffers();
    ASSERT_GE(buffers.size(), 10u);
    guint64 bytes = 0;
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(buffers[i].pts) && GST_CLOCK_TIME_IS_VALID(buffers[i].duration)) << i;
        if (i + 1 < buffers.size()) {
            ASSERT_EQ(buffers[i + 1].pts, buffers[i].pts + buffers[i].duration) << "buffer " << i;
        }
        if (c.bytesPerSecond) {
            EXPECT_EQ(buffers[i].duration, gst_util_uint64_scale(buffers[i].size, GST_SECOND, c.bytesPerSecond))
                << "buffer " << i;
        }
        bytes += buffers[i].size;
    }
    const GstClockTime span = buffers.back().pts + buffers.back().duration - buffers.front().pts;
    if (c.bytesPerSecond) {
        EXPECT_EQ(bytes, gst_util_uint64_scale(span, c.bytesPerSecond, GST_SECOND));
    }
    // As much audio as time passed, give or take the jitter of delivery.
    EXPECT_NEAR(static_cast<double>(span) / GST_SECOND, wallS, 0.3);
    std::printf("[ figures  ] %s %s: five buffers after %.0f ms; %.3f s of audio (%llu bytes) in %.3f s\n",
                c.transport, c.id, firstMs, static_cast<double>(span) / GST_SECOND,
                static_cast<unsigned long long>(bytes), wallS);
}

INSTANTIATE_TEST_SUITE_P(CodecsAndTransports, AudioStreamCodecTest,
                         ::testing::Values(SCodecCase{"rtsp", "0/G711mulaw", "audio/x-mulaw", 8000},
                                           SCodecCase{"rtsp", "0/G711alaw", "audio/x-alaw", 8000},
                                           SCodecCase{"rtsp", "0/G726", "audio/x-adpcm", 4000},
                                           SCodecCase{"rtsp", "0/AAC", "audio/mpeg", 0},
                                           SCodecCase{"http", "0/G711mulaw", "audio/x-mulaw", 8000},
                                           SCodecCase{"http", "0/G726", "audio/x-adpcm", 4000}));

// Requests that get no stream, each with the answer that says why.
TEST_F(AudioStreamEndToEndTest, RefusalsSayWhy) {
    start(kHttpAudio);
    struct SCase {
        const char* id;
        int code;
        int origin;
        const char* text;
    };
    const SCase cases[] = {
        {"0/G711alaw", 13, 3, "Unknown audio codec Type"},  // no G.711 A-law over HTTP
        {"0/AAC", 3, 3, "Property Not Supported"},          // not in the profile: the camera's answer
        {"0/Opus", 12, 3, "Bad stream ID specified"},
        {"-1/G711mulaw", 12, 3, "input parameter is out of range"},
    };
    for (const SCase& c : cases) {
        std::unique_ptr<IStreamController> stream;
        const CError answer = create(c.id, stream);
        EXPECT_EQ(answer.getCode(), c.code) << c.id;
        EXPECT_EQ(answer.getOrigin(), c.origin) << c.id;
        EXPECT_EQ(answer.getDetails().str(), c.text) << c.id;
        EXPECT_FALSE(stream) << c.id;
    }
}

// A camera that cannot be reached still gets a pipeline, pointing nowhere:
// it fails and the host asks again, as for video.
TEST_F(AudioStreamEndToEndTest, UnreachableCameraGetsAPipelineToNowhere) {
    test::CClosedPort closed;
    host = std::make_unique<test::CHostCamera>(closed.address());
    controller = std::make_unique<CProfiledController>(host->newContext(), closed.address(),
                                                       profileWithAudio(dir, kRtspAudio));
    std::unique_ptr<IStreamController> stream;
    ASSERT_FALSE(create("0/G711mulaw", stream));
    ASSERT_TRUE(stream);
    GstElement* source = gst_bin_get_by_name(GST_BIN(stream->getPipeline()), "source");
    ASSERT_TRUE(source);
    gchar* location = nullptr;
    g_object_get(source, "location", &location, nullptr);
    EXPECT_STREQ(location, "rtsp:///");
    g_free(location);
    gst_object_unref(source);
}

// The G.726 parser's fallback bit rate is the stored one, and never 0.
TEST_F(AudioStreamEndToEndTest, G726DefaultBitRateComesFromTheStoredBitRate) {
    start(kRtspAudio);
    struct SCase {
        const char* stored;  // nullptr: nothing stored
        int expected;
    };
    const SCase cases[] = {{"24", 24000}, {"40", 40000}, {"64", 32000}, {"", 32000}, {nullptr, 32000}};
    for (const SCase& c : cases) {
        if (c.stored)
            host->setInputValue(0, "G726_audio_brate", c.stored, InputClass_Audio);
        std::unique_ptr<IStreamController> stream;
        ASSERT_FALSE(create("0/G726", stream)) << (c.stored ? c.stored : "none");
        ASSERT_TRUE(stream);
        GstElement* parser = gst_bin_get_by_name(GST_BIN(stream->getPipeline()), "g726parser");
        ASSERT_TRUE(parser);
        gint bitRate = -1;
        g_object_get(parser, "default-bitrate", &bitRate, nullptr);
        gst_object_unref(parser);
        EXPECT_EQ(bitRate, c.expected) << (c.stored ? c.stored : "none");
    }
}

// A camera whose audio session goes silent while its connection stays open:
// the pipeline's stall watch posts the stall error, and the host builds the
// stream again.
TEST_F(AudioStreamEndToEndTest, FrozenAudioSessionIsAStallAndARebuild) {
    // A short stall bound for this test's pipelines, set before any thread
    // of the test runs.
    g_setenv("BRISA_STALL_TIMEOUT_MS", std::to_string(kStallBoundMs).c_str(), TRUE);
    start(kRtspAudio);
    camera->rtspFaults().add("/audio/pcmu", camsim::SFault::frozenAfter(std::chrono::milliseconds(500)).once());
    CSinkRecord record;
    auto driver = drive("0/G711mulaw", record);
    ASSERT_TRUE(driver->waitFor([](const SStreamStats& s) { return s.stalls >= 1; }, kBound));
    ASSERT_TRUE(driver->waitFor(
        [](const SStreamStats& s) { return s.streamsCreated >= 2 && s.phase == nvrhost::EStreamPhase::Streaming; },
        kBound));
    const SStreamStats stats = driver->stats();
    ASSERT_TRUE(stats.lastError);
    EXPECT_EQ(stats.lastError->text, "no data from the camera for 1 s");
}

// The host hears that the camera has audio exactly when the controller can
// build its streams: a profile with audio inputs but no audio stream URL
// answers no, and its stream request the camera's refusal.
TEST_F(AudioStreamEndToEndTest, AudioFeatureAgreesWithTheStreams) {
    for (const bool urls : {true, false}) {
        SCOPED_TRACE(urls ? "with audio URLs" : "without");
        start(urls ? kRtspAudio : "");
        test::COutcomes outcomes;
        bool supported = !urls;
        controller->queryFeature(CtlFunc_Audio, supported, outcomes.callback("feature"));
        ASSERT_TRUE(outcomes.waitFor(1));
        EXPECT_FALSE(outcomes.reports().at(0).second);
        EXPECT_EQ(supported, urls);
        std::unique_ptr<IStreamController> stream;
        EXPECT_EQ(static_cast<bool>(create("0/G711mulaw", stream)), !urls);
        EXPECT_EQ(static_cast<bool>(stream), urls);
        controller.reset();
    }
}

// A camera whose RTSP server is another one: the video stream and the
// audio stream of one presentation each set up their own medium (and only
// it) through Digest authentication, and each reaches its host sink.
TEST_F(AudioStreamEndToEndTest, VideoAndAudioEachTakeTheirOwnMediumOfOnePresentation) {
    start(R"(<AudioStream id="1">
      <URL codec="G711mulaw"><Protocol port="554">rtsp</Protocol><Base>stream1</Base></URL>
    </AudioStream>)",
          false);
    test::CRtspTestServer server(kVideoAndAudio, test::CRtspTestServer::SCredentials{test::kCameraUser, test::kCameraPassword},
                                independentServer(camera->host()));
    ASSERT_TRUE(server.listening());
    host->setInputValue(0, "H264_0_video_res", "320x240");
    host->setInputValue(0, "H264_0_video_fps", "10");
    CSinkRecord videoRecord;
    CSinkRecord audioRecord;
    auto video = drive("0/H264/0", videoRecord, true);
    auto audio = drive("0/G711mulaw", audioRecord);
    for (CStreamDriver* driver : {video.get(), audio.get()})
        ASSERT_TRUE(driver->waitFor([](const SStreamStats& s) { return s.frames >= 10; }, kBound))
            << (driver->stats().lastError ? driver->stats().lastError->text : "no error");
    EXPECT_EQ(video->stats().caps.rfind("video/x-h264", 0), 0u) << video->stats().caps;
    EXPECT_EQ(audio->stats().caps.rfind("audio/x-mulaw", 0), 0u) << audio->stats().caps;
    video->stop();
    audio->stop();
    std::vector<std::set<std::string>> setups = server.setups();
    std::sort(setups.begin(), setups.end());
    EXPECT_EQ(setups, (std::vector<std::set<std::string>>{{"stream=0"}, {"stream=1"}}));
}

} // namespace
} // namespace kestrel
