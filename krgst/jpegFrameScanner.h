// Finds one whole JPEG image (SOI to EOI) at the start of a byte run, by its
// marker segments, and reads its size from the frame header. Used by
// "kr_jpegparse"; pure, so it can be tested on every truncation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel {
namespace gst {

struct SJpegScan {
    enum EResult {
        NeedMore,  // a frame starts at 0 but is not complete yet
        Skip,      // drop `size` bytes: no frame starts there
        Frame,     // a whole frame of `size` bytes starts at 0
    };
    EResult result = NeedMore;
    std::size_t size = 0;
    int width = 0;   // from the frame header; 0 when the frame has none
    int height = 0;
};

// Largest image accepted; a longer run without an end is dropped.
constexpr std::size_t kMaxJpegFrameBytes = 32u * 1024u * 1024u;

SJpegScan ScanJpegFrame(const std::uint8_t* data, std::size_t size);

} // namespace gst
} // namespace kestrel
