// The audio pipeline's multipart shape against a camera's HTTP answer: each
// part type a camera sends (and GStreamer's multipart demultiplexer maps or
// passes on) reaches the parser as audio of its codec and rate; a text or
// JSON part before the medium does not keep the medium from linking, for
// video too; the G.726 parser's fallback bit rate never is 0.
#include <gtest/gtest.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <string>
#include <vector>

#include "orvolib/gstContext.h"
#include "orvolib/orvoAudioPipeline.h"
#include "orvolib/orvoVideoPipeline.h"
#include "tests/support/soupTestServer.h"

namespace kestrel {
namespace {

using handler_impl::AudioCodec;
using orvo_controller::COrvoPipelineBuilder;

// The same boundary is used for the delimiter lines in multipartBody and for the boundary
// parameter that serve puts in the Content-Type, so the demultiplexer can split the body.
constexpr const char* kBoundary = "frame";
// Bounds both the wait for each JPEG sample in jpegParts and the length of a play run.
constexpr GstClockTime kRunBound = 10 * GST_SECOND;

// One part of a multipart body: its Content-Type and its payload.
struct SPart {
    std::string type;
    std::string data;
};

// A camera's finite multipart answer.
std::string multipartBody(const std::vector<SPart>& parts) {
    // Each part becomes "--frame\r\nContent-Type: T\r\nContent-Length: N\r\n\r\n" followed by the
    // payload and "\r\n". For example, {"text/plain", "ab"} gives a Content-Length of 2.
    std::string body;
    for (const SPart& part : parts)
        body += std::string("--") + kBoundary + "\r\nContent-Type: " + part.type +
                "\r\nContent-Length: " + std::to_string(part.data.size()) + "\r\n\r\n" + part.data + "\r\n";
    // The closing delimiter "--frame--" ends the body, so the answer is finite and the source can
    // reach end of stream.
    return body + "--" + kBoundary + "--\r\n";
}

// Gives count identical parts of bytes filler bytes each, so the medium size is bytes times count.
// For example, 320 times 10 is 3200.
std::vector<SPart> repeated(const std::string& type, std::size_t bytes, int count) {
    return std::vector<SPart>(count, SPart{type, std::string(bytes, '\x55')});
}

// A few small JPEG images.
std::vector<SPart> jpegParts(int count) {
    // num-buffers=3 caps the output at three images, so a count above 3 still yields at most three
    // parts.
    GstElement* pipeline = gst_parse_launch(
        "videotestsrc num-buffers=3 ! video/x-raw,width=64,height=48 ! jpegenc ! appsink name=out sync=false",
        nullptr);
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::vector<SPart> parts;
    while (static_cast<int>(parts.size()) < count) {
        // Returns null on a timeout or at end of stream, and either one ends the loop early.
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(out), kRunBound);
        if (!sample)
            break;
        GstMapInfo map;
        // The bytes are copied into the part while the buffer is mapped, and the buffer is
        // unmapped before the sample is released.
        gst_buffer_map(gst_sample_get_buffer(sample), &map, GST_MAP_READ);
        parts.push_back({"image/jpeg", std::string(reinterpret_cast<const char*>(map.data), map.size)});
        gst_buffer_unmap(gst_sample_get_buffer(sample), &map);
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(out);
    gst_object_unref(pipeline);
    return parts;
}

// bytes and buffers add up over every buffer pulled, duration adds only valid durations, and error
// holds the first failure seen.
struct SRun {
    std::string caps;  // of the last buffer out of the pipeline
    gsize bytes = 0;
    GstClockTime duration = 0;
    int buffers = 0;
    std::string error;
};

// The error on `bus` so far, empty when none.
std::string busError(GstBus* bus) {
    // Takes at most one queued error message off the bus without waiting, and later errors stay
    // queued.
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    if (!message)
        return std::string();
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    std::string text = error->message;
    g_error_free(error);
    gst_message_unref(message);
    return text;
}

// Plays a built pipeline into an appsink until its end of stream reaches
// the appsink (or an error, or the bound); what came out.
SRun play(const COrvoPipelineBuilder& built) {
    SRun run;
    // sync is FALSE so buffers are handed over as soon as they arrive, not paced by the clock.
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    g_object_set(sink, "sync", FALSE, nullptr);
    gst_bin_add(GST_BIN(built.pipeline()), sink);
    GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
    // This is EXPECT rather than ASSERT, so a failed link still lets the run go on and report what
    // came out.
    EXPECT_EQ(gst_pad_link(built.ghostPad(), sinkPad), GST_PAD_LINK_OK);
    gst_object_unref(sinkPad);
    gst_element_set_state(GST_ELEMENT(built.pipeline()), GST_STATE_PLAYING);
    GstBus* bus = gst_pipeline_get_bus(built.pipeline());
    constexpr GstClockTime kPoll = 50 * GST_MSECOND;
    // waited grows by kPoll on every pass, even when a sample arrived, so the bound caps the loop
    // at 201 passes and does not measure real time.
    for (GstClockTime waited = 0; run.error.empty(); waited += kPoll) {
        if (waited > kRunBound) {
            run.error = "no end within the bound";
            break;
        }
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), kPoll);
        // When no sample came within kPoll, end of stream finishes the run cleanly. Otherwise the
        // bus is checked, and an empty result keeps the loop polling.
        if (!sample) {
            if (gst_app_sink_is_eos(GST_APP_SINK(sink)))
                break;
            run.error = busError(bus);
            continue;
        }
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        run.bytes += gst_buffer_get_size(buffer);
        if (GST_BUFFER_DURATION_IS_VALID(buffer))
            run.duration += GST_BUFFER_DURATION(buffer);
        ++run.buffers;
        gchar* caps = gst_caps_to_string(gst_sample_get_caps(sample));
        // Overwritten on every buffer, so it ends up as the caps of the last buffer.
        run.caps = caps;
        g_free(caps);
        gst_sample_unref(sample);
    }
    // Catches an error posted around end of stream. An error already set, such as the bound
    // message, is not overwritten.
    if (run.error.empty())
        run.error = busError(bus);
    gst_object_unref(bus);
    // The pipeline is left in NULL, but built keeps it and the appsink that was added to it.
    gst_element_set_state(GST_ELEMENT(built.pipeline()), GST_STATE_NULL);
    return run;
}

class MultipartPipelineTest : public ::testing::Test {
protected:
    // GStreamer with the media library's elements, as the controller has it.
    static void SetUpTestSuite() { orvo_controller::CGstContext::Get(); }

    // Each call replaces the reply at the same path, so the cases of one test reuse a single
    // server one after another.
    std::string serve(const std::vector<SPart>& parts) {
        test::CSoupTestServer::SReply reply;
        reply.contentType = std::string("multipart/x-mixed-replace;boundary=") + kBoundary;
        reply.body = multipartBody(parts);
        server.setReply("/cgi-bin/audio", reply);
        return server.url("/cgi-bin/audio");
    }

    test::CSoupTestServer server;
};

struct SPartCase {
    const char* name;
    AudioCodec codec;
    // Passed as text. A part type that names its own rate overrides it: the G726-24 case stores
    // "32" but expects 24000.
    const char* storedBitRate;
    std::vector<SPart> parts;
    const char* caps;         // the caps out of the parser start with it
    const char* bitRateField; // ", bitrate=(int)NNNNN" the caps must hold; empty for G.711
    // Used to work out the expected duration. G.711 mu-law is 8000 bytes per second, and 32 kbit/s
    // ADPCM is 4000.
    guint bytesPerSecond;
    // Only parts of the requested codec count. In the dropped-codec case the single 1024-byte
    // ADPCM part is left out, so the total is 320 times 10, which is 3200.
    gsize mediumBytes;  // of the parts of the codec asked for
};

TEST_F(MultipartPipelineTest, EachPartTypeArrivesAsItsCodec) {
    const std::vector<SPart> textFirst = {{"text/plain", "camera started"}, {"application/json", "{\"a\":1}"}};
    // first is taken by value, so appending the parts never touches textFirst.
    auto after = [](std::vector<SPart> first, const std::vector<SPart>& then) {
        first.insert(first.end(), then.begin(), then.end());
        return first;
    };
    const SPartCase cases[] = {
        {"bare pcmu", handler_impl::AudioCodec_G711MuLaw, "64", repeated("audio/pcmu", 320, 10), "audio/x-mulaw",
         "", 8000, 3200},
        {"audio/basic, mapped by the demultiplexer", handler_impl::AudioCodec_G711MuLaw, "64",
         repeated("audio/basic", 320, 10), "audio/x-mulaw", "", 8000, 3200},
        {"32 kbit/s ADPCM", handler_impl::AudioCodec_G726, "24", repeated("audio/32kadpcm", 1024, 4),
         "audio/x-adpcm", "bitrate=(int)32000", 4000, 4096},
        {"G726-24 keeps its rate", handler_impl::AudioCodec_G726, "32", repeated("audio/G726-24", 768, 4),
         "audio/x-adpcm", "bitrate=(int)24000", 3000, 3072},
        {"bare x-adpcm takes the stored rate", handler_impl::AudioCodec_G726, "16",
         repeated("audio/x-adpcm", 512, 4), "audio/x-adpcm", "bitrate=(int)16000", 2000, 2048},
        {"text and JSON before the sound", handler_impl::AudioCodec_G711MuLaw, "64",
         after(textFirst, repeated("audio/pcmu", 320, 10)), "audio/x-mulaw", "", 8000, 3200},
        {"a part of the other codec is dropped", handler_impl::AudioCodec_G711MuLaw, "64",
         after(repeated("audio/32kadpcm", 1024, 1), repeated("audio/basic", 320, 10)), "audio/x-mulaw", "", 8000, 3200},
    };
    for (const SPartCase& c : cases) {
        SCOPED_TRACE(c.name);
        orvo_controller::COrvoAudioPipeline built(serve(c.parts), c.codec, c.storedBitRate,
                                                  device_handler::CAuthentication());
        // ASSERT ends the whole test at the first case that fails to build, and the remaining
        // cases do not run.
        ASSERT_FALSE(built.error()) << built.error().getDetails().str();
        const SRun run = play(built);
        EXPECT_EQ(run.error, "");
        // rfind with a start position of 0 checks for a prefix.
        EXPECT_EQ(run.caps.rfind(c.caps, 0), 0u) << run.caps;
        // find("") returns 0, so an empty field passes for the G.711 cases.
        EXPECT_NE(run.caps.find(c.bitRateField), std::string::npos) << run.caps;
        EXPECT_EQ(run.bytes, c.mediumBytes);
        // Scaling avoids overflowing the multiplication. For example, 4096 bytes at 4000 bytes per
        // second is 1.024 s, and 3200 bytes at 8000 is 0.4 s.
        EXPECT_EQ(run.duration, gst_util_uint64_scale(c.mediumBytes, GST_SECOND, c.bytesPerSecond));
    }
}

TEST_F(MultipartPipelineTest, VideoLinksItsMediumAfterATextPart) {
    std::vector<SPart> parts = {{"text/plain", "camera started"}};
    const std::vector<SPart> images = jpegParts(3);
    // Guards the count expected below, because the encoder may yield fewer images before the
    // bound.
    ASSERT_EQ(images.size(), 3u);
    parts.insert(parts.end(), images.begin(), images.end());
    orvo_controller::COrvoVideoPipeline built(serve(parts), handler_impl::VideoCodec_MJPEG,
                                              device_handler::CAuthentication());
    ASSERT_FALSE(built.error()) << built.error().getDetails().str();
    const SRun run = play(built);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.caps.rfind("image/jpeg", 0), 0u) << run.caps;
    // Three buffers means only the images came out, and the leading text part produced none.
    EXPECT_EQ(run.buffers, 3);
}

TEST(G726DefaultBitRate, IsAG726RateAndNeverZero) {
    // The strings "16", "24", "32" and "40" scale by 1000. Any other text, including "64", "0",
    // the empty string and "32k", falls back to 32000.
    const std::pair<const char*, int> cases[] = {{"16", 16000}, {"24", 24000}, {"32", 32000}, {"40", 40000},
                                                 {"64", 32000}, {"0", 32000},   {"", 32000},   {"32k", 32000}};
    for (const auto& c : cases)
        EXPECT_EQ(orvo_controller::G726DefaultBitRate(c.first), c.second) << c.first;
}

} // namespace
} // namespace kestrel
