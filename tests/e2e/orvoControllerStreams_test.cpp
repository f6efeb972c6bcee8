// The generic controller's video streams against the simulated camera (its
// CGI server) with a hand-written profile (tests/data/controller_streams.xml)
// and the host tool's SQLite database, through the host interface: the
// pipeline each codec and transport gets, the camera streams they occupy,
// the running stream a new request replaces, the unreachable camera's
// pipeline, identifiers outside the camera, and the demultiplexer's pads.
#include "orvolib/orvoController.h"

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orvolib/orvoVideoPipeline.h"
#include "tests/e2e/hostCamera.h"

namespace kestrel {
namespace {

using namespace device_handler;
using handler_impl::SVideoStreamId;
using orvo_camera_base::COrvoCamera;
using orvo_camera_base::DeviceContextPtr;
using orvo_controller::COrvoController;
using test::CHostCamera;
using test::COutcomes;

// The profile the controller uses for every camera it creates with a profile path.
const std::string kStreamsProfile = std::string(BRISA_TEST_DATA_DIR) + "/controller_streams.xml";

// The generic controller on the test profile, showing its camera streams.
class CStreamsController : public COrvoController {
public:
    // The controller's address is the simulator's, matching the host the fixture builds.
    CStreamsController(IDeviceContext* context, const std::string& address)
        : COrvoController(context, address.c_str(), BRISA_DATA_DIR,
                          std::make_shared<orvo_utility::COrvoModelList>(BRISA_DATA_DIR)) {}
    ~CStreamsController() override { shutDown(); }

    COrvoCamera* createOrvoCamera(const DeviceContextPtr& context, const char* address,
                                  const char* profilePath) override {
        // Treats a null or empty profile path as probing and passes it on unchanged. Any other
        // path is replaced by the test profile, so the streams come from controller_streams.xml.
        const bool probing = !profilePath || !*profilePath;
        return COrvoController::createOrvoCamera(context, address, probing ? profilePath : kStreamsProfile.c_str());
    }
    // Worker thread data: read only between commands.
    std::vector<SVideoStreamId> cameraStreams(int input) { return m_actualStreams[input]; }
    // Only the worker takes the video table's mutex: on the worker this
    // tells whether the worker holds it.
    bool videoTableFree() {
        // Never blocks: try_to_lock returns at once, and a lock it took is released when the
        // function returns.
        std::unique_lock<std::mutex> lock(m_videoStreams.mutex(), std::try_to_lock);
        return lock.owns_lock();
    }
};

// Returns a new reference or null, so callers must unref a non-null result.
GstElement* element(IStreamController& stream, const char* name) {
    return gst_bin_get_by_name(GST_BIN(stream.getPipeline()), name);
}

// A missing element shows as "(none)" in the comparison instead of dereferencing null.
std::string factoryOf(GstElement* e) {
    return e ? GST_OBJECT_NAME(gst_element_get_factory(e)) : "(none)";
}

class OrvoControllerStreamsTest : public ::testing::Test {
protected:
    // GStreamer is initialised before anything builds elements. The host is keyed by the
    // simulator's address, and the controller is created last, with that host's context.
    void SetUp() override {
        gst_init(nullptr, nullptr);
        camera = test::startSimulator();
        host = std::make_unique<CHostCamera>(camera->address());
        controller = std::make_unique<CStreamsController>(host->newContext(), camera->address());
    }

    // Returns the error and the created stream, which owns the controller's stream object.
    std::pair<CError, test::StreamPtr> create(const std::string& id) { return test::CreateVideoStream(*controller, id); }
    // Takes the address up to the first ':'. For example, "host:8080" gives "host"; with no colon,
    // find returns npos and the whole address is kept.
    std::string hostPart() const { return camera->address().substr(0, camera->address().find(':')); }

    // Destroyed in reverse order: controller first, then host, then simulator.
    std::unique_ptr<camsim::CCameraSimulator> camera;
    std::unique_ptr<CHostCamera> host;
    std::unique_ptr<CStreamsController> controller;
};

TEST_F(OrvoControllerStreamsTest, EachCodecGetsItsPipelineShape) {
    struct SCase {
        std::string id;
        std::string location;
        std::vector<std::pair<const char*, const char*>> elements;  // name, factory
        TimestampSource times;
    };
    // The RTSP base is on port 554 of the simulator's host, not the CGI server's port.
    const std::string rtsp = "rtsp://" + hostPart() + ":554/";
    // RTSP codecs expect device timestamps and depayloader/parser chains. MJPEG comes over HTTP
    // from the CGI server, goes through a multipart demultiplexer, and uses reception timestamps.
    const std::vector<SCase> cases = {
        {"0/H264/0", rtsp + "stream1",
         {{"source", "kr_rtspsrc"}, {"time_event_gen_filter", "kr_timeeventgen"},
          {"videodepay", "kr_rtph264depay"}, {"videoparse", "kr_h264parse"}},
         TimestampSource_Device},
        {"0/MP4V/0", rtsp + "mpeg4",
         {{"source", "kr_rtspsrc"}, {"videodepay", "rtpmp4vdepay"}, {"videoparse", "kr_mpeg4videoparse"}},
         TimestampSource_Device},
        {"0/MJPEG/0", "http://" + camera->address() + "/cgi-bin/mjpeg",
         {{"source", "souphttpsrc"}, {"time_event_gen_filter", "kr_timeeventgen"}, {"demux", "multipartdemux"},
          {"parser", "kr_jpegparse"}},
         TimestampSource_Reception},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.id);
        auto [result, stream] = create(c.id);
        ASSERT_TRUE(result.isSuccess()) << result;
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->getTimestampSource(), c.times);
        // Every stream shares the pipeline name "video-pipeline" and exposes a pad named "src".
        EXPECT_STREQ(GST_OBJECT_NAME(stream->getPipeline()), "video-pipeline");
        EXPECT_STREQ(GST_OBJECT_NAME(stream->getPad()), "src");
        // Creation only builds the pipeline; it stays in NULL state.
        EXPECT_EQ(GST_STATE(stream->getPipeline()), GST_STATE_NULL);
        // Elements are looked up by name, and the reference element() returned is released after
        // the factory is checked.
        for (const auto& [name, factory] : c.elements) {
            GstElement* e = element(*stream, name);
            EXPECT_EQ(factoryOf(e), factory) << name;
            if (e)
                gst_object_unref(e);
        }
        // The credentials travel as properties, never in the URL.
        EXPECT_EQ(test::PipelineProperty(*stream, "source", "location"), c.location);
        // The user name and password are set as source properties and must equal the simulator's
        // credentials.
        EXPECT_EQ(test::PipelineProperty(*stream, "source", "user-id"), test::kCameraUser);
        EXPECT_EQ(test::PipelineProperty(*stream, "source", "user-pw"), test::kCameraPassword);
    }
}

// With both H264 streams running, the profile leaves no free camera stream, so the MJPEG request
// fails and returns no stream.
TEST_F(OrvoControllerStreamsTest, ThirdStreamWaitsForAFreeCameraStreamAndTakesItsNumber) {
    auto first = create("0/H264/0");
    auto second = create("0/H264/1");
    ASSERT_TRUE(first.first.isSuccess());
    ASSERT_TRUE(second.first.isSuccess());
    auto third = create("0/MJPEG/0");
    EXPECT_EQ(third.first, CError(12, 0, "Failed to allocate an available camera stream for video streaming"));
    EXPECT_FALSE(third.second);

    // Dropping the first stream frees camera stream 0, which the MJPEG request then takes. The
    // table then lists MJPEG on 0 first and H264 on 1 second.
    first.second.reset();  // the host drops the stream: its camera stream is free
    third = create("0/MJPEG/0");
    ASSERT_TRUE(third.first.isSuccess()) << third.first;
    const auto streams = controller->cameraStreams(0);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0], SVideoStreamId(0, handler_impl::VideoCodec_MJPEG, 0));
    EXPECT_EQ(streams[1], SVideoStreamId(0, handler_impl::VideoCodec_H264, 1));
}

TEST_F(OrvoControllerStreamsTest, RequestForARunningStreamAsksTheOldOneToGo) {
    auto running = create("0/H264/0");
    ASSERT_TRUE(running.first.isSuccess());
    // Taken before the second request, so the old stream's bus can be inspected afterwards.
    GstBus* bus = running.second->getBus();
    auto again = create("0/H264/0");
    ASSERT_TRUE(again.first.isSuccess());
    // Non-blocking pop: the no-longer-valid message is already posted when the second request
    // completes.
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ELEMENT);
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(CNoLongerValidMessage::Is(message));
    gst_message_unref(message);
    // Both streams share the one camera stream.
    EXPECT_EQ(controller->cameraStreams(0).size(), 1u);
}

// A host that acts inside its bus sync handler: asked to drop a stream, it
// deletes it there and asks for it again. Nothing deadlocks, and the old
// pipeline's source is not finalised while the worker holds the video
// table's mutex.
TEST_F(OrvoControllerStreamsTest, HostThatRebuildsInItsBusSyncHandlerIsNotRunUnderTheTableLock) {
    // Shared between the test thread, the worker running the sync handler, and the weak-reference
    // notify. The flags are atomics because the worker writes them and the test thread reads them.
    struct SHost {
        CStreamsController* controller = nullptr;
        test::StreamPtr running;
        IStreamController* again = nullptr;
        COutcomes outcomes;
        std::atomic<bool> finalisedUnderLock{false};
        std::atomic<bool> finalised{false};
        std::thread::id worker;
    } h;
    h.controller = controller.get();
    auto first = create("0/H264/0");
    ASSERT_TRUE(first.first.isSuccess()) << first.first;
    h.running = std::move(first.second);
    // Watches the old source's finalisation. The notify records whether it ran on the worker while
    // the video table's mutex was taken.
    GstElement* source = element(*h.running, "source");
    g_object_weak_ref(
        G_OBJECT(source),
        [](gpointer data, GObject*) {
            auto* host = static_cast<SHost*>(data);
            if (std::this_thread::get_id() == host->worker && !host->controller->videoTableFree())
                host->finalisedUnderLock = true;
            host->finalised = true;
        },
        &h);
    // Drops the reference from element(), so the pipeline alone keeps the source alive and it is
    // finalised when the old stream goes.
    gst_object_unref(source);
    // A sync handler runs on the thread that posts the message, here the controller's worker. It
    // acts there without waiting for the test thread.
    gst_bus_set_sync_handler(
        h.running->getBus(),
        [](GstBus*, GstMessage* message, gpointer data) {
            auto* host = static_cast<SHost*>(data);
            // Any other message, or a repeat after the stream was dropped, passes through
            // untouched.
            if (!CNoLongerValidMessage::Is(message) || !host->running)
                return GST_BUS_PASS;
            // Records the worker's id before dropping the last owner of the old stream, which may
            // finalise the source.
            host->worker = std::this_thread::get_id();
            host->running.reset();
            // The new request is made from inside the worker, and its outcome is collected under
            // "again".
            host->controller->createVideoStream(host->again, CString("0/H264/0"), host->outcomes.callback("again"));
            // Returning GST_BUS_DROP leaves the message to the handler, so it is released here.
            gst_message_unref(message);
            return GST_BUS_DROP;
        },
        &h, nullptr);

    // The third request posts the no-longer-valid message to the running stream's bus, which
    // triggers the handler.
    auto replacing = create("0/H264/0");
    ASSERT_TRUE(replacing.first.isSuccess()) << replacing.first;
    ASSERT_TRUE(h.outcomes.waitFor(1));
    // A missing "again" outcome falls back to a failing error, so the check fails rather than
    // dereferencing nothing.
    EXPECT_TRUE(h.outcomes.of("again").value_or(CError(2, 0, "none")).isSuccess());
    // Takes ownership of the stream created inside the handler, so it is released when the test
    // ends.
    test::StreamPtr again(h.again);
    EXPECT_TRUE(h.finalised);
    EXPECT_FALSE(h.finalisedUnderLock);
}

TEST_F(OrvoControllerStreamsTest, UnreachableCameraStillGetsAPipelineThatFails) {
    const std::string address = camera->address();
    // With the simulator stopped, creation must still succeed and produce a pipeline.
    camera->stop();
    auto [result, stream] = create("0/H264/0");
    ASSERT_TRUE(result.isSuccess()) << result;
    // The source is given the camera host on port 5540 with path force_delay, not the profile's
    // stream URL.
    EXPECT_EQ(test::PipelineProperty(*stream, "source", "location"), "rtsp://" + hostPart() + ":5540/force_delay");
}

// Identifiers that parse but name no stream of the camera once reached the
// database and the camera's encoder.
TEST_F(OrvoControllerStreamsTest, IdentifiersOutsideTheCameraAreRefusedBeforeAnythingIsStored) {
    // key names the input-level database entry that must stay absent after the refusal.
    struct SCase {
        const char* id;
        CError result;
        int input;
        const char* key;
    };
    // The identifiers cover a missing third part, a lower-case codec, inputs -1 and 1, and codec
    // stream numbers 2 and -1. Only code and origin are compared, not the details.
    const std::vector<SCase> cases = {
        {"0/H264", CError(12, 3, "Bad stream ID specified"), 0, "H264_0_video_fps"},
        {"0/h264/0", CError(12, 3, "Bad stream ID specified"), 0, "H264_0_video_fps"},
        {"-1/H264/0", CError(15, 3, "Invalid parameter input for stream"), -1, "H264_0_video_fps"},
        {"1/H264/0", CError(15, 3, "Invalid parameter input for stream"), 1, "H264_0_video_fps"},
        {"0/H264/2", CError(15, 3, "Invalid parameter codecstream for stream"), 0, "H264_2_video_fps"},
        {"0/MJPEG/-1", CError(15, 3, "Invalid parameter codecstream for stream"), 0, "MJPEG_-1_video_fps"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.id);
        auto [result, stream] = create(c.id);
        EXPECT_EQ(result.getCode(), c.result.getCode());
        EXPECT_EQ(result.getOrigin(), c.result.getOrigin());
        EXPECT_FALSE(stream);
        // No value may be stored for that input and key, which shows the refusal came before any
        // database write.
        EXPECT_FALSE(host->inputValue(c.input, c.key));
    }
    // None of the refused requests occupied a camera stream.
    EXPECT_TRUE(controller->cameraStreams(0).empty());
}

// Calls on_demux_pad_added directly with a null demultiplexer. Each case shows how a demultiplexed
// pad's caps are relabelled: "video/mpeg4" becomes MPEG-4 video/mpeg, upper-case "VIDEO/H264"
// becomes video/x-h264, and image/jpeg is kept.
TEST(OrvoVideoPipelineTest, DemultiplexedPadsAreRelabelledForTheirParsers) {
    gst_init(nullptr, nullptr);
    struct SCase {
        const char* caps;
        const char* parser;
        const char* linkedAs;
    };
    const SCase cases[] = {
        {"video/mpeg4", "mpeg4videoparse", "video/mpeg, mpegversion=(int)4, systemstream=(boolean)false"},
        {"VIDEO/H264", "h264parse", "video/x-h264"},
        {"image/jpeg", "jpegdec", "image/jpeg"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.caps);
        // A newly made element is floating, so ref_sink gives the test an owned reference to
        // release at the end.
        GstElement* parser = GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make(c.parser, nullptr)));
        ASSERT_TRUE(parser);
        GstPad* sink = gst_element_get_static_pad(parser, "sink");
        GstPad* pad = gst_pad_new("src_0", GST_PAD_SRC);
        // The pad is activated and sends stream-start before its caps, since GStreamer expects
        // stream-start ahead of a caps event.
        gst_pad_set_active(pad, TRUE);
        gst_pad_push_event(pad, gst_event_new_stream_start("test"));
        GstCaps* caps = gst_caps_new_empty_simple(c.caps);
        gst_pad_set_caps(pad, caps);
        gst_caps_unref(caps);

        // Should link the pad to the parser's sink and set the caps the parser accepts.
        orvo_controller::on_demux_pad_added(nullptr, pad, sink);
        EXPECT_TRUE(gst_pad_is_linked(pad));
        GstCaps* now = gst_pad_get_current_caps(pad);
        GstCaps* expected = gst_caps_from_string(c.linkedAs);
        // A subset check lets the current caps carry more fields than the expected string.
        EXPECT_TRUE(gst_caps_is_subset(now, expected)) << gst_caps_to_string(now);
        gst_caps_unref(expected);
        gst_caps_unref(now);
        // Releases the pad, the sink pad reference and the parser, in that order.
        gst_object_unref(pad);
        gst_object_unref(sink);
        gst_object_unref(parser);
    }
}

} // namespace
} // namespace kestrel
