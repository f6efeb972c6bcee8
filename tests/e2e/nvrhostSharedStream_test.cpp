// Several host streams on one pipeline, each driven by the host's stream
// driver, through the tee stream manager: against a simulated camera, one
// RTSP session serves every host stream; the pipeline sits at the lowest
// state any host stream asks for, having stepped there a state at a time,
// and rises when the stream that held it leaves; every host bus sees every
// message of the pipeline, the ones posted on its streaming thread
// included; a stall of the camera reaches every host stream and the
// shared pipeline is built again once. On a live test pipeline, host
// streams joining and leaving on several threads at once lose no message.
#include "tools/nvrhost/streamDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "handlerkit/dhiTeeStreamManager.h"
#include "krgst/elementFactory.h"
#include "krgst/krPlugin.h"
#include "krgst/krTimeEventGen.h"
#include "tests/support/streamingCamera.h"
#include "tests/nvrhost/streamOnlyDevice.h"

namespace kestrel {
namespace {

using namespace device_handler;
using handler_impl::CTeeStreamManager;
using nvrhost::CStreamDriver;
using nvrhost::SStreamStats;
using Clock = std::chrono::steady_clock;

constexpr auto kBound = std::chrono::seconds(30);
constexpr const char* kMark = "shared-stream-mark";
constexpr const char* kStallDomain = "kr-stream-error-quark";

// What one host bus received, counted on the posting thread: the numbered
// marks the pipeline's streaming thread posts, the pipeline's own state
// changes, and stalls.
struct SBusRecord {
    std::mutex mutex;
    std::vector<int> marks;
    std::vector<std::pair<GstState, GstState>> steps;
    int stalls = 0;

    bool marksUnbroken() {
        std::lock_guard<std::mutex> guard(mutex);
        for (std::size_t i = 1; i < marks.size(); ++i)
            if (marks[i] != marks[i - 1] + 1)
                return false;
        return true;
    }
    std::vector<std::pair<GstState, GstState>> stepsSeen() {
        std::lock_guard<std::mutex> guard(mutex);
        return steps;
    }
    std::size_t markCount() {
        std::lock_guard<std::mutex> guard(mutex);
        return marks.size();
    }
    int firstMark() {
        std::lock_guard<std::mutex> guard(mutex);
        return marks.empty() ? -1 : marks.front();
    }
    int stallCount() {
        std::lock_guard<std::mutex> guard(mutex);
        return stalls;
    }
};

using RecordPtr = std::shared_ptr<SBusRecord>;

// GstBusSyncHandler of a host bus: records and passes on.
GstBusSyncReply recordMessage(GstBus*, GstMessage* message, gpointer data) {
    SBusRecord& record = **static_cast<RecordPtr*>(data);
    std::lock_guard<std::mutex> guard(record.mutex);
    const GstStructure* s = gst_message_get_structure(message);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_APPLICATION:
        if (s && gst_structure_has_name(s, kMark)) {
            int number = -1;
            gst_structure_get_int(s, "number", &number);
            record.marks.push_back(number);
        }
        break;
    case GST_MESSAGE_STATE_CHANGED:
        if (GST_IS_PIPELINE(GST_MESSAGE_SRC(message))) {
            GstState oldState;
            GstState newState;
            gst_message_parse_state_changed(message, &oldState, &newState, nullptr);
            record.steps.emplace_back(oldState, newState);
        }
        break;
    case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        if (error && error->domain == g_quark_from_static_string(kStallDomain))
            ++record.stalls;
        g_clear_error(&error);
        break;
    }
    default:
        break;
    }
    return GST_BUS_PASS;
}

// Pad probe on the tee's streaming thread: a numbered mark per buffer, posted
// from the tee.
using CounterPtr = std::shared_ptr<std::atomic<int>>;

GstPadProbeReturn postMark(GstPad* pad, GstPadProbeInfo*, gpointer data) {
    std::atomic<int>* next = static_cast<CounterPtr*>(data)->get();
    GstElement* tee = gst_pad_get_parent_element(pad);
    gst_element_post_message(
        tee, gst_message_new_application(GST_OBJECT(tee),
                                         gst_structure_new(kMark, "number", G_TYPE_INT, (*next)++, nullptr)));
    gst_object_unref(tee);
    return GST_PAD_PROBE_OK;
}

// Builds a shared pipeline ending in an element named "tee"; null on failure.
using PipelineBuilder = std::function<GstPipeline*()>;

// The camera's H.264 stream as the plug-in reads it: the media library's RTSP
// source, the stall watch right after it, depayloader, parser, then the tee.
GstPipeline* cameraPipeline(const std::string& url, guint stallMs) {
    gst::RegisterStaticPlugin();
    GstElement* pipeline = gst_pipeline_new("shared-camera");
    GstElement* source = gst::CreateRtspSource("source");
    GstElement* watch = gst_element_factory_make("kr_timeeventgen", "watch");
    GstElement* depay = gst::CreateRtpH264Depay("depay");
    GstElement* parse = gst::CreateH264Parse("parse");
    GstElement* tee = gst_element_factory_make("tee", "tee");
    if (!source || !watch || !depay || !parse || !tee)
        return nullptr;
    g_object_set(source, "location", url.c_str(), "user-id", camsim::test::kUser, "user-pw", camsim::test::kPassword,
                 nullptr);
    g_object_set(watch, "event_subtype", gst::kReceptionTimeSubtype, "stall-timeout", stallMs, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source, watch, depay, parse, tee, nullptr);
    gst_element_link_many(watch, depay, parse, tee, nullptr);
    g_signal_connect(source, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer next) {
                         GstPad* sink = gst_element_get_static_pad(GST_ELEMENT(next), "sink");
                         if (!gst_pad_is_linked(sink))
                             gst_pad_link(pad, sink);
                         gst_object_unref(sink);
                     }),
                     watch);
    return GST_PIPELINE(pipeline);
}

GstPipeline* testPipeline() {
    return GST_PIPELINE(gst_parse_launch(
        "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=10/1 ! tee name=tee", nullptr));
}

// A device whose video stream is one shared pipeline: every request joins
// the pipeline of the moment, unless it failed or is gone, when a new one is
// built. Records what each host bus receives.
class CSharedStreamDevice : public test::CStreamOnlyDevice {
public:
    explicit CSharedStreamDevice(PipelineBuilder build) : m_build(std::move(build)) {}


    CAsyncOp createVideoStream(IStreamController*& stream, const CString&, const CCallback& cb) override {
        std::shared_ptr<CTeeStreamManager> manager = shared();
        if (!manager) {
            Call(cb, CError(2, 3, "the shared pipeline could not be built"));
            return CAsyncOp::Noncancelable();
        }
        stream = manager->createStream();
        auto record = std::make_shared<SBusRecord>();
        gst_bus_set_sync_handler(stream->getBus(), recordMessage, new RecordPtr(record),
                                 [](gpointer data) { delete static_cast<RecordPtr*>(data); });
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_records.push_back(record);
        }
        m_created.notify_all();
        Call(cb, CError::Success());
        return CAsyncOp::Noncancelable();
    }

    // The pipeline of the moment, built when there is none or it failed.
    std::shared_ptr<CTeeStreamManager> shared() {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto manager = m_current.lock();
        if (manager && !manager->failed())
            return manager;
        GstPipeline* pipeline = m_build();
        if (!pipeline)
            return nullptr;
        GstElement* tee = gst_bin_get_by_name(GST_BIN(pipeline), "tee");
        GstPad* teeSink = gst_element_get_static_pad(tee, "sink");
        gst_pad_add_probe(teeSink, GST_PAD_PROBE_TYPE_BUFFER, postMark,
                          new CounterPtr(std::make_shared<std::atomic<int>>(0)),
                          [](gpointer data) { delete static_cast<CounterPtr*>(data); });
        gst_object_unref(teeSink);
        manager = CTeeStreamManager::Create(pipeline, tee);
        gst_object_unref(tee);
        gst_object_unref(pipeline);
        m_current = manager;
        ++m_built;
        return manager;
    }

    int built() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_built;
    }
    bool waitForStreams(std::size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_created.wait_for(lock, kBound, [&] { return m_records.size() >= count; });
    }
    // The records of the host buses, in the order the streams were made.
    std::vector<RecordPtr> records() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_records;
    }

private:
    PipelineBuilder m_build;
    std::mutex m_mutex;
    std::condition_variable m_created;
    std::weak_ptr<CTeeStreamManager> m_current;
    int m_built = 0;
    std::vector<RecordPtr> m_records;
};

std::unique_ptr<CStreamDriver> newDriver(CSharedStreamDevice& device) {
    CStreamDriver::SOptions options;
    options.streamId = "0/H264/0";
    options.sink = [] {
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, nullptr);
        return sink;
    };
    options.stallBound = std::chrono::milliseconds(1000);
    options.firstRetry = std::chrono::milliseconds(200);
    return std::make_unique<CStreamDriver>(device, options);
}

bool framesReach(CStreamDriver& driver, std::uint64_t frames) {
    return driver.waitFor([frames](const SStreamStats& s) { return s.frames >= frames; }, kBound);
}

class SharedCameraStreamTest : public ::testing::Test {
protected:
    static constexpr guint kStallMs = 1000;

    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
    void SetUp() override {
        camera = camsim::test::startStreamingCamera();
        const std::string url = camera->rtspUrl() + "stream1";
        device = std::make_unique<CSharedStreamDevice>([url] { return cameraPipeline(url, kStallMs); });
    }

    unsigned playingSessions() {
        unsigned playing = 0;
        for (const auto& session : camera->rtspSessions().sessions())
            playing += session.state == camsim::ERtspSessionState::Playing;
        return playing;
    }

    std::unique_ptr<camsim::CCameraSimulator> camera;
    std::unique_ptr<CSharedStreamDevice> device;
};

// A host stream held at PAUSED keeps the camera's stream from playing for the
// three drivers that ask for PLAYING; once it leaves, the pipeline rises a
// step at a time and every driver gets the camera's one session.
TEST_F(SharedCameraStreamTest, HostStreamsShareOneSessionAtTheLowestRequestedState) {
    IStreamController* holder = nullptr;
    device->createVideoStream(holder, CString("0/H264/0"), CCallback());
    ASSERT_TRUE(holder);
    std::vector<std::unique_ptr<CStreamDriver>> drivers;
    for (int i = 0; i < 3; ++i) {
        drivers.push_back(newDriver(*device));
        drivers.back()->start();
    }
    // Every host bus is there before the pipeline moves; the holder steps
    // it up to PAUSED.
    ASSERT_TRUE(device->waitForStreams(4));
    holder->requestState(StreamState_Paused);
    const auto deadline = Clock::now() + kBound;
    while (holder->lockState() != StreamState_Paused && Clock::now() < deadline) {
        if (GstMessage* message = gst_bus_timed_pop_filtered(holder->getBus(), GST_SECOND, GST_MESSAGE_STATE_CHANGED)) {
            holder->ackStateChange();
            gst_message_unref(message);
        }
    }
    ASSERT_EQ(holder->lockState(), StreamState_Paused);
    for (auto& driver : drivers)
        EXPECT_EQ(driver->stats().frames, 0u);
    EXPECT_EQ(playingSessions(), 0u);

    // The holder leaves: up to PLAYING for the rest.
    delete holder;
    for (auto& driver : drivers)
        EXPECT_TRUE(framesReach(*driver, 10));
    EXPECT_EQ(device->built(), 1);
    EXPECT_EQ(playingSessions(), 1u);

    // One driver leaves: the pipeline goes down for it and comes back up
    // for the others, on the same pipeline.
    drivers.front()->stop();
    for (std::size_t i = 1; i < drivers.size(); ++i)
        EXPECT_TRUE(framesReach(*drivers[i], drivers[i]->stats().frames + 10));
    EXPECT_EQ(device->built(), 1);
    for (auto& driver : drivers)
        driver->stop();

    // Every bus saw the pipeline's changes from the first (NULL to READY,
    // then READY to PAUSED, where it sat), each what the others saw while
    // it was there, and an unbroken run of the marks; the drivers' buses
    // from the first mark on.
    const auto records = device->records();
    ASSERT_EQ(records.size(), 4u);
    using Steps = std::vector<std::pair<GstState, GstState>>;
    const Steps start{{GST_STATE_NULL, GST_STATE_READY}, {GST_STATE_READY, GST_STATE_PAUSED}};
    Steps longest;
    for (const RecordPtr& record : records)
        longest = std::max(longest, record->stepsSeen(), [](const Steps& a, const Steps& b) { return a.size() < b.size(); });
    for (const RecordPtr& record : records) {
        const Steps seen = record->stepsSeen();
        ASSERT_GE(seen.size(), start.size());
        EXPECT_TRUE(std::equal(start.begin(), start.end(), seen.begin()));
        EXPECT_TRUE(std::equal(seen.begin(), seen.end(), longest.begin()));
        EXPECT_TRUE(record->marksUnbroken());
    }
    EXPECT_EQ(records[0]->markCount(), 0u);
    for (std::size_t i = 1; i < records.size(); ++i) {
        EXPECT_GE(records[i]->markCount(), 10u);
        EXPECT_EQ(records[i]->firstMark(), 0);
    }
}

// The camera's session freezes: the stall reaches every host stream once,
// the pipeline is built again once, and every driver streams again.
TEST_F(SharedCameraStreamTest, AStallReachesEveryHostStreamAndThePipelineIsBuiltAgainOnce) {
    std::vector<std::unique_ptr<CStreamDriver>> drivers;
    for (int i = 0; i < 3; ++i) {
        drivers.push_back(newDriver(*device));
        drivers.back()->start();
    }
    for (auto& driver : drivers)
        ASSERT_TRUE(framesReach(*driver, 10));
    ASSERT_EQ(device->built(), 1);
    EXPECT_EQ(camera->rtspSessions().freeze("/stream1"), 1u);

    for (auto& driver : drivers) {
        EXPECT_TRUE(driver->waitFor([](const SStreamStats& s) { return s.stalls >= 1 && s.streamsCreated >= 2; },
                                    kBound));
        EXPECT_TRUE(framesReach(*driver, driver->stats().frames + 10));
    }
    EXPECT_EQ(device->built(), 2);
    // One camera session for each pipeline: the frozen one and the next.
    EXPECT_EQ(camera->rtspSessions().sessions().size(), 2u);
    EXPECT_EQ(playingSessions(), 1u);
    for (auto& driver : drivers) {
        driver->stop();
        EXPECT_EQ(driver->stats().stalls, 1);
    }
    const auto records = device->records();
    ASSERT_EQ(records.size(), 6u);  // three streams on each pipeline
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(records[i]->stallCount(), 1) << i;
}

// Host streams join and leave on four threads while one stays, on a live
// test pipeline: every host bus sees an unbroken run of the marks posted on
// the streaming thread, the one that stays all of them, and every driver
// that came got frames.
TEST(SharedStreamChurnTest, HostStreamsJoiningAndLeavingOnSeveralThreadsLoseNoMessage) {
    gst_init(nullptr, nullptr);
    CSharedStreamDevice device(testPipeline);
    auto stays = newDriver(device);
    stays->start();
    ASSERT_TRUE(framesReach(*stays, 5));
    std::atomic<int> delivered{0};
    std::vector<std::thread> hosts;
    for (int t = 0; t < 4; ++t) {
        hosts.emplace_back([&] {
            for (int round = 0; round < 2; ++round) {
                auto visitor = newDriver(device);
                visitor->start();
                if (framesReach(*visitor, 3))
                    ++delivered;
                visitor->stop();
            }
        });
    }
    for (auto& host : hosts)
        host.join();
    EXPECT_EQ(delivered, 8);
    EXPECT_TRUE(framesReach(*stays, stays->stats().frames + 5));
    stays->stop();
    EXPECT_EQ(device.built(), 1);
    const auto records = device.records();
    ASSERT_EQ(records.size(), 9u);
    for (const RecordPtr& record : records)
        EXPECT_TRUE(record->marksUnbroken());
}

} // namespace
} // namespace kestrel
