// The simple stream controller on real pipelines: one GStreamer state per
// request or acknowledgement, the synthetic READY-to-NULL message on the
// way down, failed state changes logged and continued from, every step
// ending on the bus in its message or an error (also a step that never
// completes), references and bus flushing at destruction, destruction on a
// streaming thread and in a bus sync handler, ping requests, and state
// requests from several host threads at once.
#include "handlerkit/dhiSimpleStreamController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/handlerkit/streamControllerTestSupport.h"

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

    std::pair<GstState, GstState> nextPipelineChange() { return test::NextPipelineChange(bus, pipeline, kBound); }
    bool pipelineChangePending() { return test::PipelineChangePending(bus, pipeline); }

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

// A host that only reads its bus: it acknowledges each state change of the
// pipeline and waits for the next one, with no other way to learn that a
// step went wrong. Each case must end in the controller's error from the
// pipeline (not only an element's own), in time.
TEST_F(SimpleStreamControllerTest, EveryStepEndsInItsMessageOrAnErrorOnTheBus) {
    constexpr std::chrono::milliseconds kTestBound{300};
    struct SCase {
        const char* pipeline;
        const char* error;  // null: reaches PLAYING and stays error-free
    };
    const SCase cases[] = {
        // READY to PAUSED fails: the file is missing.
        {"filesrc location=/nonexistent/stream.bin ! fakesink", "Could not change the stream to PAUSED"},
        // A source that never sends: the sink never prerolls.
        {"appsrc ! fakesink", "The stream did not reach PAUSED within 300 ms"},
        // Live, but nothing arrives: PAUSED to PLAYING waits for the sink.
        {"appsrc is-live=true ! fakesink", "The stream did not reach PLAYING within 300 ms"},
        // An asynchronous step that completes leaves no error behind.
        {"videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=10/1 ! fakesink", nullptr},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pipeline);
        build(c.pipeline);
        controller->setStateChangeBound(kTestBound);
        const auto started = std::chrono::steady_clock::now();
        controller->requestState(StreamState_Playing);
        std::optional<std::string> error;
        bool playing = false;
        // Past the bound once PLAYING is reached: a late error would show.
        const auto quiet = [&] { return playing ? 3 * kTestBound : std::chrono::milliseconds(kBound / GST_MSECOND); };
        while (!error) {
            GstMessage* message = gst_bus_timed_pop(bus, quiet().count() * GST_MSECOND);
            if (!message)
                break;
            const bool fromPipeline = GST_MESSAGE_SRC(message) == GST_OBJECT(pipeline);
            if (fromPipeline && GST_MESSAGE_TYPE(message) == GST_MESSAGE_STATE_CHANGED) {
                GstState newState;
                gst_message_parse_state_changed(message, nullptr, &newState, nullptr);
                playing = newState == GST_STATE_PLAYING;
                controller->ackStateChange();
            } else if (fromPipeline && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                GError* e = nullptr;
                gst_message_parse_error(message, &e, nullptr);
                EXPECT_TRUE(g_error_matches(e, GST_CORE_ERROR, GST_CORE_ERROR_STATE_CHANGE));
                error = e->message;
                g_error_free(e);
            }
            gst_message_unref(message);
        }
        if (!c.error) {
            EXPECT_TRUE(playing);
            EXPECT_FALSE(error) << *error;
            continue;
        }
        ASSERT_TRUE(error) << "the host was left waiting";
        EXPECT_EQ(*error, c.error);
        EXPECT_LT(std::chrono::steady_clock::now() - started, kTestBound + std::chrono::seconds(2));
    }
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

// Deleted where setting NULL cannot complete before the caller returns: in a
// pad probe on the streaming thread, and in a bus sync handler called there
// (stream-start is posted on the streaming thread). Neither hangs; the
// pipeline reaches NULL and is freed, so no reference was left behind.
TEST(SimpleStreamControllerTeardownTest, DeletedOnAStreamingThreadOrInABusSyncHandlerTheStreamStopsAndIsFreed) {
    gst_init(nullptr, nullptr);
    struct SStream {
        std::mutex mutex;
        std::condition_variable changed;
        IStreamController* controller = nullptr;
        bool hostDone = false;  // the host's own calls are over
        bool deleted = false;

        // On the streaming thread.
        void deleteController() {
            std::unique_lock<std::mutex> lock(mutex);
            if (!changed.wait_for(lock, std::chrono::seconds(10), [this] { return hostDone; }) || deleted)
                return;
            deleted = true;
            lock.unlock();
            delete controller;
            changed.notify_all();
        }
    };
    for (const bool inSyncHandler : {false, true}) {
        SCOPED_TRACE(inSyncHandler ? "bus sync handler" : "pad probe");
        SStream stream;
        GstElement* pipeline =
            gst_parse_launch("videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=10/1 ! "
                             "fakesink name=sink",
                             nullptr);
        GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
        stream.controller = new CSimpleStreamController(GST_PIPELINE(pipeline), bus, nullptr);
        test::CFreeWatch freeWatch(pipeline);
        if (inSyncHandler) {
            gst_bus_set_sync_handler(
                bus,
                [](GstBus*, GstMessage* message, gpointer self) {
                    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_STREAM_START)
                        static_cast<SStream*>(self)->deleteController();
                    return GST_BUS_PASS;
                },
                &stream, nullptr);
        } else {
            GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
            GstPad* pad = gst_element_get_static_pad(sink, "sink");
            gst_pad_add_probe(
                pad, GST_PAD_PROBE_TYPE_BUFFER,
                [](GstPad*, GstPadProbeInfo*, gpointer self) {
                    static_cast<SStream*>(self)->deleteController();
                    return GST_PAD_PROBE_REMOVE;
                },
                &stream, nullptr);
            gst_object_unref(pad);
            gst_object_unref(sink);
        }
        // The controller holds the only references from here on.
        gst_object_unref(bus);
        gst_object_unref(pipeline);

        stream.controller->requestState(StreamState_Playing);
        stream.controller->ackStateChange();
        stream.controller->ackStateChange();
        {
            std::lock_guard<std::mutex> guard(stream.mutex);
            stream.hostDone = true;
        }
        stream.changed.notify_all();
        EXPECT_TRUE(freeWatch.waitFreed(std::chrono::seconds(10)));
        EXPECT_EQ(freeWatch.stateAtFree(), GST_STATE_NULL);
        std::lock_guard<std::mutex> guard(stream.mutex);
        EXPECT_TRUE(stream.deleted);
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
    test::CAckingBusThread busThread(bus, pipeline, *controller);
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
    EXPECT_TRUE(test::WaitForState(*controller, StreamState_Playing, std::chrono::seconds(10)));
    EXPECT_EQ(gst_element_get_state(GST_ELEMENT(pipeline), nullptr, nullptr, kBound), GST_STATE_CHANGE_SUCCESS);
    EXPECT_EQ(GST_STATE(pipeline), GST_STATE_PLAYING);
}

} // namespace
} // namespace kestrel
