// The generic device controller against the simulated camera and the host
// tool's SQLite configuration database, driven through the host interface:
// identification on the first command, an unreachable camera, a camera that
// refuses the credentials, destruction with commands pending, and the event
// streams a dying controller asks the host to drop.
#include "orvolib/orvoController.h"

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "tests/e2e/hostCamera.h"
#include "tests/support/closedPort.h"

namespace kestrel {
namespace {

using namespace device_handler;
using orvo_controller::CElementRef;
using orvo_controller::COrvoController;
using test::CHostCamera;
using test::COutcomes;

const char kModelQuery[] = "/cgi-bin/get?system.information.model_name";
const char kSerialQuery[] = "/cgi-bin/get?system.information.serial_number";

std::shared_ptr<orvo_utility::COrvoModelList> shippedModelList() {
    return std::make_shared<orvo_utility::COrvoModelList>(BRISA_DATA_DIR);
}

std::unique_ptr<COrvoController> newController(CHostCamera& host, const std::string& address) {
    return std::make_unique<COrvoController>(host.newContext(), address.c_str(), BRISA_DATA_DIR, shippedModelList());
}

TEST(OrvoControllerTest, FirstCommandIdentifiesTheCameraOnceAndStoresModelAndSerial) {
    auto camera = test::startSimulator();
    CHostCamera host(camera->address());
    auto controller = newController(host, camera->address());

    COutcomes outcomes;
    bool properties = false;
    COptional<CSerialId> serial;
    controller->initializeDevice(outcomes.callback("initialize"));
    controller->queryFeature(CtlFunc_Properties, properties, outcomes.callback("feature"));
    controller->getSerialNum(serial, outcomes.callback("serial"));
    controller->initializeDevice(outcomes.callback("again"));
    ASSERT_TRUE(outcomes.waitFor(4));

    EXPECT_TRUE(outcomes.of("initialize")->isSuccess());
    EXPECT_TRUE(outcomes.of("feature")->isSuccess());
    EXPECT_TRUE(properties);
    EXPECT_TRUE(outcomes.of("again")->isSuccess());
    // One digest challenge, then the two answers: the transport keeps the
    // authentication state between requests to the same camera.
    ASSERT_TRUE(camera->requestLog().waitForSize(3, std::chrono::seconds(5)));
    EXPECT_EQ(test::countAnswered(*camera, kModelQuery), 1u);
    EXPECT_EQ(test::countAnswered(*camera, kSerialQuery), 1u);
    EXPECT_EQ(camera->requestLog().size(), 3u);
    // The generic controller keeps the answers as the camera gave them.
    EXPECT_NE(host.deviceValue("dhDevice_model").value_or("").find("BX-2120"), std::string::npos);
    EXPECT_NE(host.deviceValue("dhDevice_serial").value_or("").find(camsim::SSimulatorOptions::kDefaultSerial),
              std::string::npos);
}

TEST(OrvoControllerTest, UnreachableCameraFailsEveryOperationButInitializeDevice) {
    test::CClosedPort closed;
    const std::string address = closed.address();
    CHostCamera host(address);
    auto controller = newController(host, address);

    COutcomes outcomes;
    bool supported = true;
    COptional<CSerialId> serial;
    CString log;
    controller->initializeDevice(outcomes.callback("initialize"));
    controller->rebootDevice(false, outcomes.callback("reboot"));
    controller->getSerialNum(serial, outcomes.callback("serial"));
    controller->queryFeature(CtlFunc_Properties, supported, outcomes.callback("feature"));
    controller->getLog(log, 100, outcomes.callback("log"));
    ASSERT_TRUE(outcomes.waitFor(5));

    EXPECT_TRUE(outcomes.of("initialize")->isSuccess());
    for (const char* name : {"reboot", "serial", "feature", "log"})
        EXPECT_EQ(*outcomes.of(name), CError(7, 3, "unable to communicate with camera")) << name;
    EXPECT_FALSE(supported);
    EXPECT_FALSE(serial.isSet());
    controller.reset();
    EXPECT_NE(host.logText().find("initializeDeviceSync: unable to communicate with camera"), std::string::npos);
}

// A camera that refuses the credentials is asked once, not once per
// command or property; new credentials are tried at once.
TEST(OrvoControllerTest, RefusedCredentialsAreNotRetriedForEveryRequest) {
    auto camera = test::startSimulator();
    CHostCamera host(camera->address());
    host.setCredentials(test::kCameraUser, "wrong");
    auto controller = newController(host, camera->address());

    COutcomes outcomes;
    CVector<CProperty> batch;
    for (int i = 0; i < 20; ++i)
        batch.push_back(CProperty(i % 2 ? "UnitOemName" : "CameraCount"));
    CVector<CPropertyResponse> responses;
    controller->initializeDevice(outcomes.callback("initialize"));
    controller->getProperties(PropReq_Current, batch, responses, outcomes.callback("batch"));
    controller->rebootDevice(false, outcomes.callback("reboot"));
    ASSERT_TRUE(outcomes.waitFor(3));

    ASSERT_EQ(responses.size(), batch.size());
    for (const CPropertyResponse& response : responses)
        EXPECT_EQ(response.getError(), CError(7, 3, "unable to communicate with camera"));
    // One model query: the challenge and the refused answer.
    ASSERT_TRUE(camera->requestLog().waitForSize(2, std::chrono::seconds(5)));
    const auto requests = camera->requestLog().entries();
    EXPECT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.status, 401u);
        EXPECT_EQ(request.target(), kModelQuery);
    }

    host.setCredentials(test::kCameraUser, test::kCameraPassword);
    CVector<CPropertyResponse> fixed;
    controller->getProperties(PropReq_Current, CVector<CProperty>{CProperty("CameraCount")}, fixed,
                              outcomes.callback("fixed"));
    ASSERT_TRUE(outcomes.waitFor(4));
    ASSERT_EQ(fixed.size(), 1u);
    EXPECT_FALSE(fixed[0].hasError()) << fixed[0].getError();
}

// A camera that dropped the connection or failed a moment ago (one still
// starting up, say) is asked again by the next command: only a refusal of
// the credentials holds attempts off.
TEST(OrvoControllerTest, FailuresOtherThanARefusalAreRetriedByTheNextCommand) {
    // Dropped twice: libcurl itself asks once more when a reused connection
    // drops, so that model query goes out three times in all.
    for (const camsim::SFault& fault :
         {camsim::SFault::dropped().forRequests(2), camsim::SFault::withStatus(500).once()}) {
        const bool dropped = fault.kind == camsim::SFault::EKind::Drop;
        SCOPED_TRACE(dropped ? "dropped" : "failed");
        auto camera = test::startSimulator();
        camera->faults().add(kModelQuery, fault);
        CHostCamera host(camera->address());
        auto controller = newController(host, camera->address());

        COutcomes outcomes;
        bool first = true;
        bool second = false;
        controller->queryFeature(CtlFunc_Properties, first, outcomes.callback("first"));
        controller->queryFeature(CtlFunc_Properties, second, outcomes.callback("second"));
        ASSERT_TRUE(outcomes.waitFor(2));
        EXPECT_EQ(*outcomes.of("first"), CError(7, 3, "unable to communicate with camera"));
        EXPECT_FALSE(first);
        EXPECT_TRUE(outcomes.of("second")->isSuccess()) << *outcomes.of("second");
        EXPECT_TRUE(second);
        EXPECT_EQ(test::countAttempts(*camera, kModelQuery), dropped ? 3u : 2u);
    }
}

// Keeps the worker inside the first command while more are queued.
class CSlowFirstCommand : public COrvoController {
public:
    using COrvoController::COrvoController;
    // The releaser looks at this object until it sees the stop request, so
    // it is joined before the object goes.
    ~CSlowFirstCommand() override {
        shutDown();
        if (m_releaser.joinable())
            m_releaser.join();
    }
    void initializeDeviceSync(const CCallback& cb) override {
        {
            std::lock_guard<std::mutex> guard(startedMutex);
            started = true;
        }
        startedCv.notify_all();
        COrvoController::initializeDeviceSync(cb);
    }
    // Releases the camera's held answers once the deletion has asked the
    // worker to stop (or after 10 s).
    void releaseWhenStopping(camsim::CCameraSimulator& camera) {
        m_releaser = std::thread([this, &camera] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!stopRequested() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            camera.releaseHeldAnswers();
        });
    }
    // Set under the mutex, so that a wait cannot miss the notification.
    std::mutex startedMutex;
    bool started = false;
    std::condition_variable startedCv;

private:
    std::thread m_releaser;
};

TEST(OrvoControllerTest, DestructionCancelsPendingCommandsOldestFirstAfterTheWorkerStopped) {
    auto camera = test::startSimulator();
    // The model query is held until the deletion has asked the worker to
    // stop, so the first command is still running then.
    camera->faults().add(kModelQuery, camsim::SFault::heldUntilReleased().once());
    CHostCamera host(camera->address());
    auto controller = std::make_unique<CSlowFirstCommand>(host.newContext(), camera->address().c_str(),
                                                          BRISA_DATA_DIR, shippedModelList());
    COutcomes outcomes;
    controller->initializeDevice(outcomes.callback("running"));
    {
        std::unique_lock<std::mutex> lock(controller->startedMutex);
        ASSERT_TRUE(controller->startedCv.wait_for(lock, std::chrono::seconds(10), [&] { return controller->started; }));
    }
    bool supported = false;
    COptional<CSerialId> serial;
    controller->rebootDevice(false, outcomes.callback("reboot"));
    controller->getSerialNum(serial, outcomes.callback("serial"));
    controller->queryFeature(CtlFunc_Ptz, supported, outcomes.callback("feature"));
    controller->releaseWhenStopping(*camera);
    controller.reset();

    const auto reports = outcomes.reports();
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0].first, "running");
    EXPECT_TRUE(reports[0].second.isSuccess());
    const CError destroyed(4, 3, "Operation Canceled due to object destroy");
    const char* const pending[] = {"reboot", "serial", "feature"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(reports[i + 1].first, pending[i]);
        EXPECT_EQ(reports[i + 1].second, destroyed);
    }
}

// Reaches the event stream table, which stream creation fills.
class CEventTableController : public COrvoController {
public:
    using COrvoController::COrvoController;
    void addEventStream(int input, GstElement* source) {
        m_eventStreams.replace(input, source);
    }
};

// A pipeline holding one source element, for its bus.
struct SPipeline {
    SPipeline() {
        pipeline = gst_pipeline_new(nullptr);
        source = gst_element_factory_make("fakesrc", nullptr);
        gst_bin_add(GST_BIN(pipeline), source);
    }
    ~SPipeline() { gst_object_unref(pipeline); }
    // Whether the source posted the host's no-longer-valid message.
    bool askedToGo() {
        GstBus* bus = gst_element_get_bus(pipeline);
        bool found = false;
        while (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ELEMENT)) {
            found = found || (CNoLongerValidMessage::Is(message) && GST_MESSAGE_SRC(message) == GST_OBJECT(source));
            gst_message_unref(message);
        }
        gst_object_unref(bus);
        return found;
    }
    GstElement* pipeline;
    GstElement* source;
};

TEST(OrvoControllerTest, DestructionInvalidatesEveryLiveEventStreamWhateverItsInputNumber) {
    gst_init(nullptr, nullptr);
    CHostCamera host("127.0.0.1:9");
    auto controller = std::make_unique<CEventTableController>(host.newContext(), "127.0.0.1:9", BRISA_DATA_DIR,
                                                              shippedModelList());
    SPipeline first, second;
    {
        SPipeline gone;
        controller->addEventStream(1, gone.source);
    }
    controller->addEventStream(3, first.source);
    controller->addEventStream(7, second.source);
    controller.reset();
    EXPECT_TRUE(first.askedToGo());
    EXPECT_TRUE(second.askedToGo());
}

} // namespace
} // namespace kestrel
