// The host's stream driver against a controller that hands out simple
// stream controllers over live test pipelines: buffers reach the host's sink
// with their caps, a no-longer-valid message or a bus error makes the driver
// build the stream again (with what the controller now serves), a refused
// request is retried, and stopping tears the pipeline down to nothing.
#include "tools/nvrhost/streamDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "handlerkit/baseController.h"
#include "handlerkit/dhiSimpleStreamController.h"
#include "krgst/weakGptr.h"

namespace kestrel {
namespace {

using namespace device_handler;
using nvrhost::CStreamDriver;
using nvrhost::SStreamStats;

constexpr auto kBound = std::chrono::seconds(20);

// Serves each stream request with a fresh pipeline "srcbin" (a live test
// source ghosted as "src"), in the size of the moment; refuses the first
// `refusals` requests.
class CTestPipelineController : public CBaseController {
public:
    std::atomic<int> width{320};
    std::atomic<int> refusals{0};
    std::atomic<int> requests{0};

    CAsyncOp queryFeature(CtlFunc, bool& supported, const CCallback& cb) override {
        supported = false;
        Call(cb, CError::Success());
        return CAsyncOp::Noncancelable();
    }
    CAsyncOp getSerialNum(COptional<CSerialId>&, const CCallback& cb) override { return NotSupported(cb); }
    CAsyncOp getProperties(PropReq, const CVector<CProperty>&, CVector<CPropertyResponse>&,
                           const CCallback& cb) override {
        return NotSupported(cb);
    }
    CAsyncOp setProperties(const CVector<CValueProperty>&, CVector<CPropertyResponse>&, const CCallback& cb) override {
        return NotSupported(cb);
    }

    CAsyncOp createVideoStream(IStreamController*& stream, const CString& id, const CCallback& cb) override {
        ++requests;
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

    std::mutex mutex;
    std::vector<gst::weak_gptr<GstElement>> sources;
};

class StreamDriverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    std::unique_ptr<CStreamDriver> newDriver() {
        CStreamDriver::SOptions options;
        options.streamId = "0/H264/0";
        options.sink = [] {
            GstElement* sink = gst_element_factory_make("fakesink", nullptr);
            g_object_set(sink, "sync", FALSE, nullptr);
            return sink;
        };
        return std::make_unique<CStreamDriver>(controller, options);
    }

    CTestPipelineController controller;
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
    driver->stop();
    EXPECT_FALSE(controller.anySourceAlive());
}

TEST_F(StreamDriverTest, RefusedRequestAndBusErrorAreRetried) {
    controller.refusals = 1;
    auto driver = newDriver();
    driver->start();
    ASSERT_TRUE(driver->waitFor([](const SStreamStats& s) { return s.frames >= 1; }, kBound));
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
    EXPECT_NE(stats.lastError->text.find("camera went away"), std::string::npos);
    driver->stop();
}

} // namespace
} // namespace kestrel
