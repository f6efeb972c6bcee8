// What watching a stream for a stall costs each buffer, for the ways a
// pipeline can do it, on one pass-through pipeline
// (fakesrc ! ELEMENT ! fakesink, 200,000 small buffers, no clock sync):
//
//   watch=NAME ns_per_buffer=N extra_ns=N
//
//   identity           a plain pass-through element: the baseline of one
//                      more element in the path
//   watchdog           the stock "watchdog" element (5 s), a second element
//                      after kr_timeeventgen would be in its place
//   timeeventgen-off   kr_timeeventgen, which every pipeline of the handler
//                      has after its source anyway, with its watch off
//   timeeventgen-on    the same with "stall-timeout" 5000
//
// extra_ns is the cost above identity's. Medians of 5 runs each, taken in
// turns so a shared machine's load falls on all alike.
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "krgst/krPlugin.h"

namespace {

constexpr int kBuffers = 200000;
constexpr int kRuns = 5;

struct SCandidate {
    const char* name;
    const char* element;  // gst-launch syntax
};

// Nanoseconds per buffer through `element`, or a negative value when the
// pipeline could not run.
double nsPerBuffer(const char* element) {
    const std::string description = "fakesrc num-buffers=" + std::to_string(kBuffers) +
                                    " sizetype=fixed sizemax=64 filltype=nothing ! " + element +
                                    " ! fakesink sync=false";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline) {
        std::fprintf(stderr, "stall watch bench: %s: %s\n", element, error ? error->message : "?");
        g_clear_error(&error);
        return -1;
    }
    const auto start = std::chrono::steady_clock::now();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message =
        gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const auto end = std::chrono::steady_clock::now();
    const bool ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok ? std::chrono::duration<double, std::nano>(end - start).count() / kBuffers : -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    if (!kestrel::gst::RegisterStaticPlugin()) {
        std::fprintf(stderr, "stall watch bench: the media library's elements did not register\n");
        return 1;
    }
    const std::vector<SCandidate> candidates = {
        {"identity", "identity"},
        {"watchdog", "watchdog timeout=5000"},
        {"timeeventgen-off", "kr_timeeventgen stall-timeout=0"},
        {"timeeventgen-on", "kr_timeeventgen stall-timeout=5000"},
    };
    std::vector<std::vector<double>> runs(candidates.size());
    for (int run = 0; run < kRuns; ++run)
        for (std::size_t i = 0; i < candidates.size(); ++i)
            runs[i].push_back(nsPerBuffer(candidates[i].element));
    const double baseline = median(runs[0]);
    int failed = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const double ns = median(runs[i]);
        if (ns < 0) {
            std::printf("watch=%s failed\n", candidates[i].name);
            ++failed;
            continue;
        }
        std::printf("watch=%s ns_per_buffer=%.0f extra_ns=%.0f\n", candidates[i].name, ns, ns - baseline);
    }
    return failed ? 1 : 0;
}
