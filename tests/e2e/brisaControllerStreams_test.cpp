// The Brisa controller's video streams against the simulated camera (its
// CGI server) and the host tool's SQLite database: the encoder brought to
// the stored settings before the URL is formed, a stored setting the camera
// refuses replaced by the camera's own and the stream started anyway, a
// comparison that fails reported to the host, a changed stored setting
// asking the running stream to go, a camera that does not answer costing a
// creation one time-out, a host's cancel of a queued or running creation,
// and a password full of URL characters that reaches the stream source and
// no log line.
#include "brisa/brisaController.h"

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "orvolib/orvoCgiLib.h"
#include "tests/e2e/hostCamera.h"
#include "tests/e2e/propertyRequests.h"
#include "tests/support/loopbackListener.h"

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

// How a camera can be gone: holding every request unanswered, or taking no
// connection at all (the system drops the attempts unanswered).
enum class EGone { Silent, Unconnectable };

// A camera that does not answer: a stream creation costs one CGI time-out,
// not one per camera request it would make; a property read queued behind
// it answers within two; a creation the host gives up on while it waits in
// the queue is cancelled, reported once, and never run. The creation keeps
// its answer: the comparison's failure for a camera the controller knew, the
// pipeline on the force_delay URL for one it never reached.
TEST_F(BrisaControllerStreamsTest, CameraThatDoesNotAnswerCostsACreationOneTimeOut) {
    using Clock = std::chrono::steady_clock;
    const std::chrono::milliseconds timeout = std::chrono::seconds(orvo_utility::kCgiTimeoutSeconds);
    struct SCase {
        const char* name;
        EGone gone;
        bool known;  // the controller reached the camera before
    };
    const SCase cases[] = {
        {"known, silent", EGone::Silent, true},
        {"known, unconnectable", EGone::Unconnectable, true},
        {"never reached, silent", EGone::Silent, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        if (c.known) {
            COutcomes ready;
            controller->initializeDevice(ready.callback("initialize"));
            ASSERT_TRUE(ready.waitFor(1));
        }
        std::unique_ptr<test::CLoopbackListener> unconnectable;
        if (c.gone == EGone::Silent) {
            camera->faults().add("*", camsim::SFault::heldUntilReleased());
        } else {
            const auto port = static_cast<std::uint16_t>(camera->port());
            camera->stop();
            unconnectable =
                std::make_unique<test::CLoopbackListener>(port, test::CLoopbackListener::EMode::Unconnectable);
            ASSERT_EQ(unconnectable->port(), port);
        }
        ASSERT_TRUE(camera->requestLog().waitSettled(std::chrono::seconds(10)));
        const std::size_t before = camera->requestLog().size();

        COutcomes outcomes;
        IStreamController* stream = nullptr;
        IStreamController* abandoned = nullptr;
        CVector<CPropertyResponse> responses;
        const auto started = Clock::now();
        controller->createVideoStream(stream, CString("0/H264/0"), outcomes.callback("create"));
        const CProperty brightness = test::property("VpaBrightness", {{"camera", "0"}});
        controller->getProperties(PropReq_Current, CVector<CProperty>{brightness}, responses,
                                  outcomes.callback("read"));
        const CAsyncOp queued =
            controller->createVideoStream(abandoned, CString("0/MJPEG/0"), outcomes.callback("abandoned"));
        queued.cancel();
        EXPECT_EQ(outcomes.of("abandoned"), CError(4, 3, "Operation Canceled from application"));

        ASSERT_TRUE(outcomes.waitFor(2, std::chrono::seconds(60)));
        const auto created = Clock::now() - started;
        ASSERT_TRUE(outcomes.waitFor(3, std::chrono::seconds(60)));
        const auto read = Clock::now() - started;
        const auto ms = [](Clock::duration d) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
        };
        std::cout << "[ measured ] " << c.name << ": creation " << ms(created) << " ms, queued read " << ms(read)
                  << " ms" << std::endl;
        EXPECT_LT(created, timeout + std::chrono::seconds(1));
        EXPECT_LT(read, 2 * timeout + std::chrono::seconds(1));
        EXPECT_EQ(outcomes.reports().size(), 3u);
        EXPECT_EQ(abandoned, nullptr);
        if (c.known) {
            EXPECT_EQ(outcomes.of("create"), CError(2, 3, "Set or Get the video codec property failed!"));
        } else {
            EXPECT_EQ(outcomes.of("create"), CError::Success());
            ASSERT_NE(stream, nullptr);
            EXPECT_EQ(sourceProperty(*stream, "location"), "rtsp://" + camera->host() + ":5540/force_delay");
        }
        if (c.gone == EGone::Silent) {
            // What reached the camera: one request of the creation, one of
            // the read (each after its Digest challenge). Without
            // capabilities each begins with the model query.
            camera->releaseHeldAnswers();
            EXPECT_TRUE(camera->requestLog().waitSettled(std::chrono::seconds(10)));
            std::vector<std::string> sent;
            const auto entries = camera->requestLog().entries();
            for (std::size_t i = before; i < entries.size(); ++i)
                if (entries[i].status != 401)
                    sent.push_back(entries[i].target());
            const std::string model = "/cgi-bin/get?system.information.model_name";
            const std::vector<std::string> expected =
                c.known ? std::vector<std::string>{"/cgi-bin/get?system.configuration.camera_type",
                                                   "/cgi-bin/get?image.color.brightness"}
                        : std::vector<std::string>{model, model};
            EXPECT_EQ(sent, expected);
        }
        delete stream;
        controller.reset();
        host.reset();
        camera.reset();
    }
}

// A host that gives up on a creation the worker is already running (its
// camera request is out and unanswered) cancels it: the request ends within
// libcurl's progress interval, nothing is built, and the host hears the
// cancel once.
TEST_F(BrisaControllerStreamsTest, RunningCreationCancelledByTheHostEndsSoonAndReportsOnce) {
    start();
    COutcomes ready;
    controller->initializeDevice(ready.callback("initialize"));
    ASSERT_TRUE(ready.waitFor(1));
    // The camera's port now takes connections and answers nothing.
    const auto port = static_cast<std::uint16_t>(camera->port());
    camera->stop();
    test::CLoopbackListener silent(port, test::CLoopbackListener::EMode::Silent);
    ASSERT_EQ(silent.port(), port);

    COutcomes outcomes;
    IStreamController* stream = nullptr;
    const CAsyncOp creation = controller->createVideoStream(stream, CString("0/H264/0"), outcomes.callback("create"));
    ASSERT_TRUE(silent.acceptNext(std::chrono::seconds(10))) << "the creation sent no request";
    const auto cancelled = std::chrono::steady_clock::now();
    creation.cancel();
    ASSERT_TRUE(outcomes.waitFor(1, std::chrono::seconds(10)));
    const auto took = std::chrono::steady_clock::now() - cancelled;
    std::cout << "[ measured ] cancel of a running creation answered after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms" << std::endl;
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    EXPECT_EQ(outcomes.of("create"), CError(4, 3, "Operation Canceled from application"));
    EXPECT_EQ(stream, nullptr);
    // Nothing more comes: the next command's report is the next one.
    controller->initializeDevice(outcomes.callback("after"));
    ASSERT_TRUE(outcomes.waitFor(2));
    EXPECT_EQ(outcomes.reports().size(), 2u);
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
