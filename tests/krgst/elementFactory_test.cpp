// The element factories: each makes its element with the pads and the
// properties callers rely on (and the defaults the library chose), and the
// H.264 depayloader's "set-delta-unit" decides whether delta units leave
// flagged.
#include "krgst/elementFactory.h"

#include <gst/check/gstharness.h>
#include <gst/rtsp/gstrtsptransport.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kestrel {
namespace {

using Factory = std::function<GstElement*(const char*)>;

// One row checked by checkProperty: its value_type must equal `type` exactly, and for non-string
// types a fresh element must report `defaultValue` and then read back `setTo` after it is set.
struct SProperty {
    const char* name;
    GType type;
    gint defaultValue;  // booleans and integers; ignored for strings
    gint setTo;
};

// One factory under test; an empty `pads` list, as for the RTSP source, skips the pad-template
// check.
struct SFactoryCase {
    const char* label;
    Factory make;
    std::vector<const char*> pads;  // always pads of the element's templates
    std::vector<SProperty> properties;
};

class ElementFactoryTest : public ::testing::Test {
protected:
    // Runs once before any test of the suite, so every factory call below finds GStreamer
    // initialised.
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

// Looks up a template on the element's class rather than an existing pad, so the check holds even
// before any pad of that template has been made.
bool hasPadTemplate(GstElement* element, const char* name) {
    return gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(element), name) != nullptr;
}

// An ASSERT failure here returns only from this helper, so the test goes on with the next property
// or case.
void checkProperty(GstElement* element, const SProperty& property, const char* label) {
    GParamSpec* pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), property.name);
    ASSERT_NE(pspec, nullptr) << label << " " << property.name;
    ASSERT_EQ(pspec->value_type, property.type) << label << " " << property.name;
    // For strings only the set is exercised: no default is compared.
    if (property.type == G_TYPE_STRING) {
        g_object_set(element, property.name, "rtsp://127.0.0.1/x", nullptr);
        return;
    }
    // Booleans are read into a gint too, since gboolean is a gint; e.g. "set-delta-unit" reads 1,
    // is set to 0 and must then read 0.
    gint value = 0;
    g_object_get(element, property.name, &value, nullptr);
    EXPECT_EQ(value, property.defaultValue) << label << " " << property.name;
    g_object_set(element, property.name, property.setTo, nullptr);
    g_object_get(element, property.name, &value, nullptr);
    EXPECT_EQ(value, property.setTo) << label << " " << property.name;
}

TEST_F(ElementFactoryTest, EveryFactoryMakesItsElementWithPadsAndProperties) {
    const SProperty location{"location", G_TYPE_STRING, 0, 0};
    const SProperty user{"user-id", G_TYPE_STRING, 0, 0};
    const SProperty password{"user-pw", G_TYPE_STRING, 0, 0};
    const std::vector<SFactoryCase> cases = {
        {"rtsp source", gst::CreateRtspSource, {}, {location, user, password}},
        {"http source", gst::CreateHttpSource, {"src"}, {location, user, password}},
        {"mp4v depay", gst::CreateRtpMp4vDepay, {"sink", "src"}, {}},
        {"jpeg depay", gst::CreateRtpJpegDepay, {"sink", "src"}, {}},
        {"mp4g depay", gst::CreateRtpMp4gDepay, {"sink", "src"}, {}},
        {"h264 depay", gst::CreateRtpH264Depay, {"sink", "src"}, {{"set-delta-unit", G_TYPE_BOOLEAN, TRUE, FALSE}}},
        {"h264 parse",
         gst::CreateH264Parse,
         {"sink", "src"},
         {{"passthru-delta-unit", G_TYPE_BOOLEAN, FALSE, TRUE}, {"access-unit", G_TYPE_BOOLEAN, TRUE, FALSE}}},
        {"mpeg4 parse",
         gst::CreateMpeg4VideoParse,
         {"sink", "src"},
         {{"default-profile", G_TYPE_INT, -1, 3}, {"send-user-data-event", G_TYPE_BOOLEAN, FALSE, TRUE}}},
    };
    for (const SFactoryCase& c : cases) {
        GstElement* element = c.make("named");
        ASSERT_NE(element, nullptr) << c.label;
        // Takes over the floating reference so the single unref at the end of the loop frees the
        // element.
        gst_object_ref_sink(element);
        EXPECT_STREQ(GST_OBJECT_NAME(element), "named");
        for (const char* pad : c.pads)
            EXPECT_TRUE(hasPadTemplate(element, pad)) << c.label << " " << pad;
        for (const SProperty& property : c.properties)
            checkProperty(element, property, c.label);
        gst_object_unref(element);
    }
}

TEST_F(ElementFactoryTest, SourcesAreLiveAndTheRtspSourceUsesTheRtspConnection) {
    GstElement* rtsp = GST_ELEMENT(gst_object_ref_sink(gst::CreateRtspSource("rtsp")));
    guint protocols = 0;
    guint latency = 0;
    g_object_get(rtsp, "protocols", &protocols, "latency", &latency, nullptr);
    // The RTSP source must allow TCP alone as its lower transport, and its latency must match the
    // library constant.
    EXPECT_EQ(protocols, static_cast<guint>(GST_RTSP_LOWER_TRANS_TCP));
    EXPECT_EQ(latency, gst::kRtspLatencyMs);
    gst_object_unref(rtsp);

    GstElement* http = GST_ELEMENT(gst_object_ref_sink(gst::CreateHttpSource("http")));
    gboolean live = FALSE;
    g_object_get(http, "is-live", &live, nullptr);
    EXPECT_TRUE(live);
    gst_object_unref(http);
}

// Depayloads a few seconds of RTP H.264 (a key frame every five frames) and
// says whether any output carried the delta-unit flag, and how many units
// came out.
std::pair<bool, int> depayload(gboolean setDeltaUnit) {
    GstElement* depay = GST_ELEMENT(gst_object_ref_sink(gst::CreateRtpH264Depay("depay")));
    // The harness holds its own reference to the element, so the test's reference can be dropped
    // at once.
    GstHarness* harness = gst_harness_new_with_element(depay, "sink", "src");
    gst_object_unref(depay);
    g_object_set(harness->element, "set-delta-unit", setDeltaUnit, nullptr);
    // FALSE means the source harness does not wait on a clock, so the 120 pushes below run as fast
    // as encoding allows.
    gst_harness_add_src_parse(harness,
                              "videotestsrc ! video/x-raw,width=320,height=240,framerate=10/1 ! "
                              "x264enc key-int-max=5 tune=zerolatency speed-preset=ultrafast ! rtph264pay",
                              FALSE);
    // Each push takes one buffer from the encoder chain and feeds it to the depayloader; at 10 fps
    // with a key frame every five frames, this spans several key-frame intervals.
    for (int i = 0; i < 120; ++i)
        gst_harness_push_from_src(harness);
    bool delta = false;
    int units = 0;
    // try_pull returns null once nothing is queued, which ends the drain.
    while (GstBuffer* out = gst_harness_try_pull(harness)) {
        delta = delta || GST_BUFFER_FLAG_IS_SET(out, GST_BUFFER_FLAG_DELTA_UNIT);
        ++units;
        gst_buffer_unref(out);
    }
    gst_harness_teardown(harness);
    return {delta, units};
}

TEST_F(ElementFactoryTest, H264DepayloaderFlagsDeltaUnitsOnlyWhenAsked) {
    const auto flagged = depayload(TRUE);
    // More than five units means output reached past the first key-frame interval, so delta frames
    // were among them.
    EXPECT_GT(flagged.second, 5);
    EXPECT_TRUE(flagged.first);
    const auto unflagged = depayload(FALSE);
    EXPECT_GT(unflagged.second, 5);
    EXPECT_FALSE(unflagged.first);
}

} // namespace
} // namespace kestrel
