// The Brisa controller's video streams against the simulated camera (its
// CGI server) and the host tool's SQLite database: the encoder brought to
// the stored settings before the URL is formed, a stored setting the camera
// refuses replaced by the camera's own and the stream started anyway, a
// comparison that fails reported to the host, a changed stored setting
// asking the running stream to go, and a password full of URL characters
// that reaches the stream source and no log line.
#include "brisa/brisaController.h"

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <memory>
#include <string>

#include "tests/orvolib/hostCamera.h"

namespace kestrel {
namespace {

using namespace device_handler;
using brisa_controller::CBrisaController;
using test::CHostCamera;
using test::COutcomes;

const char kEncodeRead[] = "/cgi-bin/get?image.encode.profile1.encode";

std::string sourceProperty(IStreamController& stream, const char* name) {
    return test::PipelineProperty(stream, "source", name);
}

class BrisaControllerStreamsTest : public ::testing::Test {
protected:
    void start(const std::string& password = test::kCameraPassword) {
        gst_init(nullptr, nullptr);
        camsim::SSimulatorOptions options;
        options.model = "BX-2120";
        options.user = test::kCameraUser;
        options.password = password;
        options.auth = camsim::EAuthScheme::Digest;
        camera = std::make_unique<camsim::CCameraSimulator>(options);
        camera->start();
        host = std::make_unique<CHostCamera>(camera->address());
        host->setCredentials(test::kCameraUser, password);
        controller = std::make_unique<CBrisaController>(host->newContext(), camera->address().c_str(), BRISA_DATA_DIR,
                                                        std::make_shared<orvo_utility::COrvoModelList>(BRISA_DATA_DIR));
    }

    std::pair<CError, test::StreamPtr> create(const std::string& id) { return test::CreateVideoStream(*controller, id); }
    std::string streamUrl(const char* path) const {
        return "rtsp://" + camera->address().substr(0, camera->address().find(':')) + ":554/" + path;
    }
    // The position of the first answered request for `target` in the log.
    std::size_t positionOf(const std::string& target) {
        const auto entries = camera->requestLog().entries();
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].target() == target && entries[i].status == 200)
                return i;
        return entries.size();
    }

    std::unique_ptr<camsim::CCameraSimulator> camera;
    std::unique_ptr<CHostCamera> host;
    std::unique_ptr<CBrisaController> controller;
};

TEST_F(BrisaControllerStreamsTest, EncoderIsSetToTheStoredSettingsBeforeTheStreamIsHandedOut) {
    start();
    host->setInputValue(0, "H264_0_video_res", "1280x720");
    host->setInputValue(0, "H264_0_video_fps", "10");
    auto [result, stream] = create("0/H264/0");
    ASSERT_TRUE(result.isSuccess()) << result;
    EXPECT_EQ(sourceProperty(*stream, "location"), streamUrl("stream1"));
    const auto state = camera->state();
    EXPECT_EQ(state.encoder.stream(1).frameRate, 10);
    EXPECT_NE(state.encoder.encodeText().find("1280x720/h264"), std::string::npos) << state.encoder.encodeText();
    EXPECT_LT(positionOf("/cgi-bin/set?image.encode.profile1.stream1.frame_rate=10"), camera->requestLog().size());
}

// A stored setting the camera refuses used to fail the comparison at every
// start while the host was told success with a pipeline to nowhere.
TEST_F(BrisaControllerStreamsTest, RefusedStoredSettingGivesWayToTheCamerasAndTheStreamStarts) {
    start();
    // Over the PAL maximum the controller sets the camera to.
    host->setInputValue(0, "H264_0_video_fps", "40");
    auto [result, stream] = create("0/H264/0");
    ASSERT_TRUE(result.isSuccess()) << result;
    EXPECT_EQ(sourceProperty(*stream, "location"), streamUrl("stream1"));
    const std::string kept = std::to_string(camera->state().encoder.stream(1).frameRate);
    EXPECT_EQ(host->inputValue(0, "H264_0_video_fps"), kept);
    // Tried once, refused, not tried again with the same value.
    EXPECT_EQ(test::countAnswered(*camera, "/cgi-bin/set?image.encode.profile1.stream1.frame_rate=40"), 1u);

    // The next start finds nothing to change.
    stream.reset();
    const std::size_t before = camera->requestLog().size();
    auto again = create("0/H264/0");
    ASSERT_TRUE(again.first.isSuccess()) << again.first;
    const auto entries = camera->requestLog().entries();
    ASSERT_GT(entries.size(), before);
    for (std::size_t i = before; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].target().find("/cgi-bin/set?image.encode"), std::string::npos) << entries[i].target();
}

TEST_F(BrisaControllerStreamsTest, ComparisonThatFailsIsReportedNotAnsweredWithADeadPipeline) {
    start();
    // Capabilities first, so that only the comparison meets the fault.
    COutcomes outcomes;
    controller->initializeDevice(outcomes.callback("initialize"));
    ASSERT_TRUE(outcomes.waitFor(1));
    camera->faults().add(kEncodeRead, camsim::SFault::withStatus(500));
    auto [result, stream] = create("0/H264/0");
    EXPECT_EQ(result, CError(2, 3, "Set or Get the video codec property failed!"));
    EXPECT_FALSE(stream);
}

TEST_F(BrisaControllerStreamsTest, ChangedStoredSettingAsksTheRunningStreamToGo) {
    start();
    auto [result, stream] = create("0/H264/0");
    ASSERT_TRUE(result.isSuccess()) << result;
    COutcomes outcomes;
    CVector<CPropertyResponse> responses;
    CValueProperty fps(CString("VideoCodecFrameRate"));
    fps.addValue(CString("12"));
    fps.addParam(CString("camera"), CString("0"));
    fps.addParam(CString("stream"), CString("0/H264/0"));
    controller->setProperties(CVector<CValueProperty>{fps}, responses, outcomes.callback("set"));
    ASSERT_TRUE(outcomes.waitFor(1));
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_TRUE(responses[0].getError().isSuccess()) << responses[0].getError();
    GstMessage* message = gst_bus_pop_filtered(stream->getBus(), GST_MESSAGE_ELEMENT);
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(CNoLongerValidMessage::Is(message));
    gst_message_unref(message);
}

// Credentials once rode in the URL unescaped: "@", ":", "/", "?" and "%"
// broke it, and every line that printed the location showed them.
TEST_F(BrisaControllerStreamsTest, PasswordWithUrlCharactersReachesTheSourceAndNoLogLine) {
    const std::string password = "p@ss:w/rd%2F?";
    start(password);
    auto [result, stream] = create("0/H264/0");
    ASSERT_TRUE(result.isSuccess()) << result;
    EXPECT_EQ(sourceProperty(*stream, "location"), streamUrl("stream1"));
    EXPECT_EQ(sourceProperty(*stream, "user-pw"), password);
    EXPECT_EQ(sourceProperty(*stream, "user-id"), test::kCameraUser);
    stream.reset();
    controller.reset();
    EXPECT_EQ(host->logText().find(password), std::string::npos);
}

} // namespace
} // namespace kestrel
