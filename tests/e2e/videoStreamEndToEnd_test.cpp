// Live video end to end: the simulated camera's RTSP and multipart HTTP
// streams through the controllers' pipelines into a host's sink, driven as
// a host drives them (CStreamDriver). Each codec and transport the camera
// serves arrives with its caps and the size stored in the host database,
// after the encoder was set to it; a changed setting rebuilds the stream
// with it; a camera that goes away gives an error on the bus and, once back,
// the stream again; a password full of URL characters streams.
#include <gtest/gtest.h>

#include <gst/gst.h>

#include <memory>
#include <string>
#include <vector>

#include "brisa/brisaController.h"
#include "tests/e2e/hostCamera.h"
#include "tools/camsim/loopbackAddress.h"
#include "tools/nvrhost/streamDriver.h"
#include "tools/nvrhost/streamSinks.h"

namespace kestrel {
namespace {

using namespace device_handler;
using nvrhost::CStreamDriver;
using nvrhost::SStreamStats;
using orvo_camera_base::COrvoCamera;
using orvo_camera_base::DeviceContextPtr;

constexpr auto kBound = std::chrono::seconds(30);
const std::string kStreamsProfile = std::string(BRISA_TEST_DATA_DIR) + "/controller_streams.xml";

// The generic controller on the hand-written profile whose MPEG-4 and
// multipart streams the family's own profiles do not have.
class CGenericStreamsController : public orvo_controller::COrvoController {
public:
    CGenericStreamsController(IDeviceContext* context, const std::string& address)
        : COrvoController(context, address.c_str(), BRISA_DATA_DIR,
                          std::make_shared<orvo_utility::COrvoModelList>(BRISA_DATA_DIR)) {}
    ~CGenericStreamsController() override { shutDown(); }
    COrvoCamera* createOrvoCamera(const DeviceContextPtr& context, const char* address,
                                  const char* profilePath) override {
        const bool probing = !profilePath || !*profilePath;
        return COrvoController::createOrvoCamera(context, address, probing ? profilePath : kStreamsProfile.c_str());
    }
};

class VideoStreamEndToEndTest : public ::testing::Test {
protected:
    void start(bool generic, const std::string& password = test::kCameraPassword) {
        gst_init(nullptr, nullptr);
        camsim::SSimulatorOptions options;
        options.host = camsim::nextLoopbackAddress();
        options.model = "BX-2120";
        options.user = test::kCameraUser;
        options.password = password;
        options.auth = camsim::EAuthScheme::Digest;
        options.serveRtsp = true;
        camera = std::make_unique<camsim::CCameraSimulator>(options);
        camera->start();
        // Small streams, so that parallel tests fit the machine.
        camera->modifyState([](camsim::SCameraState& state) {
            state.encoder.set("image.encode.profile1.encode", "320x240/h264,320x240/mjpeg");
            state.encoder.set("image.encode.profile1.stream1.frame_rate", "10");
            state.encoder.set("image.encode.profile1.stream2.frame_rate", "10");
        });
        host = std::make_unique<test::CHostCamera>(camera->address());
        host->setCredentials(test::kCameraUser, password);
        if (generic)
            controller = std::make_unique<CGenericStreamsController>(host->newContext(), camera->address());
        else
            controller = std::make_unique<brisa_controller::CBrisaController>(
                host->newContext(), camera->address().c_str(), BRISA_DATA_DIR,
                std::make_shared<orvo_utility::COrvoModelList>(BRISA_DATA_DIR));
    }
    // The settings a stream is to have, in the host's database.
    void store(const std::string& token, const std::string& resolution) {
        host->setInputValue(0, token + "_0_video_res", resolution);
        host->setInputValue(0, token + "_0_video_fps", "10");
    }
    std::unique_ptr<CStreamDriver> drive(const std::string& id) {
        CStreamDriver::SOptions options;
        options.streamId = id;
        options.sink = nvrhost::MakeDiscardingSink;
        auto driver = std::make_unique<CStreamDriver>(*controller, options);
        driver->start();
        return driver;
    }
    // Index of the first logged request matching `matches`, or the log size.
    template <class Match>
    std::size_t firstLogged(Match matches) {
        const auto entries = camera->requestLog().entries();
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (matches(entries[i]))
                return i;
        return entries.size();
    }

    std::unique_ptr<camsim::CCameraSimulator> camera;
    std::unique_ptr<test::CHostCamera> host;
    std::unique_ptr<IDeviceController> controller;
};

struct SCodecCase {
    bool generic;
    const char* id;
    const char* token;
    const char* mediaType;
};

class VideoStreamCodecTest : public VideoStreamEndToEndTest, public ::testing::WithParamInterface<SCodecCase> {};

TEST_P(VideoStreamCodecTest, HostSinkGetsTheCodecAtTheStoredSize) {
    const SCodecCase& c = GetParam();
    start(c.generic);
    store(c.token, "320x240");
    auto driver = drive(c.id);
    ASSERT_TRUE(driver->waitFor([](const SStreamStats& s) { return s.frames >= 5; }, kBound))
        << (driver->stats().lastError ? driver->stats().lastError->text : "no error");
    const SStreamStats stats = driver->stats();
    EXPECT_EQ(stats.caps.rfind(c.mediaType, 0), 0u) << stats.caps;
    EXPECT_EQ(stats.width, 320);
    EXPECT_EQ(stats.height, 240);
    EXPECT_EQ(stats.creationsFailed, 0);
    driver->stop();
    if (!c.generic) {
        // The encoder was read (and set where it differed) before the stream
        // was asked for.
        const std::size_t encoder =
            firstLogged([](const camsim::SLoggedRequest& r) { return r.query.find("image.encode.profile1") == 0; });
        const std::size_t rtsp = firstLogged([](const camsim::SLoggedRequest& r) { return r.protocol == "rtsp"; });
        EXPECT_LT(encoder, rtsp);
        EXPECT_LT(rtsp, camera->requestLog().size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    CodecsAndTransports, VideoStreamCodecTest,
    ::testing::Values(SCodecCase{false, "0/H264/0", "H264", "video/x-h264"},
                      SCodecCase{false, "0/MJPEG/0", "MJPEG", "image/jpeg"},
                      SCodecCase{true, "0/MP4V/0", "MP4V", "video/mpeg"},
                      SCodecCase{true, "0/MJPEG/0", "MJPEG", "image/jpeg"}));

TEST_F(VideoStreamEndToEndTest, ChangedResolutionRebuildsTheStreamWithIt) {
    start(false);
    store("H264", "320x240");
    auto driver = drive("0/H264/0");
    ASSERT_TRUE(driver->waitFor([](const SStreamStats& s) { return s.width == 320; }, kBound));
    test::COutcomes outcomes;
    CVector<CPropertyResponse> responses;
    CValueProperty resolution(CString("VideoCodecResolution"));
    resolution.addValue(CString("640x480"));
    resolution.addParam(CString("camera"), CString("0"));
    resolution.addParam(CString("stream"), CString("0/H264/0"));
    controller->setProperties(CVector<CValueProperty>{resolution}, responses, outcomes.callback("set"));
    ASSERT_TRUE(outcomes.waitFor(1));
    ASSERT_TRUE(driver->waitFor([](const SStreamStats& s) { return s.width == 640; }, kBound));
    EXPECT_EQ(driver->stats().height, 480);
    EXPECT_GE(driver->stats().noLongerValid, 1);
}

TEST_F(VideoStreamEndToEndTest, CameraGoneIsAnErrorOnTheBusAndBackIsTheStreamAgain) {
    start(false);
    store("H264", "320x240");
    auto driver = drive("0/H264/0");
    ASSERT_TRUE(driver->waitFor([](const SStreamStats& s) { return s.frames >= 3; }, kBound));
    camera->stop();
    ASSERT_TRUE(driver->waitFor([](const SStreamStats& s) { return s.busErrors >= 1; }, kBound));
    const int created = driver->stats().streamsCreated;
    const std::uint64_t frames = driver->stats().frames;
    camera->start();
    const auto back = std::chrono::steady_clock::now();
    ASSERT_TRUE(driver->waitFor(
        [&](const SStreamStats& s) { return s.streamsCreated > created && s.frames > frames; }, kBound));
    EXPECT_LT(std::chrono::steady_clock::now() - back, std::chrono::seconds(5));
}

TEST_F(VideoStreamEndToEndTest, PasswordWithUrlCharactersStreams) {
    start(false, "p@ss:w/rd%2F?");
    store("H264", "320x240");
    auto driver = drive("0/H264/0");
    ASSERT_TRUE(driver->waitFor([](const SStreamStats& s) { return s.frames >= 3; }, kBound))
        << (driver->stats().lastError ? driver->stats().lastError->text : "no error");
}

} // namespace
} // namespace kestrel
