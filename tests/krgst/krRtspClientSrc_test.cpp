// The RTSP client source against an in-process RTSP server: medium choice
// and Digest credentials, a stream that stops, a connection the server
// shuts, a server that refuses RTP over TCP, RTP times across a wrap-around
// and keep-alives that hold one session over several time-outs. Each test
// waits on what arrives at the pads or on the bus, with a deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "krgst/krPlugin.h"
#include "krgst/krStreamError.h"
#include "tests/support/rtspTestServer.h"

namespace kestrel {
namespace {

using Clock = std::chrono::steady_clock;

// The password holds characters reserved in URLs (@ : / % ?), so the credentials are passed as
// properties and not written into the URL.
constexpr const char* kUser = "viewer";
constexpr const char* kPassword = "p@ss:w/rd%2F?";
// Deadline for every wait in these tests.
constexpr auto kBound = std::chrono::seconds(20);

// A presentation of two media, video and audio, from the test support code.
const char* const kTwoMedia = test::kTwoMediaLaunch;

// Builds a server launch description: live 320x240 I420 at 10 fps, JPEG-encoded, payloaded as pay0
// with payload type 26. Callers add source options such as num-buffers=5, or payloader options
// such as offsets.
std::string videoLaunch(const std::string& sourceOptions, const std::string& payOptions) {
    return "( videotestsrc is-live=true " + sourceOptions +
           " ! video/x-raw,format=I420,width=320,height=240,framerate=10/1 ! jpegenc ! rtpjpegpay name=pay0 pt=26 " +
           payOptions + " )";
}

// Written by streaming threads (signal handlers and probes) and read by the test thread, always
// under `mutex`.
struct SObserved {
    std::mutex mutex;
    std::vector<std::string> media;
    std::vector<std::string> padMedia;
    std::vector<std::string> padCaps;
    std::vector<GstClockTime> pts;
    int buffers = 0;
    // Consecutive buffers with equal PTS count as one frame, since RTP packets of one JPEG share a
    // time; PTS a, a, b gives buffers 3 and frames 2.
    int frames = 0;  // buffers with a new time
    // Time of the latest buffer; the stall test measures the silence from here.
    Clock::time_point lastBuffer;
    GstElement* pipeline = nullptr;
};

// The first error message seen by waitFor. `at` is when it was popped, within about 20 ms of its
// posting.
struct SError {
    GQuark domain = 0;
    gint code = 0;
    std::string text;
    Clock::time_point at;
};

// Handler of "sdp-media": records each offered medium and returns TRUE only for "video", so no
// other medium is set up.
gboolean onVideoOnly(GstElement*, gpointer mediaName, gpointer caps, gpointer data) {
    auto* observed = static_cast<SObserved*>(data);
    EXPECT_TRUE(GST_IS_CAPS(caps));
    std::lock_guard<std::mutex> guard(observed->mutex);
    observed->media.emplace_back(static_cast<const char*>(mediaName));
    return g_strcmp0(static_cast<const char*>(mediaName), "video") == 0;
}

// Called with the mutex already held.
void noteBuffer(SObserved* observed, GstBuffer* buffer) {
    if (observed->pts.empty() || observed->pts.back() != GST_BUFFER_PTS(buffer))
        ++observed->frames;
    observed->pts.push_back(GST_BUFFER_PTS(buffer));
    ++observed->buffers;
    observed->lastBuffer = Clock::now();
}

// A probe on a fakesink's sink pad; a buffer list is counted buffer by buffer.
GstPadProbeReturn onData(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* observed = static_cast<SObserved*>(data);
    std::lock_guard<std::mutex> guard(observed->mutex);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        for (guint i = 0; i < gst_buffer_list_length(list); ++i)
            noteBuffer(observed, gst_buffer_list_get(list, i));
    } else {
        noteBuffer(observed, GST_PAD_PROBE_INFO_BUFFER(info));
    }
    return GST_PAD_PROBE_OK;
}

// Each new stream pad goes to a fakesink of its own.
void onPadAdded(GstElement*, GstPad* pad, gpointer data) {
    auto* observed = static_cast<SObserved*>(data);
    // The "media" field of the pad's caps, kept as an empty string when absent.
    GstCaps* caps = gst_pad_query_caps(pad, nullptr);
    const gchar* media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
    gchar* text = gst_caps_to_string(caps);
    {
        std::lock_guard<std::mutex> guard(observed->mutex);
        observed->padMedia.emplace_back(media ? media : "");
        observed->padCaps.emplace_back(text);
    }
    g_free(text);
    gst_caps_unref(caps);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    // sync FALSE delivers buffers without waiting on the clock; async FALSE keeps the new sink
    // from holding the pipeline's state change while it prerolls.
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(observed->pipeline), sink);
    // The pipeline is already playing when pads appear, so the sink is brought to its parent's
    // state before linking.
    gst_element_sync_state_with_parent(sink);
    GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, sinkPad);
    gst_pad_add_probe(sinkPad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), onData,
                      observed, nullptr);
    gst_object_unref(sinkPad);
}

class KrRtspClientSrcTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gst_init(nullptr, nullptr);
        // The result is not asserted here; a missing element shows up as the failed factory call
        // in start.
        gst::RegisterStaticPlugin();
    }

    void TearDown() override {
        // Only tests that called start own a pipeline.
        if (!observed.pipeline)
            return;
        gst_element_set_state(observed.pipeline, GST_STATE_NULL);
        gst_object_unref(observed.pipeline);
    }

    // Starts a pipeline of one source for `url` (video only when asked) and
    // the fakesinks of its pads.
    GstElement* start(const std::string& url, const char* password = kPassword, guint stallTimeoutMs = 0,
                      bool videoOnly = true) {
        // The pipeline is made before the source, so TearDown frees it even when the factory
        // fails.
        observed.pipeline = gst_pipeline_new("test");
        GstElement* source = gst_element_factory_make("kr_rtspclientsrc", "source");
        EXPECT_NE(source, nullptr);
        if (!source)
            return nullptr;
        // stall-timeout is in milliseconds, as a guint; most tests pass 0.
        g_object_set(source, "location", url.c_str(), "user-id", kUser, "user-pw", password, "stall-timeout",
                     stallTimeoutMs, nullptr);
        // Connected before the state change, so the handler is in place when the SDP arrives.
        if (videoOnly)
            g_signal_connect(source, "sdp-media", G_CALLBACK(onVideoOnly), &observed);
        g_signal_connect(source, "pad-added", G_CALLBACK(onPadAdded), &observed);
        gst_bin_add(GST_BIN(observed.pipeline), source);
        gst_element_set_state(observed.pipeline, GST_STATE_PLAYING);
        return source;
    }

    // Watches the bus until `done` holds (true) or an error came (false,
    // the error in `error`), within the bound.
    bool waitFor(const std::function<bool(const SObserved&)>& done) {
        GstBus* bus = gst_element_get_bus(observed.pipeline);
        const auto deadline = Clock::now() + kBound;
        bool reached = false;
        while (!reached && Clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> guard(observed.mutex);
                // The condition is read under the mutex, since the streaming threads write
                // `observed` meanwhile.
                reached = done(observed);
            }
            if (reached)
                break;
            // The 20 ms pop both paces the loop and catches errors. False is returned on an error
            // or at the deadline, and only an error fills `error`.
            GstMessage* message = gst_bus_timed_pop_filtered(bus, 20 * GST_MSECOND, GST_MESSAGE_ERROR);
            if (!message)
                continue;
            GError* gerror = nullptr;
            gst_message_parse_error(message, &gerror, nullptr);
            error = SError{gerror->domain, gerror->code, gerror->message, Clock::now()};
            g_error_free(gerror);
            gst_message_unref(message);
            break;
        }
        gst_object_unref(bus);
        return reached;
    }

    bool waitForBuffers(int count) {
        return waitFor([count](const SObserved& seen) { return seen.buffers >= count; });
    }

    bool waitForFrames(int count) {
        return waitFor([count](const SObserved& seen) { return seen.frames >= count; });
    }

    SObserved observed;
    SError error;
};

TEST_F(KrRtspClientSrcTest, OnlyTheChosenMediumOfTwoIsSetUpBehindDigestWithAPasswordOfUrlCharacters) {
    test::CRtspTestServer server(kTwoMedia, test::CRtspTestServer::SCredentials{kUser, kPassword});
    start(server.url());
    EXPECT_TRUE(waitForBuffers(5)) << error.text;
    // The handler saw both media in SDP order, yet only video got a pad.
    EXPECT_EQ(observed.media, (std::vector<std::string>{"video", "audio"}));
    ASSERT_EQ(observed.padMedia, std::vector<std::string>{"video"});
    EXPECT_NE(observed.padCaps[0].find("encoding-name=(string)JPEG"), std::string::npos) << observed.padCaps[0];
    // 90000 is the RTP clock rate of video; the caps are those of the source pad as added.
    EXPECT_NE(observed.padCaps[0].find("clock-rate=(int)90000"), std::string::npos) << observed.padCaps[0];
}

TEST_F(KrRtspClientSrcTest, WithoutASdpMediaHandlerEveryMediumGetsAPad) {
    test::CRtspTestServer server(kTwoMedia, test::CRtspTestServer::SCredentials{kUser, kPassword});
    start(server.url(), kPassword, 0, false);
    EXPECT_TRUE(waitFor([](const SObserved& seen) { return seen.padMedia.size() == 2 && seen.buffers >= 5; }))
        << error.text;
    std::vector<std::string> pads = observed.padMedia;
    // Sorted, since the order in which pads are added is not fixed.
    std::sort(pads.begin(), pads.end());
    EXPECT_EQ(pads, (std::vector<std::string>{"audio", "video"}));
}

TEST_F(KrRtspClientSrcTest, AWrongPasswordIsANotAuthorizedError) {
    test::CRtspTestServer server(kTwoMedia, test::CRtspTestServer::SCredentials{kUser, kPassword});
    start(server.url(), "other");
    // Digest with the wrong password gives no buffer, only a not-authorised error.
    EXPECT_FALSE(waitForBuffers(1));
    EXPECT_EQ(error.domain, GST_RESOURCE_ERROR);
    EXPECT_EQ(error.code, GST_RESOURCE_ERROR_NOT_AUTHORIZED) << error.text;
}

TEST_F(KrRtspClientSrcTest, AServerThatStopsSendingGetsTheStallErrorWithinTheBound) {
    constexpr guint kStallMs = 400;
    // Five frames, then silence on an open connection.
    test::CRtspTestServer server(videoLaunch("num-buffers=5", ""));
    start(server.url(), kPassword, kStallMs);
    // A condition that never holds, so only the error or the deadline ends the wait.
    EXPECT_FALSE(waitFor([](const SObserved&) { return false; }));
    ASSERT_GT(observed.buffers, 0);
    EXPECT_EQ(error.domain, KR_STREAM_ERROR);
    EXPECT_EQ(error.code, gst::KR_STREAM_ERROR_STALLED);
    // 400 ms reads as "0.4 s" in the message.
    EXPECT_EQ(error.text, "no data from the camera for 0.4 s");
    // Silence is measured from the last buffer to the popped error; 50 ms of slack below and a
    // second above allow for timer and bus delays.
    const auto silence = std::chrono::duration_cast<std::chrono::milliseconds>(error.at - observed.lastBuffer);
    EXPECT_GE(silence.count(), kStallMs - 50);
    EXPECT_LT(silence.count(), kStallMs + 1000);
}

TEST_F(KrRtspClientSrcTest, AConnectionTheServerShutsIsAReadError) {
    test::CRtspTestServer server(videoLaunch("", ""));
    start(server.url());
    ASSERT_TRUE(waitForBuffers(3)) << error.text;
    // Shutting the connection under a flowing stream must give a read error, not a stall.
    server.closeConnections();
    EXPECT_FALSE(waitFor([](const SObserved&) { return false; }));
    EXPECT_EQ(error.domain, GST_RESOURCE_ERROR);
    EXPECT_EQ(error.code, GST_RESOURCE_ERROR_READ) << error.text;
}

TEST_F(KrRtspClientSrcTest, AServerRefusingRtpOverTcpGetsRtspsrcRememberedForItsAddress) {
    // Built so the server refuses RTP over TCP, as the test name says. With that the source ends
    // up with a single child.
    test::CRtspTestServer server(videoLaunch("", ""), std::nullopt, test::CRtspTestServer::SOptions{true, 0});
    GstElement* source = start(server.url());
    EXPECT_TRUE(waitForBuffers(5)) << error.text;
    EXPECT_EQ(GST_BIN_NUMCHILDREN(source), 1);
    EXPECT_EQ(observed.padMedia, std::vector<std::string>{"video"});

    // The next source for that camera starts with rtspsrc at once.
    GstElement* next = gst_element_factory_make("kr_rtspclientsrc", nullptr);
    g_object_set(next, "location", server.url().c_str(), nullptr);
    gst_object_ref_sink(next);
    EXPECT_EQ(gst_element_set_state(next, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
    // The result of this change is not checked, only the child count after it.
    gst_element_set_state(next, GST_STATE_PAUSED);
    EXPECT_EQ(GST_BIN_NUMCHILDREN(next), 1);
    gst_element_set_state(next, GST_STATE_NULL);
    gst_object_unref(next);
}

// The payloader starts its RTP times 3.3 ms before 2^32 and its sequence
// numbers six before 2^16: the frames' times must keep their 100 ms steps.
TEST_F(KrRtspClientSrcTest, TimesRunOnAcrossTheRtpTimestampAndSequenceWrap) {
    // 4294967000 is 296 ticks before 2^32, about 3.3 ms at 90 kHz. At 9000 ticks per frame the
    // second frame's RTP time has already wrapped, and the sequence numbers wrap after six
    // packets.
    test::CRtspTestServer server(videoLaunch("", "timestamp-offset=4294967000 seqnum-offset=65530"));
    start(server.url());
    ASSERT_TRUE(waitForFrames(10)) << error.text;
    std::vector<GstClockTime> frames;
    {
        std::lock_guard<std::mutex> guard(observed.mutex);
        // Collapses equal consecutive PTS into frames; each new frame time must be valid and later
        // than the last.
        for (GstClockTime pts : observed.pts) {
            ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(pts));
            if (!frames.empty() && pts == frames.back())
                continue;
            if (!frames.empty()) {
                ASSERT_GT(pts, frames.back());
            }
            frames.push_back(pts);
        }
    }
    ASSERT_GE(frames.size(), 3u);
    // Every step must be exactly one 100 ms frame, across both wraps.
    for (std::size_t i = 1; i < frames.size(); ++i)
        EXPECT_EQ(frames[i] - frames[i - 1], 100 * GST_MSECOND) << "frame " << i;
}

TEST_F(KrRtspClientSrcTest, KeepAlivesHoldOneSessionOverSeveralTimeouts) {
    // A session of one second, kept alive only by RTSP requests: 3.5 s of
    // frames span three time-outs.
    test::CRtspTestServer server(videoLaunch("", ""), std::nullopt, test::CRtspTestServer::SOptions{false, 1});
    start(server.url());
    EXPECT_TRUE(waitForFrames(35)) << error.text;
    // One session throughout, never expired, with at least three keep-alive requests counted by
    // the server.
    EXPECT_EQ(server.sessions(), 1);
    EXPECT_EQ(server.expiries(), 0);
    EXPECT_GE(server.keepAlives(), 3);
}

} // namespace
} // namespace kestrel
