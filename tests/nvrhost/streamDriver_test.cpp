// The host's stream driver against a controller that hands out simple
// stream controllers over live test pipelines: buffers reach the host's sink
// with their caps, a no-longer-valid message or a bus error makes the driver
// build the stream again (with what the controller now serves), a stall is
// counted as one and its gap measured, refused requests are retried with a
// doubling back-off up to the cap, the sink gets an end-of-stream before
// every teardown, a request that is never answered is cancelled at stop,
// and stopping tears the pipeline down to nothing.
#include "tools/nvrhost/streamDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "handlerkit/dhiSimpleStreamController.h"
#include "krgst/weakGptr.h"
#include "tests/nvrhost/streamOnlyDevice.h"

namespace kestrel {
namespace {

using namespace device_handler;
using nvrhost::CStreamDriver;
using nvrhost::SStreamStats;

constexpr auto kBound = std::chrono::seconds(20);
using Clock = std::chrono::steady_clock;

// Serves each stream request with a fresh pipeline "srcbin" (a live test
// source ghosted as "src"), in the size of the moment; refuses the first
// `refusals` requests; with `hold` keeps the request unanswered until it is
// cancelled.
class CTestPipelineController : public test::CStreamOnlyDevice {
public:
    std::atomic<int> width{320};
    std::atomic<int> refusals{0};
    std::atomic<int> requests{0};
    std::atomic<bool> hold{false};
    std::atomic<int> cancelled{0};


    CAsyncOp createVideoStream(IStreamController*& stream, const CString& id, const CCallback& cb) override {
        ++requests;
        {
            std::lock_guard<std::mutex> guard(mutex);
            requestTimes.push_back(Clock::now());
        }
        requested.notify_all();
        if (hold) {
            return CAsyncOp([this, cb] {
                ++cancelled;
                Call(cb, CError(4, 0, "cancelled"));
            });
        }
        if (refusals > 0) {
            --refusals;
            Call(cb, CError(12, 0, "Failed to allocate an available camera stream for video streaming"));
            return CAsyncOp::Noncancelable();
        }
        EXPECT_EQ(id.str(), "0/H264/0");
        const std::string description = "videotestsrc is-live=true name=source ! video/x-raw,width=" +
                                         std::to_string(width.load()) + ",height=120,framerate=10/1 ! identity name=last";
        GstElement* bin = gst_parse_bin_from_description(description.c_str(), FALSE, nullptr);
        gst_object_set_name(GST_OBJECT(bin), "srcbin");
        GstElement* last = gst_bin_get_by_name(GST_BIN(bin), "last");
        GstPad* lastSrc = gst_element_get_static_pad(last, "src");
        GstPad* ghost = gst_ghost_pad_new("src", lastSrc);
        gst_element_add_pad(bin, ghost);
        gst_object_unref(lastSrc);
        gst_object_unref(last);
        GstElement* pipeline = gst_pipeline_new("video-pipeline");
        gst_bin_add(GST_BIN(pipeline), bin);
        {
            std::lock_guard<std::mutex> guard(mutex);
            GstElement* source = gst_bin_get_by_name(GST_BIN(bin), "source");
            sources.emplace_back(source);
            gst_object_unref(source);
        }
        GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
        stream = new handler_impl::CSimpleStreamController(GST_PIPELINE(pipeline), bus, ghost);
        gst_object_unref(bus);
        gst_object_unref(pipeline);
        Call(cb, CError::Success());
        return CAsyncOp::Noncancelable();
    }

    // The source of the newest stream, while it lives.
    gst::ref_gptr<GstElement> lastSource() {
        std::lock_guard<std::mutex> guard(mutex);
        return sources.empty() ? nullptr : sources.back().lock();
    }
    bool anySourceAlive() {
        std::lock_guard<std::mutex> guard(mutex);
        for (const auto& source : sources)
            if (source.lock())
                return true;
        return false;
    }

    bool waitForRequests(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return requested.wait_for(lock, kBound, [&] { return requestTimes.size() >= count; });
    }

    std::vector<Clock::duration> requestGaps() {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<Clock::duration> gaps;
        for (std::size_t i = 1; i < requestTimes.size(); ++i)
            gaps.push_back(requestTimes[i] - requestTimes[i - 1]);
        return gaps;
    }

    std::mutex mutex;
    std::vector<gst::weak_gptr<GstElement>> sources;
    std::vector<Clock::time_point> requestTimes;
    std::condition_variable requested;
};

// The error the plug-in's pipelines post when no data came for a while.
void postStall(GstElement* source) {
    GError* error = g_error_new_literal(g_quark_from_static_string("kr-stream-error-quark"), 1,
                                        "no data from the camera for 1 s");
    gst_element_post_message(source, gst_message_new_error(GST_OBJECT(source), error, nullptr));
    g_error_free(error);
}

class StreamDriverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    std::unique_ptr<CStreamDriver> newDriver(const std::function<void(CStreamDriver::SOptions&)>& tune = nullptr) {
        CStreamDriver::SOptions options;
        options.streamId = "0/H264/0";
        options.sink = [this] {
            GstElement* sink = gst_element_factory_make("fakesink", nullptr);
            g_object_set(sink, "sync", FALSE, nullptr);
            GstPad* pad = gst_element_get_static_pad(sink, "sink");
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &countEos, &endsOfStream, nullptr);
            gst_object_unref(pad);
            return sink;
        };
        if (tune)
            tune(options);
        return std::make_unique<CStreamDriver>(controller, options);
    }

    // Streaming thread or the driver's: an end-of-stream reached the sink.
    static GstPadProbeReturn countEos(GstPad*, GstPadProbeInfo* info, gpointer count) {
        if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS)
            ++*static_cast<std::atomic<int>*>(count);
        return GST_PAD_PROBE_OK;
    }

    CTestPipelineController controller;
    std::atomic<int> endsOfStream{0};
};

TEST_F(StreamDriverTest, BuffersReachTheSinkAndStoppingLeavesNoPipeline) {
    auto driver = newDriver();
    driver->start();
    ASSERT_TRUE(driver->waitFor([](const SStreamStats& s) { return s.frames >= 3; }, kBound));
    const SStreamStats stats = driver->stats();
    EXPECT_EQ(stats.width, 320);
    EXPECT_EQ(stats.height, 120);
    EXPECT_NE(stats.caps.find("video/x-raw"), std::string::npos);
    ASSERT_TRUE(stats.firstBufferMs);
    EXPECT_GT(*stats.firstBufferMs, 0.0);
    EXPECT_EQ(stats.streamsCreated, 1);
    driver->stop();
    EXPECT_TRUE(driver->finished());
    EXPECT_FALSE(controller.anySourceAlive());
    EXPECT_EQ(endsOfStream, 1);
    const SStreamStats final = driver->stats();
    EXPECT_TRUE(final.delivering);
    EXPECT_EQ(final.restarts, 0);
    EXPECT_EQ(final.phase, nvrhost::EStreamPhase::Stopped);
}

TEST_F(StreamDriverTest, NoLongerValidMessageRebuildsTheStreamWithItsNewSettings) {
    auto driver = newDriver();
    driver->start();
    ASSERT_TRUE(driver->waitFor([](const SStreamStats& s) { return s.frames >= 1; }, kBound));
    controller.width = 160;
    gst::ref_gptr<GstElement> source = controller.lastSource();
    ASSERT_TRUE(source);
    {
        CNoLongerValidMessage message(GST_OBJECT(source.get()), 1);
        gst_element_post_message(source.get(), message.refMessage());
    }
    source.reset();
    ASSERT_TRUE(driver->waitFor([](const SStreamStats& s) { return s.width == 160; }, kBound));
    const SStreamStats stats = driver->stats();
    EXPECT_EQ(stats.noLongerValid, 1);
    EXPECT_EQ(stats.streamsCreated, 2);
    EXPECT_EQ(stats.restarts, 1);
    // Built again at once, not after a back-off.
    EXPECT_LT(controller.requestGaps().at(0), std::chrono::milliseconds(900));
    driver->stop();
    EXPECT_FALSE(controller.anySourceAlive());
}

TEST_F(StreamDriverTest, RefusedRequestAndBusErrorAreRetried) {
    controller.refusals = 1;
    auto driver = newDriver();
    driver->start();
    // Past the sink's preroll: the pipeline plays.
    ASSERT_TRUE(driver->waitFor([](const SStreamStats& s) { return s.frames >= 3; }, kBound));
    SStreamStats stats = driver->stats();
    EXPECT_EQ(stats.creationsFailed, 1);
    ASSERT_TRUE(stats.lastError);
    EXPECT_EQ(stats.lastError->code, 12);
    EXPECT_EQ(stats.lastError->text, "Failed to allocate an available camera stream for video streaming");

    gst::ref_gptr<GstElement> source = controller.lastSource();
    ASSERT_TRUE(source);
    GST_ELEMENT_ERROR(source.get(), RESOURCE, READ, ("camera went away"), (nullptr));
    source.reset();
    ASSERT_TRUE(driver->waitFor([](const SStreamStats& s) { return s.streamsCreated == 2; }, kBound));
    stats = driver->stats();
    EXPECT_EQ(stats.busErrors, 1);
    EXPECT_EQ(stats.stalls, 0);
    EXPECT_NE(stats.lastError->text.find("camera went away"), std::string::npos);
    // What the failed stream delivered was ended before the teardown.
    EXPECT_EQ(endsOfStream, 1);
    driver->stop();
}

// A warning is not a fault: rtspsrc recovers from those it posts (it posted
// none when a camera froze, closed or refused a session over TCP), and only
// an error, an end of stream or the stall watch says the data stopped.
TEST_F(StreamDriverTest, WarningLeavesTheStreamRunning) {
    auto driver = newDriver();
    driver->start();
    ASSERT_TRUE(driver->waitFor([](const SStreamStats& s) { return s.frames >= 3; }, kBound));
    {
        gst::ref_gptr<GstElement> source = controller.lastSource();
        ASSERT_TRUE(source);
        GST_ELEMENT_WARNING(source.get(), RESOURCE, READ, ("Could not receive any UDP packets for 5.0000 seconds"),
                            (nullptr));
    }
    const std::uint64_t before = driver->stats().frames;
    ASSERT_TRUE(driver->waitFor([before](const SStreamStats& s) { return s.frames >= before + 5; }, kBound));
    const SStreamStats stats = driver->stats();
    EXPECT_EQ(stats.streamsCreated, 1);
    EXPECT_EQ(stats.restarts, 0);
    EXPECT_EQ(stats.busErrors, 0);
    EXPECT_TRUE(stats.delivering);
    driver->stop();
}

// A stall ends the stream and the driver builds it again after the first
// back-off: one stall, one restart, a gap of at least the back-off, and
// frames after it.
TEST_F(StreamDriverTest, StallIsCountedAndTheGapMeasured) {
    const auto retry = std::chrono::milliseconds(300);
    auto driver = newDriver([&](CStreamDriver::SOptions& options) {
        options.firstRetry = retry;
        options.stallBound = std::chrono::milliseconds(200);
    });
    driver->start();
    ASSERT_TRUE(driver->waitFor([](const SStreamStats& s) { return s.frames >= 3; }, kBound));
    {
        gst::ref_gptr<GstElement> source = controller.lastSource();
        ASSERT_TRUE(source);
        postStall(source.get());
    }
    ASSERT_TRUE(driver->waitFor([](const SStreamStats& s) { return s.phase == nvrhost::EStreamPhase::Waiting; }, kBound));
    EXPECT_EQ(driver->stats().attempt, 2);
    ASSERT_TRUE(driver->waitFor(
        [](const SStreamStats& s) { return s.streamsCreated == 2 && s.phase == nvrhost::EStreamPhase::Streaming; },
        kBound));
    const SStreamStats stats = driver->stats();
    EXPECT_EQ(stats.stalls, 1);
    EXPECT_EQ(stats.busErrors, 0);
    EXPECT_EQ(stats.restarts, 1);
    EXPECT_EQ(stats.lastError->text, "no data from the camera for 1 s");
    EXPECT_GE(stats.maxGapMs, retry.count());
    // The gap longer than the stall bound counts as time without frames.
    EXPECT_GE(stats.downMs, *stats.firstBufferMs + stats.maxGapMs - 1);
    EXPECT_GE(controller.requestGaps().at(0), retry);
    driver->stop();
}

// A buffer probe that lets nothing through: the camera's data stopped.
GstPadProbeReturn dropBuffer(GstPad*, GstPadProbeInfo*, gpointer) {
    return GST_PAD_PROBE_DROP;
}

// A stall after which no data comes: no buffer can carry the end-of-stream,
// so the driver's thread sends it, although the pipeline answers FAILURE to
// a state query once the stall was posted; the sink's stream ends before
// the teardown instead of after the step bound.
TEST_F(StreamDriverTest, StallWithoutDataIsEndedByTheDriversThread) {
    auto driver = newDriver([](CStreamDriver::SOptions& options) {
        options.firstRetry = std::chrono::milliseconds(100);
        options.stallBound = std::chrono::milliseconds(200);
    });
    driver->start();
    ASSERT_TRUE(driver->waitFor([](const SStreamStats& s) { return s.frames >= 3; }, kBound));
    {
        gst::ref_gptr<GstElement> source = controller.lastSource();
        ASSERT_TRUE(source);
        GstPad* pad = gst_element_get_static_pad(source.get(), "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &dropBuffer, nullptr, nullptr);
        gst_object_unref(pad);
        postStall(source.get());
    }
    ASSERT_TRUE(driver->waitFor([](const SStreamStats& s) { return s.phase == nvrhost::EStreamPhase::Waiting; }, kBound));
    EXPECT_EQ(endsOfStream, 1);
    driver->stop();
}

// Refused requests are asked again after 1, 2, 4, ... times the first
// back-off, each at most the cap.
TEST_F(StreamDriverTest, BackOffDoublesUpToTheCap) {
    const auto first = std::chrono::milliseconds(100);
    controller.refusals = 4;
    auto driver = newDriver([&](CStreamDriver::SOptions& options) {
        options.firstRetry = first;
        options.retryCap = std::chrono::milliseconds(300);
    });
    driver->start();
    ASSERT_TRUE(driver->waitFor([](const SStreamStats& s) { return s.frames >= 1; }, kBound));
    const SStreamStats stats = driver->stats();
    EXPECT_EQ(stats.creationsFailed, 4);
    EXPECT_EQ(stats.restarts, 4);
    const std::vector<Clock::duration> gaps = controller.requestGaps();
    ASSERT_EQ(gaps.size(), 4u);
    const std::chrono::milliseconds expected[] = {first, 2 * first, 3 * first, 3 * first};
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(gaps[i], expected[i]);
        EXPECT_LT(gaps[i], expected[i] + std::chrono::milliseconds(400));
    }
    driver->stop();
}

// A request the controller never answers does not hold stop() up: it is
// cancelled, and the driver reports it stopped.
TEST_F(StreamDriverTest, StopCancelsARequestInFlight) {
    controller.hold = true;
    auto driver = newDriver();
    driver->start();
    ASSERT_TRUE(controller.waitForRequests(1));
    const auto before = Clock::now();
    driver->stop();
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(2));
    EXPECT_EQ(controller.cancelled, 1);
    const SStreamStats stats = driver->stats();
    EXPECT_EQ(stats.creationsFailed, 0);
    EXPECT_FALSE(stats.lastError);
    EXPECT_FALSE(stats.delivering);
    EXPECT_EQ(stats.phase, nvrhost::EStreamPhase::Stopped);
}

} // namespace
} // namespace kestrel
