// JPEG framing by markers: SOI, then marker segments (0xFF, marker, 16-bit
// length) up to SOS, entropy-coded data in which 0xFF is followed by 0x00
// (stuffing) or a restart marker, and so on to EOI.
#include "krgst/jpegFrameScanner.h"

#include <cstring>

namespace kestrel {
namespace gst {

namespace {

constexpr std::uint8_t kMarker = 0xFF;
constexpr std::uint8_t kSoi = 0xD8;
constexpr std::uint8_t kEoi = 0xD9;
constexpr std::uint8_t kSos = 0xDA;
constexpr std::uint8_t kTem = 0x01;

bool isRestart(std::uint8_t m) { return m >= 0xD0 && m <= 0xD7; }
// Start-of-frame markers: C0 to CF except DHT (C4), JPG (C8) and DAC (CC).
bool isStartOfFrame(std::uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

unsigned be16(const std::uint8_t* p) { return (unsigned(p[0]) << 8) | p[1]; }

SJpegScan make(SJpegScan::EResult result, std::size_t size) {
    SJpegScan scan;
    scan.result = result;
    scan.size = size;
    return scan;
}

// Offset of the first SOI at or after `from`, or `size` when there is none.
std::size_t findSoi(const std::uint8_t* data, std::size_t size, std::size_t from) {
    for (std::size_t i = from; i + 1 < size; ++i) {
        const void* found = std::memchr(data + i, kMarker, size - 1 - i);
        if (!found)
            return size;
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data);
        if (data[i + 1] == kSoi)
            return i;
    }
    return size;
}

// Skips to the next SOI after a damaged start; keeps a trailing 0xFF that
// may begin one.
SJpegScan resync(const std::uint8_t* data, std::size_t size, std::size_t from) {
    std::size_t next = findSoi(data, size, from);
    if (next == size && size > 0 && data[size - 1] == kMarker)
        next = size - 1;
    return make(SJpegScan::Skip, next > 0 ? next : 1);
}

// An unfinished frame: wait for more, unless it has grown past any image.
SJpegScan needMore(const std::uint8_t* data, std::size_t size) {
    if (size >= kMaxJpegFrameBytes)
        return resync(data, size, 2);
    return make(SJpegScan::NeedMore, 0);
}

} // namespace

SJpegScan CJpegFrameScanner::scan(const std::uint8_t* data, std::size_t size) {
    if (size < m_seen)
        reset();
    m_seen = size;
    const SJpegScan result = advance(data, size);
    if (result.result != SJpegScan::NeedMore)
        reset();
    return result;
}

void CJpegFrameScanner::reset() {
    *this = CJpegFrameScanner();
}

SJpegScan CJpegFrameScanner::advance(const std::uint8_t* data, std::size_t size) {
    if (m_state == EState::Start) {
        if (size < 2)
            return make(SJpegScan::NeedMore, 0);
        if (data[0] != kMarker || data[1] != kSoi)
            return resync(data, size, 0);
        m_state = EState::Segments;
        m_pos = 2;
    }
    for (;;) {
        if (m_state == EState::Entropy) {
            if (!skipEntropyData(data, size))
                return needMore(data, size);
            m_state = EState::Segments;
        }
        const SJpegScan result = readSegments(data, size);
        if (m_state != EState::Entropy)
            return result;
    }
}

// Reads marker segments from m_pos up to a result, or up to the start of
// entropy-coded data (then the state is Entropy and the result unused).
SJpegScan CJpegFrameScanner::readSegments(const std::uint8_t* data, std::size_t size) {
    std::size_t& pos = m_pos;
    for (;;) {
        if (pos + 2 > size)
            return needMore(data, size);
        if (data[pos] != kMarker)
            return resync(data, size, 2);
        const std::uint8_t m = data[pos + 1];
        if (m == kMarker) {  // fill byte before a marker
            ++pos;
            continue;
        }
        if (m == kEoi) {
            SJpegScan scan = make(SJpegScan::Frame, pos + 2);
            scan.width = m_width;
            scan.height = m_height;
            return scan;
        }
        if (m == kSoi)  // a new image before this one ended
            return make(SJpegScan::Skip, pos);
        if (isRestart(m) || m == kTem) {
            pos += 2;
            continue;
        }
        if (pos + 4 > size)
            return needMore(data, size);
        const std::size_t length = be16(data + pos + 2);
        if (length < 2)
            return resync(data, size, 2);
        const std::size_t end = pos + 2 + length;
        if (end > size)
            return needMore(data, size);
        if (isStartOfFrame(m) && length >= 7) {
            m_height = static_cast<int>(be16(data + pos + 5));
            m_width = static_cast<int>(be16(data + pos + 7));
        }
        pos = end;
        if (m == kSos) {
            m_state = EState::Entropy;
            return make(SJpegScan::NeedMore, 0);
        }
    }
}

// Entropy-coded data runs to the next marker that is neither stuffing nor a
// restart. True with m_pos on that marker; false when the run ends first,
// with m_pos where the search resumes (on a last 0xFF, whose meaning the
// next byte decides).
bool CJpegFrameScanner::skipEntropyData(const std::uint8_t* data, std::size_t size) {
    for (;;) {
        const void* found = std::memchr(data + m_pos, kMarker, size - m_pos);
        if (!found) {
            m_pos = size;
            return false;
        }
        m_pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data);
        if (m_pos + 1 >= size)
            return false;
        const std::uint8_t next = data[m_pos + 1];
        if (next != 0x00 && !isRestart(next) && next != kMarker)
            return true;
        m_pos += next == kMarker ? 1 : 2;
    }
}

SJpegScan ScanJpegFrame(const std::uint8_t* data, std::size_t size) {
    return CJpegFrameScanner().scan(data, size);
}

} // namespace gst
} // namespace kestrel
