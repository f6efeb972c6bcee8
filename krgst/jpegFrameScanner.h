// Finds one whole JPEG image (SOI to EOI) at the start of a byte run, by its
// marker segments, and reads its size from the frame header. Used by
// "kr_jpegparse". The scanner resumes where it stopped when the run grows,
// so an image that arrives in many pieces costs time linear in its size.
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

// Scans one growing byte run. Each call passes the whole run from its first
// byte: the bytes of the previous call (the memory may have moved) and
// perhaps more. NeedMore keeps the position reached; Skip and Frame end the
// run, and the next call starts a new one at its first byte (the caller has
// dropped `size` bytes by then). A run shorter than the last one is taken
// as a new run. One thread at a time.
class CJpegFrameScanner {
public:
    SJpegScan scan(const std::uint8_t* data, std::size_t size);
    // Forgets the run, for a caller that dropped its bytes without a result.
    void reset();

private:
    enum class EState {
        Start,     // nothing read yet
        Segments,  // `m_pos` is where the next marker must be
        Entropy,   // inside entropy-coded data, searched up to `m_pos`
    };
    SJpegScan advance(const std::uint8_t* data, std::size_t size);
    SJpegScan readSegments(const std::uint8_t* data, std::size_t size);
    bool skipEntropyData(const std::uint8_t* data, std::size_t size);

    EState m_state = EState::Start;
    std::size_t m_pos = 0;
    std::size_t m_seen = 0;  // length of the run at the last call
    int m_width = 0;
    int m_height = 0;
};

// One scan of a whole run with a fresh scanner.
SJpegScan ScanJpegFrame(const std::uint8_t* data, std::size_t size);

} // namespace gst
} // namespace kestrel
