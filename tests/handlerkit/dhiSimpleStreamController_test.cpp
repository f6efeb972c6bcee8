// The simple stream controller on real pipelines: one GStreamer state per
// request or acknowledgement, the synthetic READY-to-NULL message on the
// way down, failed state changes logged and continued from, references and
// bus flushing at destruction, ping requests, and state requests from
// several host threads at once.
#include "handlerkit/dhiSimpleStreamController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrel {
namespace {

using namespace device_handler;
using handler_impl::CSimpleStreamController;

constexpr GstClockTime kBound = 10 * GST_SECOND;

class SimpleStreamControllerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    void SetUp() override { build("videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=10/1 ! fakesink"); }
    void TearDown() override {
        controller.reset();
        if (bus)
            gst_object_unref(bus);
        if (pipeline)
            gst_object_unref(pipeline);
    }

    void build(const char* description) {
        TearDown();
        pipeline = GST_PIPELINE(gst_parse_launch(description, nullptr));
        bus = gst_pipeline_get_bus(pipeline);
        controller = std::make_unique<CSimpleStreamController>(pipeline, bus, nullptr);
    }

    // The next state change of the pipeline itself, as (old, new); fails the
    // test when none comes in time.
    std::pair<GstState, GstState> nextPipelineChange() {
        for (;;) {
            GstMessage* message = gst_bus_timed_pop_filtered(bus, kBound, GST_MESSAGE_STATE_CHANGED);
            if (!message) {
                ADD_FAILURE() << "no state change of the pipeline";
                return {GST_STATE_VOID_PENDING, GST_STATE_VOID_PENDING};
            }
            const bool fromPipeline = GST_MESSAGE_SRC(message) == GST_OBJECT(pipeline);
            GstState oldState;
            GstState newState;
            gst_message_parse_state_changed(message, &oldState, &newState, nullptr);
            gst_message_unref(message);
            if (fromPipeline)
                return {oldState, newState};
        }
    }
    bool pipelineChangePending() {
        while (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_STATE_CHANGED)) {
            const bool fromPipeline = GST_MESSAGE_SRC(message) == GST_OBJECT(pipeline);
            gst_message_unref(message);
            if (fromPipeline)
                return true;
        }
        return false;
    }

    GstPipeline* pipeline = nullptr;
    GstBus* bus = nullptr;
    std::unique_ptr<CSimpleStreamController> controller;
};

using Change = std::pair<GstState, GstState>;

TEST_F(SimpleStreamControllerTest, StepsOneStateAtATimeUpAndDownToTheSyntheticNullMessage) {
    EXPECT_EQ(controller->lockState(), StreamState_Null);
    controller->requestState(StreamState_Playing);
    EXPECT_EQ(controller->lockState(), StreamState_Ready);
    EXPECT_EQ(nextPipelineChange(), Change(GST_STATE_NULL, GST_STATE_READY));
    EXPECT_EQ(GST_STATE(pipeline), GST_STATE_READY);
    controller->ackStateChange();
    EXPECT_EQ(nextPipelineChange(), Change(GST_STATE_READY, GST_STATE_PAUSED));
    controller->unlockState();
    EXPECT_EQ(nextPipelineChange(), Change(GST_STATE_PAUSED, GST_STATE_PLAYING));
    EXPECT_EQ(controller->lockState(), StreamState_Playing);
    // At the target: an acknowledgement or the same request changes nothing.
    controller->ackStateChange();
    controller->requestState(StreamState_Playing);
    EXPECT_FALSE(pipelineChangePending());

    controller->requestState(StreamState_Null);
    EXPECT_EQ(nextPipelineChange(), Change(GST_STATE_PLAYING, GST_STATE_PAUSED));
    controller->ackStateChange();
    EXPECT_EQ(nextPipelineChange(), Change(GST_STATE_PAUSED, GST_STATE_READY));
    controller->ackStateChange();
    // The pipeline posts nothing on entering NULL: the controller does.
    EXPECT_EQ(nextPipelineChange(), Change(GST_STATE_READY, GST_STATE_NULL));
    EXPECT_EQ(controller->lockState(), StreamState_Null);
    EXPECT_EQ(GST_STATE(pipeline), GST_STATE_NULL);
}

TEST_F(SimpleStreamControllerTest, FailedStateChangeIsLoggedAndTheNextAcknowledgementGoesOn) {
    build("filesrc location=/nonexistent/stream.bin ! fakesink");
    struct SLog {
        std::mutex mutex;
        std::vector<std::string> lines;
    } log;
    const auto threshold = gst_debug_get_default_threshold();
    gst_debug_set_default_threshold(GST_LEVEL_ERROR);
    gst_debug_remove_log_function(gst_debug_log_default);
    GstLogFunction capture = [](GstDebugCategory*, GstDebugLevel level, const gchar* file, const gchar* function,
                                gint, GObject*, GstDebugMessage* message, gpointer data) {
        auto* captured = static_cast<SLog*>(data);
        if (level != GST_LEVEL_ERROR || g_strcmp0(file, "dhiSimpleStreamController") != 0)
            return;
        std::lock_guard<std::mutex> guard(captured->mutex);
        captured->lines.push_back(std::string(function) + ": " + gst_debug_message_get(message));
    };
    gst_debug_add_log_function(capture, &log, nullptr);

    controller->requestState(StreamState_Playing);
    EXPECT_EQ(nextPipelineChange(), Change(GST_STATE_NULL, GST_STATE_READY));
    controller->ackStateChange();  // READY to PAUSED opens the missing file
    EXPECT_EQ(controller->lockState(), StreamState_Paused);
    controller->ackStateChange();  // goes on toward PLAYING from there
    EXPECT_EQ(controller->lockState(), StreamState_Playing);

    gst_debug_remove_log_function(capture);
    gst_debug_add_log_function(gst_debug_log_default, nullptr, nullptr);
    gst_debug_set_default_threshold(threshold);
    ASSERT_GE(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "changeState: gst_element_set_state( 3 ) failed!");
}

TEST_F(SimpleStreamControllerTest, DestructionReleasesBothReferencesAndStopsThePipelineOrFlushesTheBus) {
    for (const bool started : {false, true}) {
        build("videotestsrc is-live=true ! fakesink");
        EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(pipeline), 2);
        const int busRefs = GST_OBJECT_REFCOUNT_VALUE(bus);
        if (started) {
            controller->requestState(StreamState_Ready);
            EXPECT_EQ(GST_STATE(pipeline), GST_STATE_READY);
        }
        EXPECT_FALSE(GST_OBJECT_FLAG_IS_SET(bus, GST_BUS_FLUSHING));
        controller.reset();
        EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(pipeline), 1);
        EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(bus), busRefs - 1);
        EXPECT_EQ(GST_STATE(pipeline), GST_STATE_NULL);
        // Set by the controller in NULL, by the pipeline entering NULL otherwise.
        EXPECT_TRUE(GST_OBJECT_FLAG_IS_SET(bus, GST_BUS_FLUSHING)) << started;
    }
}

TEST_F(SimpleStreamControllerTest, SimpleStreamsRefusePingPeriodsAndHaveNone) {
    COptional<CTimeDiff> period(CTimeDiff::Seconds(5));
    std::vector<CError> reports;
    const CCallback record([&reports](const CError& e) { reports.push_back(e); });
    controller->getPingPeriod(period, record);
    EXPECT_FALSE(period.isSet());
    controller->setPingPeriod(COptional<CTimeDiff>(), record);
    controller->setPingPeriod(COptional<CTimeDiff>(CTimeDiff::Seconds(1)), record);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_TRUE(reports[0].isSuccess());
    EXPECT_TRUE(reports[1].isSuccess());
    EXPECT_EQ(reports[2].getCode(), 3);
    EXPECT_EQ(reports[2].getOrigin(), 3);
    EXPECT_EQ(reports[2].getDetails().str(), "Ping events aren't supported by this stream type");

    EXPECT_EQ(controller->getTimestampSource(), TimestampSource_Default);
    controller->setTimestampSource(TimestampSource_Reception);
    EXPECT_EQ(controller->getTimestampSource(), TimestampSource_Reception);
}

TEST_F(SimpleStreamControllerTest, StateRequestsFromSeveralThreadsEndWhereTheLastOneAsked) {
    std::atomic<bool> done{false};
    // The host's bus thread: acknowledges every state change of the pipeline.
    std::thread busThread([&] {
        while (!done) {
            GstMessage* message = gst_bus_timed_pop_filtered(bus, 20 * GST_MSECOND, GST_MESSAGE_STATE_CHANGED);
            if (!message)
                continue;
            if (GST_MESSAGE_SRC(message) == GST_OBJECT(pipeline))
                controller->ackStateChange();
            gst_message_unref(message);
        }
    });
    std::vector<std::thread> hosts;
    for (int t = 0; t < 4; ++t) {
        hosts.emplace_back([&, t] {
            const StreamState states[] = {StreamState_Playing, StreamState_Ready, StreamState_Paused, StreamState_Null};
            for (int i = 0; i < 25; ++i) {
                controller->requestState(states[(i + t) % 4]);
                controller->lockState();
            }
        });
    }
    for (auto& host : hosts)
        host.join();
    controller->requestState(StreamState_Playing);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (controller->lockState() != StreamState_Playing && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(controller->lockState(), StreamState_Playing);
    EXPECT_EQ(gst_element_get_state(GST_ELEMENT(pipeline), nullptr, nullptr, kBound), GST_STATE_CHANGE_SUCCESS);
    EXPECT_EQ(GST_STATE(pipeline), GST_STATE_PLAYING);
    done = true;
    busThread.join();
}

} // namespace
} // namespace kestrel
