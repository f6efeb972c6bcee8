// Splits the byte stream of a fragmented MP4 muxer (mp4mux with fragments)
// into what a Media Source Extensions player takes: the initialisation
// segment (ftyp and moov) and media segments (a moof with its mdat), fed
// in pieces of any size. A media segment says whether its first sample is
// a sync sample (a key frame), read from the moof's track run, so that a
// viewer who joins late starts at a key frame.
//
// Not thread-safe; one splitter per stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kestrel {
namespace nvrhost {

struct SMp4Segment {
    bool init = false;      // ftyp + moov
    bool keyFrame = false;  // a media segment starting with a sync sample
    std::string data;
};

class CMp4BoxSplitter {
public:
    // Called for every complete segment, in order.
    using Output = std::function<void(SMp4Segment segment)>;

    // A box larger than this ends the stream as malformed.
    static constexpr std::uint64_t kMaxBoxBytes = 64u << 20;

    explicit CMp4BoxSplitter(Output output) : m_output(std::move(output)) {}

    // False once the stream was malformed (a box size it cannot use); what
    // comes after is ignored.
    bool feed(const char* data, std::size_t size);

    // Whether the moof's first sample is a sync sample (false when the moof
    // says nothing of its samples' flags).
    static bool StartsWithSyncSample(const std::string& moof);

private:
    void takeBox(const std::string& type, std::string box);

    Output m_output;
    std::string m_pending;  // bytes of the box being read
    std::string m_init;     // ftyp waiting for its moov
    std::string m_moof;     // moof waiting for its mdat
    bool m_broken = false;
};

} // namespace nvrhost
} // namespace kestrel
