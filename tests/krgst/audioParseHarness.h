// A GstHarness around one of the constant-bit-rate audio parsers
// ("kr_g711parse", "kr_g726parse"): push a run of bytes in chunks of a given
// size, with or without upstream times, pull the frames with their times,
// and read the errors the element posted.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/check/gstharness.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "krgst/krPlugin.h"

namespace kestrel {
namespace test {

using Bytes = std::vector<std::uint8_t>;

struct SAudioFrame {
    Bytes bytes;
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    GstClockTime dts = GST_CLOCK_TIME_NONE;
    GstClockTime duration = GST_CLOCK_TIME_NONE;
    bool discont = false;
};

// `size` bytes counting up from 0, wrapping.
inline Bytes CountingBytes(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

class CAudioParseHarness {
public:
    CAudioParseHarness(const char* element, const char* caps) {
        gst_init(nullptr, nullptr);
        EXPECT_TRUE(gst::RegisterStaticPlugin());
        m_harness = gst_harness_new(element);
        m_bus = gst_bus_new();
        gst_element_set_bus(m_harness->element, m_bus);
        if (caps != nullptr)
            gst_harness_set_src_caps_str(m_harness, caps);
    }
    ~CAudioParseHarness() {
        gst_element_set_bus(m_harness->element, nullptr);
        gst_harness_teardown(m_harness);
        gst_object_unref(m_bus);
    }
    CAudioParseHarness(const CAudioParseHarness&) = delete;
    CAudioParseHarness& operator=(const CAudioParseHarness&) = delete;

    GstHarness* get() const { return m_harness; }
    GstElement* element() const { return m_harness->element; }

    // Pushes `bytes` in chunks of `chunk` bytes. With a valid `start`, each
    // chunk carries the upstream time of its first byte at `bitsPerSecond`;
    // otherwise none. Returns the first flow that was not OK.
    GstFlowReturn push(const Bytes& bytes, std::size_t chunk, GstClockTime start = GST_CLOCK_TIME_NONE,
                       std::uint64_t bitsPerSecond = 64000) {
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            const std::size_t size = std::min(chunk, bytes.size() - at);
            GstBuffer* buffer = gst_buffer_new_memdup(bytes.data() + at, size);
            if (GST_CLOCK_TIME_IS_VALID(start))
                GST_BUFFER_PTS(buffer) = start + gst_util_uint64_scale(at, 8 * GST_SECOND, bitsPerSecond);
            const GstFlowReturn flow = gst_harness_push(m_harness, buffer);
            if (flow != GST_FLOW_OK)
                return flow;
        }
        return GST_FLOW_OK;
    }
    GstFlowReturn pushStamped(const Bytes& bytes, GstClockTime pts) {
        GstBuffer* buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
        GST_BUFFER_PTS(buffer) = pts;
        return gst_harness_push(m_harness, buffer);
    }
    void endStream() { gst_harness_push_event(m_harness, gst_event_new_eos()); }

    std::vector<SAudioFrame> pullAll() {
        std::vector<SAudioFrame> frames;
        while (GstBuffer* buffer = gst_harness_try_pull(m_harness)) {
            SAudioFrame frame;
            GstMapInfo map;
            gst_buffer_map(buffer, &map, GST_MAP_READ);
            frame.bytes.assign(map.data, map.data + map.size);
            gst_buffer_unmap(buffer, &map);
            frame.pts = GST_BUFFER_PTS(buffer);
            frame.dts = GST_BUFFER_DTS(buffer);
            frame.duration = GST_BUFFER_DURATION(buffer);
            frame.discont = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT);
            frames.push_back(std::move(frame));
            gst_buffer_unref(buffer);
        }
        return frames;
    }

    // The caps the parser put on its output, as text ("" when none).
    std::string outputCaps() const {
        GstCaps* caps = gst_pad_get_current_caps(m_harness->sinkpad);
        if (caps == nullptr)
            return "";
        gchar* text = gst_caps_to_string(caps);
        std::string result = text;
        g_free(text);
        gst_caps_unref(caps);
        return result;
    }

    // The message of the first error the element posted, "" when none.
    std::string firstError() const {
        GstMessage* message = gst_bus_pop_filtered(m_bus, GST_MESSAGE_ERROR);
        if (message == nullptr)
            return "";
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        std::string text = error->message;
        g_error_free(error);
        gst_message_unref(message);
        return text;
    }

private:
    GstHarness* m_harness = nullptr;
    GstBus* m_bus = nullptr;
};

// Runs `description` (a finite stream ending in "appsink name=out
// sync=false") to its end and returns what reached the sink, and in `caps`
// the sink's caps as text.
inline std::vector<SAudioFrame> RunPipeline(const std::string& description, std::string& caps) {
    gst_init(nullptr, nullptr);
    EXPECT_TRUE(gst::RegisterStaticPlugin());
    std::vector<SAudioFrame> frames;
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (error != nullptr) {
        ADD_FAILURE() << description << ": " << error->message;
        g_error_free(error);
        if (pipeline != nullptr)
            gst_object_unref(pipeline);
        return frames;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        SAudioFrame frame;
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_READ);
        frame.bytes.assign(map.data, map.data + map.size);
        gst_buffer_unmap(buffer, &map);
        frame.pts = GST_BUFFER_PTS(buffer);
        frame.dts = GST_BUFFER_DTS(buffer);
        frame.duration = GST_BUFFER_DURATION(buffer);
        frame.discont = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        frames.push_back(std::move(frame));
        if (caps.empty()) {
            gchar* text = gst_caps_to_string(gst_sample_get_caps(sample));
            caps = text;
            g_free(text);
        }
        gst_sample_unref(sample);
    }
    EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(sink))) << description;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return frames;
}

// The frames' bytes, joined.
inline Bytes JoinedBytes(const std::vector<SAudioFrame>& frames) {
    Bytes joined;
    for (const SAudioFrame& frame : frames)
        joined.insert(joined.end(), frame.bytes.begin(), frame.bytes.end());
    return joined;
}

// Checks that every frame starts where the one before ended, decoding time
// equal to presentation time, and that durations match the byte counts at
// `bitsPerSecond`.
inline void ExpectContiguous(const std::vector<SAudioFrame>& frames, GstClockTime start,
                             std::uint64_t bitsPerSecond) {
    GstClockTime expected = start;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const SAudioFrame& frame = frames[i];
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(frame.pts, expected);
        EXPECT_EQ(frame.dts, frame.pts);
        EXPECT_EQ(frame.duration, gst_util_uint64_scale(frame.bytes.size(), 8 * GST_SECOND, bitsPerSecond));
        expected = frame.pts + frame.duration;
    }
}

} // namespace test
} // namespace kestrel
