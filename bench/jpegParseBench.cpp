// Cost of framing one large Motion JPEG image that arrives in network-sized
// pieces: a 5 MB image (a noise pattern encoded at full quality, 2144x1600)
// fed in 1,400-byte pieces
//   - through "kr_jpegparse" on a GstHarness, one image out per iteration;
//   - through the frame scanner alone, called once per piece on everything
//     received so far, as the element calls it;
// beside one memchr pass that finds every 0xFF of the same bytes, the least
// any marker scanner has to do. A parser that rescans what it already saw
// costs time in the square of the image's size; one that resumes stays
// within a small factor of the memchr pass.
#include <benchmark/benchmark.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "krgst/jpegFrameScanner.h"
#include "krgst/krPlugin.h"
#include "tests/krgst/mediaSamples.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kImageWidth = 2144;
constexpr int kImageHeight = 1600;
constexpr std::size_t kPieceBytes = 1400;

// One JPEG image of camera noise, which the encoder cannot shrink: about
// 5 MB at this size.
const Bytes& largeImage() {
    static const Bytes image = [] {
        auto images = kestrel::test::EncodeJpegs(1, kImageWidth, kImageHeight, "snow", 100);
        return images.empty() ? Bytes() : images.front();
    }();
    return image;
}

bool haveImage(benchmark::State& state) {
    if (!largeImage().empty())
        return true;
    state.SkipWithError("could not encode the test image");
    return false;
}

void BM_JpegParseElement(benchmark::State& state) {
    if (!haveImage(state))
        return;
    const Bytes& image = largeImage();
    GstHarness* harness = gst_harness_new("kr_jpegparse");
    gst_harness_set_src_caps_str(harness, "image/jpeg, framerate=(fraction)10/1");
    for (auto _ : state) {
        for (std::size_t at = 0; at < image.size(); at += kPieceBytes) {
            const std::size_t size = std::min(kPieceBytes, image.size() - at);
            GstBuffer* piece = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, const_cast<std::uint8_t*>(image.data() + at),
                                                           size, 0, size, nullptr, nullptr);
            if (gst_harness_push(harness, piece) != GST_FLOW_OK) {
                state.SkipWithError("push failed");
                break;
            }
        }
        GstBuffer* out = gst_harness_try_pull(harness);
        if (!out || gst_buffer_get_size(out) != image.size())
            state.SkipWithError("the image did not come out whole");
        if (out)
            gst_buffer_unref(out);
    }
    gst_harness_teardown(harness);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
    state.counters["image_bytes"] = static_cast<double>(image.size());
}

void BM_JpegFrameScanner(benchmark::State& state) {
    if (!haveImage(state))
        return;
    const Bytes& image = largeImage();
    for (auto _ : state) {
        kestrel::gst::CJpegFrameScanner scanner;
        kestrel::gst::SJpegScan scan;
        for (std::size_t received = kPieceBytes;; received += kPieceBytes) {
            received = std::min(received, image.size());
            scan = scanner.scan(image.data(), received);
            if (scan.result != kestrel::gst::SJpegScan::NeedMore || received == image.size())
                break;
        }
        if (scan.result != kestrel::gst::SJpegScan::Frame || scan.size != image.size())
            state.SkipWithError("the scanner did not find the image");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}

// Every 0xFF of the image, found by memchr: the floor.
void BM_MemchrPass(benchmark::State& state) {
    if (!haveImage(state))
        return;
    const Bytes& image = largeImage();
    for (auto _ : state) {
        std::size_t markers = 0;
        const std::uint8_t* at = image.data();
        const std::uint8_t* end = image.data() + image.size();
        while (const void* found = std::memchr(at, 0xFF, static_cast<std::size_t>(end - at))) {
            ++markers;
            at = static_cast<const std::uint8_t*>(found) + 1;
        }
        benchmark::DoNotOptimize(markers);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}

BENCHMARK(BM_JpegParseElement)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegFrameScanner)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemchrPass)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    if (!kestrel::gst::RegisterStaticPlugin()) {
        std::fprintf(stderr, "the krgst plug-in could not be registered\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
