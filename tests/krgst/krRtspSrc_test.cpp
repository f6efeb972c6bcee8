// The RTSP source against an in-process RTSP server with a two-medium
// presentation (video and audio) behind Digest authentication: "sdp-media"
// fires once per medium, only the media its handler accepts are set up and
// get a pad, and credentials given as properties (a password full of URL
// characters) are accepted.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "krgst/elementFactory.h"
#include "tests/support/rtspTestServer.h"

namespace kestrel {
namespace {

// A password of URL characters, given only as a property.
constexpr const char* kUser = "viewer";
constexpr const char* kPassword = "p@ss:w/rd%2F?";
constexpr auto kBound = std::chrono::seconds(20);

const char* const kTwoMedia = test::kTwoMediaLaunch;

// Shared between streaming threads and the test thread under `mutex`; `changed` is notified on
// every buffer.
struct SObserved {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> media;
    std::vector<std::string> padMedia;
    int buffers = 0;
    std::string error;
    GstElement* pipeline = nullptr;
};

// Records every medium offered and accepts only "video".
gboolean onVideoOnly(GstElement*, gpointer mediaName, gpointer caps, gpointer data) {
    auto* observed = static_cast<SObserved*>(data);
    EXPECT_TRUE(GST_IS_CAPS(caps));
    std::lock_guard<std::mutex> guard(observed->mutex);
    observed->media.emplace_back(static_cast<const char*>(mediaName));
    return g_strcmp0(static_cast<const char*>(mediaName), "video") == 0;
}

// Buffers come alone or in lists.
GstPadProbeReturn onBuffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* observed = static_cast<SObserved*>(data);
    std::lock_guard<std::mutex> guard(observed->mutex);
    // A list adds its length; a single buffer adds one.
    observed->buffers += (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST)
                             ? static_cast<int>(gst_buffer_list_length(GST_PAD_PROBE_INFO_BUFFER_LIST(info)))
                             : 1;
    observed->changed.notify_all();
    return GST_PAD_PROBE_OK;
}

// Each new stream pad goes to a fakesink of its own.
void onPadAdded(GstElement*, GstPad* pad, gpointer data) {
    auto* observed = static_cast<SObserved*>(data);
    GstCaps* caps = gst_pad_query_caps(pad, nullptr);
    // An empty string is kept when the caps have no "media" field.
    const gchar* media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
    {
        std::lock_guard<std::mutex> guard(observed->mutex);
        observed->padMedia.emplace_back(media ? media : "");
    }
    gst_caps_unref(caps);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    // Buffers go through without waiting on the clock.
    g_object_set(sink, "sync", FALSE, nullptr);
    gst_bin_add(GST_BIN(observed->pipeline), sink);
    gst_element_sync_state_with_parent(sink);
    GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, sinkPad);
    gst_pad_add_probe(sinkPad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), onBuffer,
                      observed, nullptr);
    gst_object_unref(sinkPad);
}

class KrRtspSrcTest : public ::testing::Test {
protected:
    // The source comes from gst::CreateRtspSource; this suite registers no plug-in itself.
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    // Plays the presentation until `pads` pads were added and `buffers`
    // buffers arrived, or an error came; the bus is watched on this thread.
    void play(const std::string& url, bool videoOnly, std::size_t pads, int buffers) {
        observed.pipeline = gst_pipeline_new("test");
        GstElement* source = gst::CreateRtspSource("source");
        ASSERT_NE(source, nullptr);
        g_object_set(source, "location", url.c_str(), "user-id", kUser, "user-pw", kPassword, nullptr);
        if (videoOnly)
            g_signal_connect(source, "sdp-media", G_CALLBACK(onVideoOnly), &observed);
        g_signal_connect(source, "pad-added", G_CALLBACK(onPadAdded), &observed);
        gst_bin_add(GST_BIN(observed.pipeline), source);
        gst_element_set_state(observed.pipeline, GST_STATE_PLAYING);

        GstBus* bus = gst_element_get_bus(observed.pipeline);
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> guard(observed.mutex);
                // Both counts must be reached; either one alone does not end the wait.
                if (observed.padMedia.size() >= pads && observed.buffers >= buffers)
                    break;
            }
            // Waits up to 50 ms for an error. The first one ends the wait and keeps its message in
            // `observed.error`.
            GstMessage* message = gst_bus_timed_pop_filtered(bus, 50 * GST_MSECOND, GST_MESSAGE_ERROR);
            if (message) {
                GError* error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                observed.error = error->message;
                g_error_free(error);
                gst_message_unref(message);
                break;
            }
        }
        gst_object_unref(bus);
        // Going to NULL stops the streaming threads before the pipeline is released.
        gst_element_set_state(observed.pipeline, GST_STATE_NULL);
        gst_object_unref(observed.pipeline);
    }

    SObserved observed;
};

TEST_F(KrRtspSrcTest, SdpMediaFiresPerMediumAndOnlyTheChosenOneGetsAPad) {
    test::CRtspTestServer server(kTwoMedia, test::CRtspTestServer::SCredentials{kUser, kPassword});
    play(server.url(), true, 1, 5);
    EXPECT_EQ(observed.error, "");
    // "sdp-media" fired once per medium, in SDP order.
    EXPECT_EQ(observed.media, (std::vector<std::string>{"video", "audio"}));
    EXPECT_EQ(observed.padMedia, std::vector<std::string>{"video"});
    EXPECT_GE(observed.buffers, 5);
}

TEST_F(KrRtspSrcTest, WithoutASdpMediaHandlerEveryMediumIsSetUp) {
    test::CRtspTestServer server(kTwoMedia, test::CRtspTestServer::SCredentials{kUser, kPassword});
    play(server.url(), false, 2, 5);
    EXPECT_EQ(observed.error, "");
    std::vector<std::string> pads = observed.padMedia;
    // Sorted, since the order in which pads are added is not fixed.
    std::sort(pads.begin(), pads.end());
    EXPECT_EQ(pads, (std::vector<std::string>{"audio", "video"}));
}

TEST_F(KrRtspSrcTest, WrongPasswordIsAnErrorNotAHang) {
    // The server expects "other" while the source sends kPassword.
    test::CRtspTestServer server(kTwoMedia, test::CRtspTestServer::SCredentials{kUser, "other"});
    // Asks for one pad and one buffer, so only an error or the deadline can end the wait. A
    // non-empty error with no buffers shows that the refusal surfaced rather than hanging.
    play(server.url(), true, 1, 1);
    EXPECT_NE(observed.error, "");
    EXPECT_EQ(observed.buffers, 0);
}

} // namespace
} // namespace kestrel
