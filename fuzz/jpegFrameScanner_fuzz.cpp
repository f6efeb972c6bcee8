// The JPEG frame scanner on a stream that arrives in pieces of sizes the
// input chooses (SPiecewiseInput), consumed as "kr_jpegparse" consumes it:
// the run grows by each piece, and what a Skip or Frame covers is dropped.
// Checks that every resumed scan gives what a fresh scan of the same run
// gives, that results stay inside the run and frames run from SOI to EOI,
// and that the images found do not depend on the pieces: the whole stream
// at once gives the same.
#include <cstring>
#include <vector>

#include "fuzz/fuzzInput.h"
#include "krgst/jpegFrameScanner.h"

using kestrel::fuzz::require;
using kestrel::gst::CJpegFrameScanner;
using kestrel::gst::ScanJpegFrame;
using kestrel::gst::SJpegScan;

namespace {

using Bytes = std::vector<std::uint8_t>;

bool sameScan(const SJpegScan& a, const SJpegScan& b) {
    return a.result == b.result && a.size == b.size && a.width == b.width && a.height == b.height;
}

void checkFrame(const std::uint8_t* run, const SJpegScan& scan) {
    require(scan.size >= 4, "a frame holds SOI and EOI at least");
    require(run[0] == 0xFF && run[1] == 0xD8, "a frame starts with SOI");
    require(run[scan.size - 2] == 0xFF && run[scan.size - 1] == 0xD9, "a frame ends with EOI");
}

// Scans the pending run after each piece until it needs more, as the
// element does; the images found go to `frames`.
class CConsumer {
public:
    void add(const std::uint8_t* data, std::size_t size) {
        m_pending.insert(m_pending.end(), data, data + size);
        for (;;) {
            const std::uint8_t* run = m_pending.data() + m_head;
            const std::size_t runSize = m_pending.size() - m_head;
            const SJpegScan resumed = m_scanner.scan(run, runSize);
            require(sameScan(resumed, ScanJpegFrame(run, runSize)), "a resumed scan gives what a fresh one gives");
            if (resumed.result == SJpegScan::NeedMore)
                return;
            require(resumed.size > 0 && resumed.size <= runSize, "a result covers part of the run");
            if (resumed.result == SJpegScan::Frame) {
                checkFrame(run, resumed);
                frames.emplace_back(run, run + resumed.size);
            }
            m_head += resumed.size;
        }
    }

    std::vector<Bytes> frames;

private:
    CJpegFrameScanner m_scanner;
    Bytes m_pending;
    std::size_t m_head = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const kestrel::fuzz::SPiecewiseInput input(data, size);
    CConsumer pieces;
    input.forEachPiece([&](const std::uint8_t* piece, std::size_t length) { pieces.add(piece, length); });
    CConsumer whole;
    whole.add(input.stream, input.streamSize);
    require(pieces.frames == whole.frames, "the images found do not depend on the pieces");
    return 0;
}
