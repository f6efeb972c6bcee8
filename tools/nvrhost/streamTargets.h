// The streams `nvrhost stream` drives in one run: ADDRESS STREAM_ID pairs on
// the command line and, with --list FILE, one pair a line of the file
// (blank lines and lines starting with '#' skipped), in that order. Each
// address is taken as typed (NormalizeDeviceAddress) and each identifier
// checked (AnyStreamIdProblem: video or audio) before anything is sent.
#pragma once

#include <string>
#include <vector>

namespace kestrel {
namespace nvrhost {

struct SStreamTarget {
    std::string address;  // HOST[:PORT]
    std::string streamId;
    // "ADDRESS STREAM_ID", as progress lines and summaries name the stream.
    std::string label() const { return address + " " + streamId; }
};

// Throws CUsageError naming the word or the line that is wrong, or when
// no stream is given at all.
std::vector<SStreamTarget> StreamTargets(const std::vector<std::string>& words, const std::string& listFile);

// The recording file of target `index` (0-based) of `count`: `path` itself
// for one stream, else STEM-N.EXT with N from 1 (cam-1.mkv, cam-2.mkv).
std::string RecordingPathOf(const std::string& path, std::size_t index, std::size_t count);

} // namespace nvrhost
} // namespace kestrel
