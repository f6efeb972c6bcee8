// The tee stream manager on live test pipelines: each host stream is a
// branch of the tee that its sink receives the stream through, a host that
// ends its stream leaves the others running, and a stream that goes gives
// its branch back while the others run on; the device's ping
// is the "ping-period" of the pipeline's element that has one (a small test
// element, and the media library's alarm event source), at the shortest period any host stream asks for, read back
// from it, refused out of its range, and refused altogether without such an
// element; an error on the pipeline's bus marks the pipeline spent and
// reaches every host stream.
#include "handlerkit/dhiTeeStreamManager.h"

#include <gst/base/gstbasetransform.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "krgst/krPlugin.h"

namespace kestrel {
namespace {

using namespace device_handler;
using handler_impl::CTeeStreamManager;

constexpr GstClockTime kBound = 10 * GST_SECOND;

// "testpingsource": passes its stream through and has an integer
// "ping-period" (seconds, 0 to 3600), as an event source does.
struct STestPingSource {
    GstBaseTransform parent;
    gint pingPeriod;
};
struct STestPingSourceClass {
    GstBaseTransformClass parent;
};

void testPingSourceClassInit(gpointer klass, gpointer) {
    auto* objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = [](GObject* object, guint, const GValue* value, GParamSpec*) {
        reinterpret_cast<STestPingSource*>(object)->pingPeriod = g_value_get_int(value);
    };
    objectClass->get_property = [](GObject* object, guint, GValue* value, GParamSpec*) {
        g_value_set_int(value, reinterpret_cast<STestPingSource*>(object)->pingPeriod);
    };
    g_object_class_install_property(
        objectClass, 1, g_param_spec_int("ping-period", "Ping period", "Seconds between pings, 0 for none", 0, 3600, 0,
                                         GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    auto* elementClass = GST_ELEMENT_CLASS(klass);
    static GstStaticPadTemplate sinkTemplate =
        GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
    static GstStaticPadTemplate srcTemplate =
        GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
    gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
    gst_element_class_set_static_metadata(elementClass, "Test ping source", "Filter", "Pings", "tests");
    GST_BASE_TRANSFORM_CLASS(klass)->passthrough_on_same_caps = TRUE;
}

void registerTestPingSource() {
    static const GType type = g_type_register_static_simple(
        GST_TYPE_BASE_TRANSFORM, "TestPingSource", sizeof(STestPingSourceClass), testPingSourceClassInit,
        sizeof(STestPingSource), nullptr, GTypeFlags(0));
    gst_element_register(nullptr, "testpingsource", GST_RANK_NONE, type);
}

constexpr const char* kPingPipeline = "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=10/1 ! "
                                      "testpingsource name=ping ! tee name=tee";
constexpr const char* kEventPipeline = "kr_eventsynthsrc name=ping ! tee name=tee";
constexpr const char* kPlainPipeline =
    "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=10/1 ! tee name=tee";

// A host's sink on a stream's pad, counting the buffers it gets.
struct SHostSink {
    GstElement* sink = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    int buffers = 0;

    static GstPadProbeReturn onBuffer(GstPad*, GstPadProbeInfo*, gpointer data) {
        auto* self = static_cast<SHostSink*>(data);
        std::lock_guard<std::mutex> guard(self->mutex);
        ++self->buffers;
        self->changed.notify_all();
        return GST_PAD_PROBE_OK;
    }
    bool waitForBuffers(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return buffers >= count; });
    }
    int count() {
        std::lock_guard<std::mutex> guard(mutex);
        return buffers;
    }
};

class TeeStreamManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gst_init(nullptr, nullptr);
        registerTestPingSource();
        gst::RegisterStaticPlugin();
    }
    void SetUp() override { build(kPingPipeline); }
    void TearDown() override {
        streams.clear();
        manager.reset();
        if (pipeline)
            gst_object_unref(pipeline);
        pipeline = nullptr;
    }
    void build(const char* description) {
        TearDown();
        pipeline = GST_PIPELINE(gst_parse_launch(description, nullptr));
        GstElement* tee = gst_bin_get_by_name(GST_BIN(pipeline), "tee");
        manager = CTeeStreamManager::Create(pipeline, tee);
        gst_object_unref(tee);
    }
    IStreamController& add() {
        streams.emplace_back(manager->createStream());
        return *streams.back();
    }
    // Adds a host sink on `stream`'s pad in the pipeline's present state.
    void attach(IStreamController& stream, SHostSink& host) {
        host.sink = gst_element_factory_make("fakesink", nullptr);
        gst_bin_add(GST_BIN(pipeline), host.sink);
        GstPad* sinkPad = gst_element_get_static_pad(host.sink, "sink");
        ASSERT_EQ(gst_pad_link(stream.getPad(), sinkPad), GST_PAD_LINK_OK);
        gst_pad_add_probe(sinkPad, GST_PAD_PROBE_TYPE_BUFFER, SHostSink::onBuffer, &host, nullptr);
        gst_object_unref(sinkPad);
        gst_element_sync_state_with_parent(host.sink);
    }
    // Acknowledges the pipeline's state changes on `stream`'s bus until it
    // plays.
    void playOn(IStreamController& stream) {
        stream.requestState(StreamState_Playing);
        while (stream.lockState() != StreamState_Playing) {
            GstMessage* message = gst_bus_timed_pop_filtered(stream.getBus(), kBound, GST_MESSAGE_STATE_CHANGED);
            ASSERT_TRUE(message);
            if (GST_MESSAGE_SRC(message) == GST_OBJECT(pipeline))
                stream.ackStateChange();
            gst_message_unref(message);
        }
    }
    int teeSourcePads() {
        GstElement* tee = gst_bin_get_by_name(GST_BIN(pipeline), "tee");
        int pads = 0;
        g_object_get(tee, "num-src-pads", &pads, nullptr);
        gst_object_unref(tee);
        return pads;
    }
    // The branches' queues in the pipeline.
    int queuesInPipeline() {
        int queues = 0;
        for (GList* child = GST_BIN_CHILDREN(pipeline); child; child = child->next) {
            GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(child->data));
            queues += factory && g_strcmp0(GST_OBJECT_NAME(factory), "queue") == 0;
        }
        return queues;
    }
    // The largest "ping-period" the ping source takes.
    int pingMaximum() {
        GstElement* ping = gst_bin_get_by_name(GST_BIN(pipeline), "ping");
        const auto* spec = G_PARAM_SPEC_INT(g_object_class_find_property(G_OBJECT_GET_CLASS(ping), "ping-period"));
        gst_object_unref(ping);
        return spec->maximum;
    }
    // The ping source's "ping-period".
    int pingProperty() {
        GstElement* ping = gst_bin_get_by_name(GST_BIN(pipeline), "ping");
        int seconds = -1;
        g_object_get(ping, "ping-period", &seconds, nullptr);
        gst_object_unref(ping);
        return seconds;
    }

    GstPipeline* pipeline = nullptr;
    std::shared_ptr<CTeeStreamManager> manager;
    std::vector<std::unique_ptr<IStreamController>> streams;
};

TEST_F(TeeStreamManagerTest, EachHostStreamIsABranchOfTheTeeAndGivesItBackWhenItGoes) {
    IStreamController& first = add();
    IStreamController& second = add();
    ASSERT_TRUE(first.getPad());
    EXPECT_NE(first.getPad(), second.getPad());
    EXPECT_EQ(teeSourcePads(), 2);
    EXPECT_EQ(queuesInPipeline(), 2);
    SHostSink firstSink;
    SHostSink secondSink;
    attach(first, firstSink);
    attach(second, secondSink);
    second.requestState(StreamState_Playing);
    playOn(first);
    EXPECT_TRUE(firstSink.waitForBuffers(5));
    EXPECT_TRUE(secondSink.waitForBuffers(5));

    // The first host ends its stream (a recording it finishes): the
    // second's runs on, to the second's sink only.
    GstPad* firstPad = gst_element_get_static_pad(firstSink.sink, "sink");
    gst_pad_send_event(firstPad, gst_event_new_eos());
    gst_object_unref(firstPad);
    const int ended = firstSink.count();
    EXPECT_TRUE(secondSink.waitForBuffers(secondSink.count() + 10));
    EXPECT_EQ(firstSink.count(), ended);

    // The first host takes its sink out and drops its stream: the second's
    // runs on.
    gst_element_set_state(firstSink.sink, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(pipeline), firstSink.sink);
    streams.erase(streams.begin());
    const int before = secondSink.count();
    EXPECT_TRUE(secondSink.waitForBuffers(before + 5));
    // Given back on a thread of GStreamer's: waited for, a frame at a time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (teeSourcePads() != 1 && std::chrono::steady_clock::now() < deadline)
        secondSink.waitForBuffers(secondSink.count() + 1);
    EXPECT_EQ(teeSourcePads(), 1);
    EXPECT_EQ(queuesInPipeline(), 1);
    EXPECT_FALSE(manager->failed());
}

// On the test element and on the media library's alarm event source (not
// started: only its property is used).
TEST_F(TeeStreamManagerTest, TheDevicePingsAtTheShortestRequestThroughThePingSource) {
    const auto set = [](IStreamController& stream, std::optional<double> seconds) {
        std::optional<CError> report;
        stream.setPingPeriod(seconds ? COptional<CTimeDiff>(CTimeDiff::Seconds(*seconds)) : COptional<CTimeDiff>(),
                             CCallback([&](const CError& e) { report = e; }));
        EXPECT_TRUE(report);
        return report.value_or(CError(2, 0, "no report"));
    };
    const auto get = [](IStreamController& stream) {
        COptional<CTimeDiff> period;
        stream.getPingPeriod(period, CCallback());
        return period ? std::optional<double>(period->getSecs()) : std::nullopt;
    };
    for (const char* description : {kPingPipeline, kEventPipeline}) {
        SCOPED_TRACE(description);
        build(description);
        IStreamController& a = add();
        IStreamController& b = add();
        EXPECT_TRUE(set(a, 10).isSuccess());
        EXPECT_EQ(pingProperty(), 10);
        EXPECT_TRUE(set(b, 5.5).isSuccess());  // whole seconds, rounded down
        EXPECT_EQ(pingProperty(), 5);
        EXPECT_EQ(get(b), 5.5);
        EXPECT_EQ(get(a), 10);
        EXPECT_TRUE(set(b, std::nullopt).isSuccess());
        EXPECT_EQ(pingProperty(), 10);
        const int maximum = pingMaximum();
        EXPECT_EQ(set(b, 0.5), CError(15, 3, "Ping period out of range [1 ~ " + std::to_string(maximum) + "] s"));
        EXPECT_EQ(set(a, maximum + 1).getCode(), 15);
        EXPECT_EQ(pingProperty(), 10);
        EXPECT_TRUE(set(a, std::nullopt).isSuccess());
        EXPECT_EQ(pingProperty(), 0);
        EXPECT_EQ(get(a), std::nullopt);
    }

    build(kPlainPipeline);
    IStreamController& plain = add();
    EXPECT_EQ(set(plain, 10), CError(3, 3, "Ping events aren't supported by this stream type"));
    EXPECT_TRUE(set(plain, std::nullopt).isSuccess());
}

TEST_F(TeeStreamManagerTest, AnErrorMarksThePipelineSpentAndReachesEveryHostStream) {
    IStreamController& a = add();
    IStreamController& b = add();
    EXPECT_FALSE(manager->failed());
    GstElement* ping = gst_bin_get_by_name(GST_BIN(pipeline), "ping");
    GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, "the source failed");
    gst_element_post_message(ping, gst_message_new_error(GST_OBJECT(ping), error, nullptr));
    g_error_free(error);
    gst_object_unref(ping);
    EXPECT_TRUE(manager->failed());
    for (IStreamController* stream : {&a, &b}) {
        GstMessage* message = gst_bus_timed_pop_filtered(stream->getBus(), 0, GST_MESSAGE_ERROR);
        EXPECT_TRUE(message);
        if (message)
            gst_message_unref(message);
    }
}

} // namespace
} // namespace kestrel
