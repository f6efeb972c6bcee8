// "kr_timeeventgen" on GstHarness: buffers and caps pass unchanged; with
// "event_subtype" "reception_time" each buffer carries the wall-clock time
// it arrived (of RTP, the first packet of each frame), and a buffer list
// leaves as one list with one time.
#include "krgst/krTimeEventGen.h"

#include <gst/check/gstharness.h>
#include <gtest/gtest.h>

#include <vector>

#include "krgst/krPlugin.h"
#include "krgst/krStreamError.h"

namespace kestrel {
namespace {

GstClockTime wallClock() { return static_cast<GstClockTime>(g_get_real_time()) * GST_USECOND; }

class KrTimeEventGenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gst_init(nullptr, nullptr);
        ASSERT_TRUE(gst::RegisterStaticPlugin());
    }
    void SetUp() override {
        harness = gst_harness_new("kr_timeeventgen");
        ASSERT_NE(harness, nullptr);
        gst_harness_set_src_caps_str(harness, "application/x-rtp, media=(string)video");
    }
    void TearDown() override { gst_harness_teardown(harness); }

    // An RTP packet (version 2, payload type 96) of RTP time `rtpTime`.
    static GstBuffer* rtpPacket(guint16 sequence, guint32 rtpTime) {
        guint8 bytes[16] = {0x80, 96};
        GST_WRITE_UINT16_BE(bytes + 2, sequence);
        GST_WRITE_UINT32_BE(bytes + 4, rtpTime);
        GST_WRITE_UINT32_BE(bytes + 8, 0x1234);
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, sizeof bytes, nullptr);
        gst_buffer_fill(buffer, 0, bytes, sizeof bytes);
        return buffer;
    }

    // Which of the next `count` buffers out carry a stamp.
    std::vector<bool> pullStamped(int count) {
        std::vector<bool> stamped;
        for (int i = 0; i < count; ++i) {
            GstBuffer* out = gst_harness_pull(harness);
            if (!out)
                break;
            stamped.push_back(gst::ReceptionTime(out) != GST_CLOCK_TIME_NONE);
            gst_buffer_unref(out);
        }
        return stamped;
    }

    // 16 zero bytes: no RTP packet (version 0), so stamped as any buffer.
    static GstBuffer* newBuffer(GstClockTime pts) {
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 16, nullptr);
        gst_buffer_memset(buffer, 0, 0, 16);
        GST_BUFFER_PTS(buffer) = pts;
        return buffer;
    }

    GstHarness* harness = nullptr;
};

TEST_F(KrTimeEventGenTest, StampsOnlyWhenAskedForReceptionTimeAndPassesTheRest) {
    struct SCase {
        const char* subtype;
        bool stamped;
    };
    for (const SCase& c : {SCase{"reception_time", true}, SCase{"other", false}, SCase{nullptr, false}}) {
        g_object_set(harness->element, "event_subtype", c.subtype, nullptr);
        const GstClockTime before = wallClock();
        GstBuffer* out = gst_harness_push_and_pull(harness, newBuffer(42 * GST_MSECOND));
        const GstClockTime after = wallClock();
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(GST_BUFFER_PTS(out), 42 * GST_MSECOND);
        EXPECT_EQ(gst_buffer_get_size(out), 16u);
        const GstClockTime stamp = gst::ReceptionTime(out);
        if (c.stamped) {
            EXPECT_GE(stamp, before);
            EXPECT_LE(stamp, after);
        } else {
            EXPECT_EQ(stamp, GST_CLOCK_TIME_NONE) << (c.subtype ? c.subtype : "(null)");
        }
        gst_buffer_unref(out);
    }
    GstCaps* caps = gst_pad_get_current_caps(harness->sinkpad);
    ASSERT_NE(caps, nullptr);
    gchar* text = gst_caps_to_string(caps);
    EXPECT_STREQ(text, "application/x-rtp, media=(string)video");
    g_free(text);
    gst_caps_unref(caps);
}

TEST_F(KrTimeEventGenTest, BufferListLeavesWholeWithOneReceptionTime) {
    g_object_set(harness->element, "event_subtype", gst::kReceptionTimeSubtype, nullptr);
    int lists = 0;
    GstPad* src = gst_element_get_static_pad(harness->element, "src");
    gst_pad_add_probe(
        src, GST_PAD_PROBE_TYPE_BUFFER_LIST,
        [](GstPad*, GstPadProbeInfo*, gpointer count) -> GstPadProbeReturn {
            ++*static_cast<int*>(count);
            return GST_PAD_PROBE_OK;
        },
        &lists, nullptr);
    gst_object_unref(src);

    GstBufferList* list = gst_buffer_list_new();
    for (int i = 0; i < 3; ++i)
        gst_buffer_list_add(list, newBuffer(i * GST_MSECOND));
    ASSERT_EQ(gst_pad_push_list(harness->srcpad, list), GST_FLOW_OK);

    EXPECT_EQ(lists, 1);
    GstClockTime first = GST_CLOCK_TIME_NONE;
    for (int i = 0; i < 3; ++i) {
        GstBuffer* out = gst_harness_pull(harness);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(GST_BUFFER_PTS(out), i * GST_MSECOND);
        if (i == 0)
            first = gst::ReceptionTime(out);
        EXPECT_NE(first, GST_CLOCK_TIME_NONE);
        EXPECT_EQ(gst::ReceptionTime(out), first);
        gst_buffer_unref(out);
    }
}

// Of RTP, the first packet of each frame (a new RTP time) is stamped, so a
// depayloaded frame carries one stamp; a flush starts over, and a buffer
// that is no RTP packet is stamped as any buffer is.
TEST_F(KrTimeEventGenTest, RtpIsStampedOncePerFrame) {
    g_object_set(harness->element, "event_subtype", gst::kReceptionTimeSubtype, nullptr);
    const guint32 times[] = {3000, 3000, 3000, 6600, 6600, 3000};
    for (guint16 i = 0; i < 6; ++i)
        ASSERT_EQ(gst_harness_push(harness, rtpPacket(i, times[i])), GST_FLOW_OK);
    EXPECT_EQ(pullStamped(6), (std::vector<bool>{true, false, false, true, false, true}));

    ASSERT_TRUE(gst_harness_push_event(harness, gst_event_new_flush_start()));
    ASSERT_TRUE(gst_harness_push_event(harness, gst_event_new_flush_stop(TRUE)));
    ASSERT_EQ(gst_harness_push(harness, rtpPacket(6, 3000)), GST_FLOW_OK);
    ASSERT_EQ(gst_harness_push(harness, newBuffer(0)), GST_FLOW_OK);  // version 0: no RTP packet
    EXPECT_EQ(pullStamped(2), (std::vector<bool>{true, true}));

    GstBufferList* list = gst_buffer_list_new();
    for (guint16 i = 0; i < 4; ++i)
        gst_buffer_list_add(list, rtpPacket(7 + i, i < 2 ? 9000 : 12600));
    ASSERT_EQ(gst_pad_push_list(harness->srcpad, list), GST_FLOW_OK);
    EXPECT_EQ(pullStamped(4), (std::vector<bool>{true, false, true, false}));

    // Other caps: every buffer again, whatever it holds.
    gst_harness_set_src_caps_str(harness, "video/x-h264");
    for (guint16 i = 0; i < 2; ++i)
        ASSERT_EQ(gst_harness_push(harness, rtpPacket(20 + i, 9000)), GST_FLOW_OK);
    EXPECT_EQ(pullStamped(2), (std::vector<bool>{true, true}));
}

// The stall watch on a PLAYING harness: one error per silence, timed from
// the last buffer (or from the start when none came), none while buffers
// flow or with the watch off.
class KrTimeEventGenStallTest : public KrTimeEventGenTest {
protected:
    void SetUp() override {
        KrTimeEventGenTest::SetUp();
        bus = gst_bus_new();
        gst_element_set_bus(harness->element, bus);
    }
    void TearDown() override {
        KrTimeEventGenTest::TearDown();
        gst_object_unref(bus);
    }

    // The next error within `timeoutMs`, with the milliseconds it took.
    GError* nextError(guint timeoutMs, gint64* tookMs = nullptr) {
        const gint64 start = g_get_monotonic_time();
        GstMessage* message = gst_bus_timed_pop_filtered(bus, timeoutMs * GST_MSECOND, GST_MESSAGE_ERROR);
        if (tookMs)
            *tookMs = (g_get_monotonic_time() - start) / 1000;
        if (!message)
            return nullptr;
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        gst_message_unref(message);
        return error;
    }

    // Pushes a buffer every 20 ms for `ms`.
    void feed(guint ms) {
        for (guint elapsed = 0; elapsed < ms; elapsed += 20) {
            ASSERT_EQ(gst_harness_push(harness, newBuffer(0)), GST_FLOW_OK);
            gst_buffer_unref(gst_harness_pull(harness));
            g_usleep(20 * G_TIME_SPAN_MILLISECOND);
        }
    }

    GstBus* bus = nullptr;
};

TEST_F(KrTimeEventGenStallTest, ReportsEachSilenceOnceWithItsOwnDomain) {
    g_object_set(harness->element, "stall-timeout", 200u, nullptr);
    feed(500);  // buffers flowing for more than twice the bound: no error
    EXPECT_EQ(nextError(0), nullptr);

    gint64 took = 0;
    GError* error = nextError(1500, &took);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, KR_STREAM_ERROR);
    EXPECT_EQ(error->code, gst::KR_STREAM_ERROR_STALLED);
    EXPECT_STREQ(error->message, "no data from the camera for 0.2 s");
    EXPECT_GE(took, 150);  // the last buffer went about 20 ms before
    EXPECT_LE(took, 1200);
    g_error_free(error);
    EXPECT_EQ(nextError(600), nullptr) << "one error per silence";

    feed(60);  // data again arms the watch anew
    error = nextError(1500);
    ASSERT_NE(error, nullptr);
    g_error_free(error);
}

TEST_F(KrTimeEventGenStallTest, APlayThatNeverDeliversIsAStall) {
    ASSERT_EQ(gst_element_set_state(harness->element, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    g_object_set(harness->element, "stall-timeout", 5000u, nullptr);
    EXPECT_EQ(nextError(300), nullptr) << "PAUSED is not watched";
    g_object_set(harness->element, "stall-timeout", 100u, nullptr);
    ASSERT_EQ(gst_element_set_state(harness->element, GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
    GError* error = nextError(1500);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error->message, "no data from the camera for 0.1 s");
    g_error_free(error);

    g_object_set(harness->element, "stall-timeout", 0u, nullptr);
    EXPECT_EQ(nextError(400), nullptr) << "0 turns the watch off";
    guint timeout = 1;
    g_object_get(harness->element, "stall-timeout", &timeout, nullptr);
    EXPECT_EQ(timeout, 0u);
}

// Behind a source that is not live the pipeline waits in PAUSED for its
// first buffer, so the watch starts there; a live source delivers only in
// PLAYING, so PAUSED is not watched.
TEST(KrTimeEventGenPipelineTest, PausedIsWatchedOnlyBehindASourceThatIsNotLive) {
    gst_init(nullptr, nullptr);
    ASSERT_TRUE(gst::RegisterStaticPlugin());
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "not live");
        GError* parseError = nullptr;
        GstElement* pipeline = gst_parse_launch(
            live ? "appsrc is-live=true ! kr_timeeventgen stall-timeout=100 ! fakesink"
                 : "appsrc is-live=false ! kr_timeeventgen stall-timeout=100 ! fakesink",
            &parseError);
        ASSERT_NE(pipeline, nullptr) << (parseError ? parseError->message : "");
        gst_element_set_state(pipeline, GST_STATE_PAUSED);
        GstBus* bus = gst_element_get_bus(pipeline);
        GstMessage* message = gst_bus_timed_pop_filtered(bus, (live ? 500 : 1500) * GST_MSECOND, GST_MESSAGE_ERROR);
        EXPECT_EQ(message != nullptr, !live);
        if (message) {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            EXPECT_EQ(error->domain, KR_STREAM_ERROR);
            g_error_free(error);
            gst_message_unref(message);
        }
        gst_object_unref(bus);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
}

} // namespace
} // namespace kestrel
