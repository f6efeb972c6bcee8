// A recording of a stream that the driver may build several times: each
// stream that delivers writes a segment of its own, so that a rebuild never
// overwrites what an earlier stream wrote. The first segment is the file
// given (cam.mkv); later ones take the first free name of STEM.NNN.EXT
// (cam.001.mkv, cam.002.mkv, ...), so that the segments of an earlier run
// stay too. A stream that delivered nothing leaves no file. Each segment is
// a complete file: the driver ends every stream with an end-of-stream
// before its teardown, which finishes the muxer (Matroska, or MP4 for
// ".mp4").
//
// Threads: makeSink() and streamEnded() are called on the driver's thread;
// files() from any thread.
#pragma once

#include <gst/gst.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kestrel {
namespace nvrhost {

class CSegmentedRecording {
public:
    explicit CSegmentedRecording(std::string path);

    // The sink of the next stream, writing the next segment (see
    // MakeRecordingSink); null when it cannot be made.
    GstElement* makeSink();
    // The stream of the last sink was torn down: its segment is kept when
    // it delivered, removed otherwise.
    void streamEnded(bool delivered);
    // The segments written so far, in order.
    std::vector<std::string> files() const;

    // STEM.NNN.EXT of `path` for segment `number` (1, 2, ...).
    static std::string SegmentName(const std::string& path, int number);

private:
    std::pair<std::string, int> nextSegment() const;

    const std::string m_path;
    mutable std::mutex m_mutex;  // guards the fields below
    std::string m_current;       // the segment the last sink writes
    int m_currentNumber = 0;
    std::vector<std::string> m_files;
    int m_number = 0;  // of the last segment kept
};

} // namespace nvrhost
} // namespace kestrel
