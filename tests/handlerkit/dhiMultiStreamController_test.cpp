// The shared-pipeline manager on real pipelines: the pipeline moves one
// state at a time toward the lowest state any controller asks for and rises
// when the lowest leaves, each controller's bus sees every state change (the
// synthetic READY-to-NULL one included) and the errors of steps that fail,
// the last controller can go in a bus sync handler on a streaming thread,
// the manager releases what it held; the device's ping is the shortest
// period any controller asks for (a table of requests, clearings and
// departures against a device that records what it is asked), an answer
// that comes after its subscriber left reaches neither it nor a newcomer,
// and controllers joining and leaving on several threads end where the one
// that stays asks.
#include "handlerkit/dhiMultiStreamController.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/handlerkit/streamControllerTestSupport.h"

namespace kestrel {
namespace {

using namespace device_handler;
using handler_impl::CMultiStreamController;
using handler_impl::CMultiStreamManager;

constexpr GstClockTime kBound = 10 * GST_SECOND;
constexpr const char* kLivePipeline =
    "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=10/1 ! fakesink";

using Change = std::pair<GstState, GstState>;
using Seconds = std::optional<double>;  // a ping period; nullopt: none

Seconds secondsOf(const COptional<CTimeDiff>& period) {
    return period ? Seconds(period->getSecs()) : std::nullopt;
}
COptional<CTimeDiff> periodOf(Seconds seconds) {
    return seconds ? COptional<CTimeDiff>(CTimeDiff::Seconds(*seconds)) : COptional<CTimeDiff>();
}

// A device that can ping: records every period it is asked for, runs at
// the last one it accepted, refuses with `refusal` when set, and with
// `hold` keeps its answers until release().
class CPingDevice : public CMultiStreamManager {
public:
    using CMultiStreamManager::CMultiStreamManager;
    using CMultiStreamManager::getPingPeriod;
    using CMultiStreamManager::setPingPeriod;

    CAsyncOp getPingPeriod(COptional<CTimeDiff>& period, const CCallback& cb) override {
        {
            std::lock_guard<std::mutex> guard(mutex);
            period = periodOf(running);
        }
        Call(cb, CError::Success());
        return CAsyncOp::Noncancelable();
    }
    CAsyncOp setPingPeriod(const COptional<CTimeDiff>& period, const CCallback& cb) override {
        std::unique_lock<std::mutex> lock(mutex);
        asked.push_back(secondsOf(period));
        if (hold) {
            held.emplace_back([this, seconds = secondsOf(period), cb] { answer(seconds, cb); });
            return CAsyncOp::Noncancelable();
        }
        lock.unlock();
        answer(secondsOf(period), cb);
        return CAsyncOp::Noncancelable();
    }

    // Answers the held requests, oldest first.
    void release() {
        std::vector<std::function<void()>> answers;
        {
            std::lock_guard<std::mutex> guard(mutex);
            hold = false;
            answers.swap(held);
        }
        for (auto& a : answers)
            a();
    }
    std::vector<Seconds> takeAsked() {
        std::lock_guard<std::mutex> guard(mutex);
        return std::exchange(asked, {});
    }
    Seconds runningAt() {
        std::lock_guard<std::mutex> guard(mutex);
        return running;
    }

    std::mutex mutex;
    std::optional<CError> refusal;
    bool hold = false;

private:
    void answer(Seconds seconds, const CCallback& cb) {
        std::optional<CError> refused;
        {
            std::lock_guard<std::mutex> guard(mutex);
            refused = refusal;
            if (!refused)
                running = seconds;
        }
        Call(cb, refused.value_or(CError::Success()));
    }

    std::vector<Seconds> asked;
    Seconds running;
    std::vector<std::function<void()>> held;
};

class MultiStreamControllerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
    void SetUp() override { build(kLivePipeline); }
    void TearDown() override {
        controllers.clear();
        manager.reset();
        device.reset();
        if (bus)
            gst_object_unref(bus);
        if (pipeline)
            gst_object_unref(pipeline);
        bus = nullptr;
        pipeline = nullptr;
    }

    void build(const char* description) {
        TearDown();
        pipeline = GST_PIPELINE(gst_parse_launch(description, nullptr));
        bus = gst_pipeline_get_bus(pipeline);
        device = std::make_shared<CPingDevice>(pipeline, bus);
        manager = device;
    }
    // A plain manager whose device cannot ping, in place of the device.
    void buildWithoutPing() {
        TearDown();
        pipeline = GST_PIPELINE(gst_parse_launch(kLivePipeline, nullptr));
        bus = gst_pipeline_get_bus(pipeline);
        manager = std::make_shared<CMultiStreamManager>(pipeline, bus);
    }
    CMultiStreamController& add() {
        controllers.push_back(std::make_unique<CMultiStreamController>(manager, nullptr));
        return *controllers.back();
    }

    Change nextPipelineChange(GstBus* branch) { return test::NextPipelineChange(branch, pipeline, kBound); }
    bool changePending(GstBus* branch) { return test::PipelineChangePending(branch, pipeline); }
    // The same next change on every controller's bus.
    void expectChangeEverywhere(Change change) {
        for (auto& controller : controllers)
            EXPECT_EQ(nextPipelineChange(controller->getBus()), change);
    }

    GstPipeline* pipeline = nullptr;
    GstBus* bus = nullptr;
    std::shared_ptr<CPingDevice> device;
    std::shared_ptr<CMultiStreamManager> manager;
    std::vector<std::unique_ptr<CMultiStreamController>> controllers;
};

TEST_F(MultiStreamControllerTest, ThePipelineStepsTowardTheLowestRequestAndRisesWhenItLeaves) {
    CMultiStreamController& a = add();
    CMultiStreamController& b = add();
    EXPECT_EQ(a.getPipeline(), GST_ELEMENT(pipeline));
    EXPECT_NE(a.getBus(), b.getBus());

    // One asks for more than the other: nothing moves.
    a.requestState(StreamState_Playing);
    EXPECT_EQ(a.lockState(), StreamState_Null);
    EXPECT_FALSE(changePending(a.getBus()));
    // Both ask: one step per request or acknowledgement, from either.
    b.requestState(StreamState_Playing);
    expectChangeEverywhere({GST_STATE_NULL, GST_STATE_READY});
    a.ackStateChange();
    expectChangeEverywhere({GST_STATE_READY, GST_STATE_PAUSED});
    b.unlockState();
    expectChangeEverywhere({GST_STATE_PAUSED, GST_STATE_PLAYING});
    a.ackStateChange();
    b.ackStateChange();
    EXPECT_EQ(b.lockState(), StreamState_Playing);
    EXPECT_FALSE(changePending(a.getBus()));

    // One asking for NULL takes the pipeline down a step at a time, to the
    // synthetic READY-to-NULL message on both buses.
    a.requestState(StreamState_Null);
    expectChangeEverywhere({GST_STATE_PLAYING, GST_STATE_PAUSED});
    b.ackStateChange();
    expectChangeEverywhere({GST_STATE_PAUSED, GST_STATE_READY});
    a.ackStateChange();
    expectChangeEverywhere({GST_STATE_READY, GST_STATE_NULL});
    EXPECT_EQ(GST_STATE(pipeline), GST_STATE_NULL);

    // When it leaves, the other's request decides: up again.
    controllers.erase(controllers.begin());
    expectChangeEverywhere({GST_STATE_NULL, GST_STATE_READY});
    b.ackStateChange();
    expectChangeEverywhere({GST_STATE_READY, GST_STATE_PAUSED});
    b.ackStateChange();
    expectChangeEverywhere({GST_STATE_PAUSED, GST_STATE_PLAYING});

    // A newcomer asks for the state it finds: nothing moves.
    CMultiStreamController& c = add();
    c.requestState(StreamState_Playing);
    b.ackStateChange();
    EXPECT_FALSE(changePending(c.getBus()));
    EXPECT_EQ(c.lockState(), StreamState_Playing);

    // The last one leaving leaves the pipeline where it is.
    controllers.clear();
    EXPECT_EQ(manager->lockState(CMultiStreamManager::kNoSubscriber), StreamState_Playing);
}

// A step that never completes (a live source that sends nothing) ends in
// the stepper's error, on every controller's bus.
TEST_F(MultiStreamControllerTest, AStepThatDoesNotCompleteEndsInAnErrorOnEveryBus) {
    build("appsrc is-live=true ! fakesink");
    manager->setStateChangeBound(std::chrono::milliseconds(300));
    CMultiStreamController& a = add();
    CMultiStreamController& b = add();
    a.requestState(StreamState_Playing);
    b.requestState(StreamState_Playing);
    for (int step = 0; step < 2; ++step) {
        nextPipelineChange(a.getBus());
        a.ackStateChange();
    }
    EXPECT_EQ(a.lockState(), StreamState_Playing);
    for (auto& controller : controllers) {
        GstMessage* message = gst_bus_timed_pop_filtered(controller->getBus(), kBound, GST_MESSAGE_ERROR);
        ASSERT_TRUE(message);
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        EXPECT_STREQ(error->message, "The stream did not reach PLAYING within 300 ms");
        g_error_free(error);
        gst_message_unref(message);
    }
}

TEST_F(MultiStreamControllerTest, TheManagerReleasesWhatItHeldAndStopsThePipeline) {
    for (const bool started : {false, true}) {
        SCOPED_TRACE(started);
        build(kLivePipeline);
        const int busRefs = GST_OBJECT_REFCOUNT_VALUE(bus);
        device.reset();
        {
            CMultiStreamController& a = add();
            if (started)
                a.requestState(StreamState_Ready);
        }
        controllers.clear();
        EXPECT_EQ(GST_STATE(pipeline), started ? GST_STATE_READY : GST_STATE_NULL);
        manager.reset();
        EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(pipeline), 1);
        EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(bus), busRefs - 2);  // its own and the tee's
        EXPECT_EQ(GST_STATE(pipeline), GST_STATE_NULL);
        EXPECT_TRUE(GST_OBJECT_FLAG_IS_SET(bus, GST_BUS_FLUSHING));
    }
}

// The host deletes the only controller, and with it the manager, in its
// bus's sync handler on the streaming thread (stream-start): no hang, the
// pipeline stops and is freed.
TEST(MultiStreamTeardownTest, TheLastControllerDeletedInABusSyncHandlerStopsAndFreesThePipeline) {
    gst_init(nullptr, nullptr);
    struct SStream {
        std::mutex mutex;
        IStreamController* controller = nullptr;
        bool deleted = false;
    } stream;
    GstElement* pipeline = gst_parse_launch(kLivePipeline, nullptr);
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
    test::CFreeWatch freeWatch(pipeline);
    {
        auto manager = std::make_shared<CMultiStreamManager>(GST_PIPELINE(pipeline), bus);
        stream.controller = new CMultiStreamController(manager, nullptr);
    }
    gst_object_unref(bus);
    gst_object_unref(pipeline);
    gst_bus_set_sync_handler(
        stream.controller->getBus(),
        [](GstBus*, GstMessage* message, gpointer self) {
            auto* s = static_cast<SStream*>(self);
            if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_STREAM_START)
                return GST_BUS_PASS;
            std::unique_lock<std::mutex> lock(s->mutex);
            if (s->deleted)
                return GST_BUS_PASS;
            s->deleted = true;
            lock.unlock();
            delete s->controller;
            return GST_BUS_PASS;
        },
        &stream, nullptr);

    {
        // Held while the host steps, so the sync handler waits for it.
        std::lock_guard<std::mutex> guard(stream.mutex);
        stream.controller->requestState(StreamState_Playing);
        stream.controller->ackStateChange();
        stream.controller->ackStateChange();
    }
    EXPECT_TRUE(freeWatch.waitFreed(std::chrono::seconds(10)));
    EXPECT_EQ(freeWatch.stateAtFree(), GST_STATE_NULL);
    std::lock_guard<std::mutex> guard(stream.mutex);
    EXPECT_TRUE(stream.deleted);
}

// One line of a ping scenario: who does what, what the device is asked for
// because of it, and the report of the operation.
struct SPingStep {
    enum EOp { Set, Leave } op;
    int who;                     // index of the controller
    Seconds period;              // for Set: nullopt clears the request
    std::vector<Seconds> asked;  // what the device is asked, in order
    int code = 1;                // the operation's report (Set)
};

struct SPingCase {
    const char* name;
    std::vector<SPingStep> steps;
};

TEST_F(MultiStreamControllerTest, TheDevicePingsAtTheShortestRequestedPeriod) {
    using S = SPingStep;
    const Seconds none = std::nullopt;
    const SPingCase cases[] = {
        {"a longer request completes at once, a shorter one asks the device",
         {{S::Set, 0, 10, {10}}, {S::Set, 1, 20, {}}, {S::Set, 1, 5, {5}}}},
        // Clearing the shortest request gives the device the shortest left,
        // not "no ping" while another still asks.
        {"clearing one keeps the others'",
         {{S::Set, 0, 10, {10}}, {S::Set, 1, 5, {5}}, {S::Set, 1, none, {10}}, {S::Set, 0, none, {none}}}},
        // Raising the shortest request relaxes the device to the next one.
        {"raising the shortest relaxes the device",
         {{S::Set, 0, 5, {5}}, {S::Set, 1, 10, {}}, {S::Set, 0, 20, {10}}}},
        {"leaving relaxes the device only when it held the shortest",
         {{S::Set, 0, 5, {5}}, {S::Set, 1, 10, {}}, {S::Set, 2, 10, {}}, {S::Leave, 1, none, {}},
          {S::Leave, 0, none, {10}}, {S::Leave, 2, none, {none}}}},
        {"clearing what was never set asks nothing", {{S::Set, 0, none, {}}, {S::Leave, 0, none, {}}}},
    };
    for (const SPingCase& c : cases) {
        SCOPED_TRACE(c.name);
        build(kLivePipeline);
        for (int i = 0; i < 3; ++i)
            add();
        for (const SPingStep& step : c.steps) {
            std::optional<CError> report;
            if (step.op == S::Set) {
                controllers[step.who]->setPingPeriod(periodOf(step.period),
                                                     CCallback([&](const CError& e) { report = e; }));
                ASSERT_TRUE(report);
                EXPECT_EQ(report->getCode(), step.code);
            } else {
                controllers[step.who].reset();
            }
            EXPECT_EQ(device->takeAsked(), step.asked);
        }
    }
}

TEST_F(MultiStreamControllerTest, AControllerGetsItsOwnPeriodOrTheDevicesWhenTheDevicePingsLessOften) {
    CMultiStreamController& a = add();
    CMultiStreamController& b = add();
    CMultiStreamController& quiet = add();
    const auto get = [](CMultiStreamController& controller) {
        COptional<CTimeDiff> period(CTimeDiff::Seconds(99));
        std::optional<CError> report;
        controller.getPingPeriod(period, CCallback([&](const CError& e) { report = e; }));
        EXPECT_TRUE(report && report->isSuccess());
        return secondsOf(period);
    };
    a.setPingPeriod(periodOf(10), CCallback());
    b.setPingPeriod(periodOf(20), CCallback());
    EXPECT_EQ(get(a), Seconds(10));
    EXPECT_EQ(get(b), Seconds(20));
    EXPECT_EQ(get(quiet), std::nullopt);

    // The device refuses: the request keeps its old value, the device its
    // period.
    device->refusal = CError(7, 4, "the camera refused");
    std::optional<CError> report;
    a.setPingPeriod(periodOf(2), CCallback([&](const CError& e) { report = e; }));
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, CError(7, 4, "the camera refused"));
    EXPECT_EQ(get(a), Seconds(10));
    EXPECT_EQ(device->runningAt(), Seconds(10));
}

TEST_F(MultiStreamControllerTest, AStreamThatCannotPingRefusesAPeriodAndHasNone) {
    buildWithoutPing();
    CMultiStreamController& a = add();
    std::vector<CError> reports;
    const CCallback record([&reports](const CError& e) { reports.push_back(e); });
    a.setPingPeriod(COptional<CTimeDiff>(), record);
    a.setPingPeriod(periodOf(10), record);
    COptional<CTimeDiff> period(CTimeDiff::Seconds(5));
    a.getPingPeriod(period, record);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_TRUE(reports[0].isSuccess());
    EXPECT_EQ(reports[1], CError(3, 3, "Ping events aren't supported by this stream type"));
    EXPECT_TRUE(reports[2].isSuccess());
    EXPECT_FALSE(period.isSet());

    EXPECT_EQ(a.getTimestampSource(), TimestampSource_Default);
    a.setTimestampSource(TimestampSource_Reception);
    EXPECT_EQ(a.getTimestampSource(), TimestampSource_Reception);
}

// The device answers a request after its subscriber left and a newcomer
// took its place: the request's report says the subscriber was removed, the
// newcomer inherits nothing, and the device is relaxed to what is left.
TEST_F(MultiStreamControllerTest, AnAnswerAfterItsSubscriberLeftReachesNeitherItNorANewcomer) {
    add();
    device->hold = true;
    std::optional<CError> report;
    controllers[0]->setPingPeriod(periodOf(10), CCallback([&](const CError& e) { report = e; }));
    EXPECT_FALSE(report);
    controllers.clear();
    CMultiStreamController& newcomer = add();
    device->release();
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, CError(8, 0, "Attempted to change ping interval on removed substream"));

    COptional<CTimeDiff> period;
    newcomer.getPingPeriod(period, CCallback());
    EXPECT_FALSE(period.isSet());
    EXPECT_EQ(device->takeAsked(), (std::vector<Seconds>{10, std::nullopt}));
    EXPECT_EQ(device->runningAt(), std::nullopt);
}

// Controllers join, step, ask for pings and leave on four threads while one
// stays, reading its bus and acknowledging: in the end the pipeline plays,
// as the one that stays asks, and the device pings at its period.
TEST_F(MultiStreamControllerTest, ControllersJoiningAndLeavingOnSeveralThreadsEndWhereTheOneThatStaysAsks) {
    CMultiStreamController& stays = add();
    stays.setPingPeriod(periodOf(7), CCallback());
    stays.requestState(StreamState_Playing);
    test::CAckingBusThread reader(stays.getBus(), pipeline, stays);
    std::vector<std::thread> hosts;
    for (int t = 0; t < 4; ++t) {
        hosts.emplace_back([&, t] {
            const StreamState states[] = {StreamState_Playing, StreamState_Ready, StreamState_Paused, StreamState_Null};
            for (int i = 0; i < 15; ++i) {
                CMultiStreamController visitor(manager, nullptr);
                visitor.requestState(states[(i + t) % 4]);
                visitor.setPingPeriod(periodOf(1 + (i + t) % 10), CCallback());
                if (GstMessage* message = gst_bus_timed_pop(visitor.getBus(), 5 * GST_MSECOND))
                    gst_message_unref(message);
                visitor.ackStateChange();
                if (i % 3 == 0)
                    visitor.setPingPeriod(COptional<CTimeDiff>(), CCallback());
            }
        });
    }
    for (auto& host : hosts)
        host.join();
    stays.ackStateChange();
    EXPECT_TRUE(test::WaitForState(stays, StreamState_Playing, std::chrono::seconds(10)));
    EXPECT_EQ(gst_element_get_state(GST_ELEMENT(pipeline), nullptr, nullptr, kBound), GST_STATE_CHANGE_SUCCESS);
    EXPECT_EQ(GST_STATE(pipeline), GST_STATE_PLAYING);
    EXPECT_EQ(device->runningAt(), Seconds(7));
}

} // namespace
} // namespace kestrel
