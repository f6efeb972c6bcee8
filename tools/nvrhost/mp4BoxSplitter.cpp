/*
 * Cuts a fragmented MP4 byte stream into whole top-level boxes and pairs them into segments. feed
 * buffers bytes in m_pending, reads each box header (a 32-bit size, or a 64-bit size after the
 * type when that size is 1), and hands every complete box to takeBox. takeBox holds an ftyp until
 * its moov and a moof until its mdat, then emits each pair joined through m_output.
 * StartsWithSyncSample reads the moof's first traf to mark segments that open on a key frame. A
 * box size it cannot use sets m_broken, and after that every feed returns false.
 */
#include "tools/nvrhost/mp4BoxSplitter.h"

namespace kestrel {
namespace nvrhost {

namespace {

// A box header is a 32-bit size and a four-character type; the 16-byte form adds the 64-bit size
// used when the 32-bit size is 1.
constexpr std::size_t kHeaderBytes = 8;
constexpr std::size_t kLargeHeaderBytes = 16;
// tfhd flags
constexpr std::uint32_t kBaseDataOffset = 0x1;
constexpr std::uint32_t kSampleDescriptionIndex = 0x2;
constexpr std::uint32_t kDefaultDuration = 0x8;
constexpr std::uint32_t kDefaultSize = 0x10;
constexpr std::uint32_t kDefaultFlags = 0x20;
// trun flags
constexpr std::uint32_t kDataOffset = 0x1;
constexpr std::uint32_t kFirstSampleFlags = 0x4;
constexpr std::uint32_t kSampleDuration = 0x100;
constexpr std::uint32_t kSampleSize = 0x200;
constexpr std::uint32_t kSampleFlags = 0x400;
// sample flags: sample_is_non_sync_sample
constexpr std::uint32_t kNonSync = 0x10000;

// Callers must make sure four bytes remain at `at`; nothing is checked here.
std::uint32_t be32(const std::string& data, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data() + at);
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

std::uint64_t be64(const std::string& data, std::size_t at) {
    return (std::uint64_t(be32(data, at)) << 32) | be32(data, at + 4);
}

// Finds the child box `type` within [begin, end) of `data`: its payload's
// range. False when there is none or a size runs past the end.
bool findChild(const std::string& data, std::size_t begin, std::size_t end, const char* type, std::size_t& payload,
               std::size_t& payloadEnd) {
    std::size_t at = begin;
    // Walks sibling boxes only, never into nested ones. A size below 8, including 0 and the
    // large-size marker 1, ends the search, so a zero size cannot loop forever.
    while (at + kHeaderBytes <= end) {
        const std::uint32_t size = be32(data, at);
        if (size < kHeaderBytes || at + size > end)
            return false;
        if (data.compare(at + 4, 4, type) == 0) {
            payload = at + kHeaderBytes;
            payloadEnd = at + size;
            return true;
        }
        at += size;
    }
    return false;
}

} // namespace

bool CMp4BoxSplitter::StartsWithSyncSample(const std::string& moof) {
    std::size_t traf = 0, trafEnd = 0, tfhd = 0, tfhdEnd = 0, trun = 0, trunEnd = 0;
    // Starts at 8 to skip the moof's own header; only the first traf is read.
    if (moof.size() < kHeaderBytes || !findChild(moof, kHeaderBytes, moof.size(), "traf", traf, trafEnd))
        return false;
    std::optional<std::uint32_t> flags;
    // tfhd payload: 4 bytes of version and flags, 4 bytes of track id, then optional fields in
    // flag order. With flags 0x21, the 8-byte base offset is skipped and the default sample flags
    // are read at tfhd+16.
    if (findChild(moof, traf, trafEnd, "tfhd", tfhd, tfhdEnd) && tfhd + 8 <= tfhdEnd) {
        const std::uint32_t tf = be32(moof, tfhd) & 0xffffff;
        std::size_t at = tfhd + 8;
        at += (tf & kBaseDataOffset) ? 8 : 0;
        for (std::uint32_t field : {kSampleDescriptionIndex, kDefaultDuration, kDefaultSize})
            at += (tf & field) ? 4 : 0;
        if ((tf & kDefaultFlags) && at + 4 <= tfhdEnd)
            flags = be32(moof, at);
    }
    // Starts at trun+8, past version, flags and sample count. Flags read here replace the tfhd
    // default: first-sample flags if present, otherwise sample one's own flags after its duration
    // and size. With flags 0x305, the data offset moves the read to trun+12.
    if (findChild(moof, traf, trafEnd, "trun", trun, trunEnd) && trun + 8 <= trunEnd) {
        const std::uint32_t tr = be32(moof, trun) & 0xffffff;
        std::size_t at = trun + 8;
        at += (tr & kDataOffset) ? 4 : 0;
        if (tr & kFirstSampleFlags) {
            if (at + 4 <= trunEnd)
                flags = be32(moof, at);
        } else if (tr & kSampleFlags) {
            at += (tr & kSampleDuration) ? 4 : 0;
            at += (tr & kSampleSize) ? 4 : 0;
            if (at + 4 <= trunEnd)
                flags = be32(moof, at);
        }
    }
    // A moof with no flags anywhere counts as not starting on a key frame.
    return flags && !(*flags & kNonSync);
}

// One call may emit several segments. It returns true while only waiting for more bytes.
bool CMp4BoxSplitter::feed(const char* data, std::size_t size) {
    if (m_broken)
        return false;
    m_pending.append(data, size);
    while (m_pending.size() >= kHeaderBytes) {
        std::uint64_t boxSize = be32(m_pending, 0);
        // Size 1 means the 64-bit size follows the type, so it waits for 16 bytes. Size 0 falls
        // below the header size and breaks the stream.
        if (boxSize == 1) {
            if (m_pending.size() < kLargeHeaderBytes)
                return true;
            boxSize = be64(m_pending, 8);
        }
        // The cap bounds how far m_pending grows while one box is read.
        if (boxSize < kHeaderBytes || boxSize > kMaxBoxBytes) {
            m_broken = true;
            m_pending.clear();
            return false;
        }
        if (m_pending.size() < boxSize)
            return true;
        std::string type = m_pending.substr(4, 4);
        std::string box = m_pending.substr(0, static_cast<std::size_t>(boxSize));
        m_pending.erase(0, static_cast<std::size_t>(boxSize));
        takeBox(type, std::move(box));
    }
    return true;
}

void CMp4BoxSplitter::takeBox(const std::string& type, std::string box) {
    // The moov goes out as init with any held ftyp in front of it, or alone if none came. Clearing
    // m_init keeps the next init from reusing it.
    if (type == "ftyp") {
        m_init = std::move(box);
        return;
    }
    if (type == "moov") {
        m_output(SMp4Segment{true, false, m_init + box});
        m_init.clear();
        return;
    }
    if (type == "moof") {
        m_moof = std::move(box);
        return;
    }
    // Each moof pairs with the next mdat; an mdat without a moof before it is dropped.
    if (type == "mdat" && !m_moof.empty()) {
        const bool key = StartsWithSyncSample(m_moof);
        m_output(SMp4Segment{false, key, m_moof + box});
        m_moof.clear();
    }
    // Other boxes (free, mfra at the end) mean nothing to a live player.
}

} // namespace nvrhost
} // namespace kestrel
