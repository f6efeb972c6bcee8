// The generic controller's event streams against the simulated camera
// (its CGI and event CGI) with the shipped profiles and the host tool's
// SQLite database, through the host interface: the pipeline and the
// settings of its event source, inputs the camera does not have refused
// before anything is built, the ping period, a running stream whose state
// the dry-contact property reads, and the streams asked to go when the
// input's active state is written, when a new one replaces them and when
// the controller goes.
#include "orvolib/orvoController.h"

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tests/e2e/hostCamera.h"
#include "tests/e2e/propertyRequests.h"
#include "tools/nvrhost/streamDriver.h"

namespace kestrel {
namespace {

using namespace device_handler;
using nvrhost::CStreamDriver;
using orvo_camera_base::COrvoCamera;
using orvo_camera_base::DeviceContextPtr;
using orvo_controller::COrvoController;
using test::COutcomes;
using test::StreamPtr;

// A camera that takes the active state of its alarm inputs, which the
// family has no command for. The generic controller does not read the
// family's quoted answers: the camera gets the profile of the model the
// simulator is.
class CContactCamera : public COrvoCamera {
public:
    using COrvoCamera::COrvoCamera;
    CError setDryContactInputActiveState(int, CString) override { return CError::Success(); }
};

class CEventController : public COrvoController {
public:
    CEventController(IDeviceContext* context, const std::string& address, std::string profile)
        : COrvoController(context, address.c_str(), BRISA_DATA_DIR,
                          std::make_shared<orvo_utility::COrvoModelList>(BRISA_DATA_DIR)),
          m_profile(std::string(BRISA_DATA_DIR) + "/" + std::move(profile)) {}
    ~CEventController() override { shutDown(); }
    COrvoCamera* createOrvoCamera(const DeviceContextPtr& context, const char* address,
                                  const char* profilePath) override {
        const bool probing = !profilePath || !*profilePath;
        return new CContactCamera(context, address, probing ? profilePath : m_profile.c_str(), false);
    }

private:
    std::string m_profile;
};

// Whether `element` posted the host's no-longer-valid message on `bus`
// since the last look.
bool askedToGo(GstBus* bus, GstElement* element) {
    bool found = false;
    while (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ELEMENT)) {
        found = found || (CNoLongerValidMessage::Is(message) && GST_MESSAGE_SRC(message) == GST_OBJECT(element));
        gst_message_unref(message);
    }
    return found;
}

GstElement* sourceOf(IStreamController& stream) {
    return gst_bin_get_by_name(GST_BIN(stream.getPipeline()), "source");
}

int intProperty(IStreamController& stream, const char* name) {
    GstElement* source = sourceOf(stream);
    int value = -1;
    if (source) {
        g_object_get(source, name, &value, nullptr);
        gst_object_unref(source);
    }
    return value;
}

class ControllerEventStreamsTest : public ::testing::Test {
protected:
    void start(const std::string& model = "VE-4101", int alarmInputs = 2,
               const std::string& profile = "brisa_ve4101.xml") {
        gst_init(nullptr, nullptr);
        camsim::SSimulatorOptions options;
        options.model = model;
        options.user = test::kCameraUser;
        options.password = test::kCameraPassword;
        options.alarmInputs = alarmInputs;
        camera = std::make_unique<camsim::CCameraSimulator>(options);
        camera->start();
        host = std::make_unique<test::CHostCamera>(camera->address());
        controller = std::make_unique<CEventController>(host->newContext(), camera->address(), profile);
    }

    // createEventStream, which reports before it returns.
    std::pair<CError, StreamPtr> create(int input) {
        COutcomes outcomes;
        IStreamController* stream = nullptr;
        controller->createEventStream(stream, input, outcomes.callback("event"));
        EXPECT_EQ(outcomes.reports().size(), 1u);
        return {outcomes.of("event").value_or(CError(2, 0, "no report")), StreamPtr(stream)};
    }

    // One property read or written through the host interface.
    CPropertyResponse read(const CProperty& property) {
        COutcomes outcomes;
        CVector<CPropertyResponse> responses;
        controller->getProperties(PropReq_Current, CVector<CProperty>{property}, responses,
                                  outcomes.callback("read"));
        EXPECT_TRUE(outcomes.waitFor(1));
        return responses.empty() ? CPropertyResponse() : responses[0];
    }
    CPropertyResponse write(const CValueProperty& property) {
        COutcomes outcomes;
        CVector<CPropertyResponse> responses;
        controller->setProperties(CVector<CValueProperty>{property}, responses, outcomes.callback("write"));
        EXPECT_TRUE(outcomes.waitFor(1));
        return responses.empty() ? CPropertyResponse() : responses[0];
    }

    std::unique_ptr<camsim::CCameraSimulator> camera;
    std::unique_ptr<test::CHostCamera> host;
    std::unique_ptr<CEventController> controller;
};

TEST_F(ControllerEventStreamsTest, EventSourceIsSetUpForTheCamerasInput) {
    start();
    auto [result, stream] = create(1);
    ASSERT_TRUE(result.isSuccess()) << result;
    ASSERT_TRUE(stream);
    EXPECT_STREQ(GST_OBJECT_NAME(stream->getPipeline()), "event-pipeline");
    EXPECT_STREQ(GST_OBJECT_NAME(stream->getPad()), "src");
    GstElement* source = sourceOf(*stream);
    ASSERT_NE(source, nullptr);
    EXPECT_STREQ(GST_OBJECT_NAME(gst_element_get_factory(source)), "kr_eventsynthsrc");
    gst_object_unref(source);
    const std::pair<const char*, int> settings[] = {
        {"drycontact-state", 1}, {"event-mode", 1},        {"event-period", 100},     {"ping-period", 1000},
        {"device-index", 2},     {"device-index-base", 1}, {"max-device-index", 3},
    };
    for (const auto& [name, value] : settings)
        EXPECT_EQ(intProperty(*stream, name), value) << name;
    EXPECT_EQ(test::PipelineProperty(*stream, "source", "ipaddr"), camera->address());
    EXPECT_EQ(test::PipelineProperty(*stream, "source", "username"), test::kCameraUser);
    EXPECT_EQ(test::PipelineProperty(*stream, "source", "user-password"), test::kCameraPassword);
}

// An input the camera does not have is refused before anything is built;
// so is a stream without credentials.
TEST_F(ControllerEventStreamsTest, InputsTheCameraLacksAreRefusedBeforeAnythingIsBuilt) {
    start();
    for (int input : {2, 7, -1}) {
        SCOPED_TRACE(input);
        auto [result, stream] = create(input);
        EXPECT_EQ(result, CError(15, 3, "input parameter is out of range"));
        EXPECT_FALSE(stream);
    }
    host->clearCredentials();
    auto [result, stream] = create(0);
    EXPECT_EQ(result, CError(10, 3, "Unable to get Authentication data"));
    EXPECT_FALSE(stream);
}

// The answer to queryFeature matches what the controller builds: a model
// without alarm inputs says no and gets no stream.
TEST_F(ControllerEventStreamsTest, DryContactFeatureAgreesWithWhatIsBuilt) {
    const std::tuple<const char*, const char*, bool> cases[] = {{"BX-2120", "brisa_bx2120.xml", true},
                                                                 {"Generic", "brisa_generic.xml", false}};
    for (const auto& [model, profile, supported] : cases) {
        SCOPED_TRACE(model);
        start(model, supported ? 1 : 0, profile);
        COutcomes outcomes;
        bool answer = !supported;
        controller->queryFeature(CtlFunc_DryContact, answer, outcomes.callback("feature"));
        ASSERT_TRUE(outcomes.waitFor(1));
        EXPECT_EQ(answer, supported);
        auto [result, stream] = create(0);
        EXPECT_EQ(result.isSuccess(), supported) << result;
        EXPECT_EQ(static_cast<bool>(stream), supported);
        controller.reset();
    }
}

TEST_F(ControllerEventStreamsTest, PingPeriodIsKeptInWholeSeconds) {
    start();
    auto [result, stream] = create(0);
    ASSERT_TRUE(stream) << result;
    struct SCase {
        std::optional<double> set;
        int written;
        std::optional<double> read;
    };
    const SCase cases[] = {
        {2.6, 3, 3.0}, {2.4, 2, 2.0}, {std::nullopt, 0, std::nullopt}, {-1.0, 0, std::nullopt}, {0.2, 0, std::nullopt},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.set ? std::to_string(*c.set) : "empty");
        COutcomes outcomes;
        COptional<CTimeDiff> period;
        if (c.set)
            period = CTimeDiff::Seconds(*c.set);
        stream->setPingPeriod(period, outcomes.callback("set"));
        EXPECT_EQ(outcomes.of("set"), CError::Success());
        EXPECT_EQ(intProperty(*stream, "ping-period"), c.written);
        COptional<CTimeDiff> read(CTimeDiff::Seconds(99));
        stream->getPingPeriod(read, outcomes.callback("get"));
        EXPECT_EQ(outcomes.of("get"), CError::Success());
        EXPECT_EQ(read.isSet(), c.read.has_value());
        if (c.read && read.isSet()) {
            EXPECT_EQ(read->getSecs(), *c.read);
        }
    }
}

// A running stream: the camera's change reaches the host's sink, and the
// contact state is read from the running source (the profile's default is
// "open": only the pipeline knows the contact closed), with no request to
// the camera.
TEST_F(ControllerEventStreamsTest, RunningStreamTellsTheStateWithoutAskingTheCamera) {
    start();
    std::atomic<int> following{0};
    CStreamDriver::SOptions options;
    options.request = [](IDeviceController& device, IStreamController*& stream, const CCallback& cb) {
        return device.createEventStream(stream, 1, cb);
    };
    options.sink = [] { return gst_element_factory_make("fakesink", nullptr); };
    options.onMessage = [&following](GstMessage* message) {
        following += GST_MESSAGE_TYPE(message) == GST_MESSAGE_INFO ? 1 : 0;
    };
    CStreamDriver driver(*controller, options);
    driver.start();
    // The source follows the camera once it said so on the bus.
    ASSERT_TRUE(driver.waitFor([&](const nvrhost::SStreamStats&) { return following > 0; }, std::chrono::seconds(15)));
    camera->setAlarmInput(2, true);
    ASSERT_TRUE(driver.waitFor([](const nvrhost::SStreamStats& s) { return s.frames >= 1; }, std::chrono::seconds(15)));

    const std::size_t logged = camera->requestLog().entries().size();
    const CPropertyResponse state = read(test::property("DryContactInputState", {{"input", "1"}}));
    ASSERT_FALSE(state.hasError()) << state.getError();
    EXPECT_EQ(test::texts(state.getProperty().getValues()), test::Texts{"1"});
    // Once the event stream is gone the log is complete: the read asked
    // the camera nothing.
    driver.stop();
    ASSERT_TRUE(camera->requestLog().waitSettled(std::chrono::seconds(10)));
    const auto entries = camera->requestLog().entries();
    for (std::size_t i = logged; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].path, "/cgi-bin/event") << entries[i].target();
}

// Writing an input's active state asks the host to rebuild that input's
// stream (with the new state), and only that one.
TEST_F(ControllerEventStreamsTest, WritingTheActiveStateAsksThatInputsStreamToGo) {
    start();
    auto written = create(1);
    auto other = create(0);
    ASSERT_TRUE(written.second && other.second);
    GstElement* writtenSource = sourceOf(*written.second);
    GstElement* otherSource = sourceOf(*other.second);
    const CPropertyResponse answer =
        write(test::valueProperty("DryContactInputActiveState", {{"input", "1"}}, {"closed"}));
    EXPECT_FALSE(answer.hasError()) << answer.getError();
    EXPECT_TRUE(askedToGo(written.second->getBus(), writtenSource));
    EXPECT_FALSE(askedToGo(other.second->getBus(), otherSource));
    gst_object_unref(writtenSource);
    gst_object_unref(otherSource);
}

TEST_F(ControllerEventStreamsTest, NewStreamAndDestructionAskTheRunningOnesToGo) {
    start();
    auto first = create(0);
    ASSERT_TRUE(first.second) << first.first;
    GstElement* firstSource = sourceOf(*first.second);
    GstBus* firstBus = first.second->getBus();
    auto replacing = create(0);
    ASSERT_TRUE(replacing.second) << replacing.first;
    EXPECT_TRUE(askedToGo(firstBus, firstSource));

    auto other = create(1);
    ASSERT_TRUE(other.second) << other.first;
    GstElement* replacingSource = sourceOf(*replacing.second);
    GstElement* otherSource = sourceOf(*other.second);
    controller.reset();
    EXPECT_TRUE(askedToGo(replacing.second->getBus(), replacingSource));
    EXPECT_TRUE(askedToGo(other.second->getBus(), otherSource));
    EXPECT_FALSE(askedToGo(firstBus, firstSource));
    for (GstElement* source : {firstSource, replacingSource, otherSource})
        gst_object_unref(source);
}

} // namespace
} // namespace kestrel
