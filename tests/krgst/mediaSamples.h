// Encoded media made on the spot for element tests: small JPEG images and
// a harness source of them.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrel {
namespace test {

// `count` JPEG images of a test pattern (a moving ball unless `pattern`
// names another videotestsrc pattern), each one image's bytes, at the
// encoder's quality `quality`.
inline std::vector<std::vector<std::uint8_t>> EncodeJpegs(int count, int width = 320, int height = 240,
                                                          const std::string& pattern = "ball", int quality = 85) {
    const std::string description = "videotestsrc pattern=" + pattern + " num-buffers=" + std::to_string(count) +
                                    " ! video/x-raw,format=I420,width=" + std::to_string(width) +
                                    ",height=" + std::to_string(height) + " ! jpegenc quality=" +
                                    std::to_string(quality) + " ! appsink name=out sync=false";
    std::vector<std::vector<std::uint8_t>> images;
    GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
    if (!pipeline)
        return images;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND)) {
        GstMapInfo map;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        gst_buffer_map(buffer, &map, GST_MAP_READ);
        images.emplace_back(map.data, map.data + map.size);
        gst_buffer_unmap(buffer, &map);
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return images;
}

inline GstBuffer* WrapBytes(const std::uint8_t* data, std::size_t size) {
    return gst_buffer_new_memdup(data, size);
}

} // namespace test
} // namespace kestrel
