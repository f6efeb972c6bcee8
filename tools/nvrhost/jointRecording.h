// A recording of a camera's video and audio in one Matroska file, each
// stream driven by a driver of its own (each in its own pipeline, built
// again whenever it fails). The drivers' sinks hand their buffers to a
// recording pipeline of its own: one appsrc per medium into matroskamux and
// a file sink. Buffers are placed by the clock time they were due at in
// their stream's pipeline, so the picture and the sound keep the times they
// arrived with, and the gap of a rebuild stays a gap in the file, which
// goes on across rebuilds (one file for the run). The file is complete once
// finish() returned; a run in which nothing arrived leaves no file.
//
// Threads: makeSink() on a driver's thread; the sinks' callbacks on
// streaming threads; finish() and files() on the owner's thread once the
// drivers stopped.
#pragma once

#include <gst/gst.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrel {
namespace nvrhost {

class CJointRecording {
public:
    enum class EMedium { Video, Audio };

    // Starts the recording pipeline writing `path`; failed() tells when it
    // could not be made.
    explicit CJointRecording(std::string path);
    ~CJointRecording();
    CJointRecording(const CJointRecording&) = delete;
    CJointRecording& operator=(const CJointRecording&) = delete;

    bool failed() const { return m_pipeline == nullptr; }
    // A host sink for a stream of `medium` (floating, with a "sink" pad);
    // null when the recording failed.
    GstElement* makeSink(EMedium medium);
    // Ends both media and waits, with a bound, until the file is written;
    // removes it when nothing arrived. Idempotent.
    void finish();
    // The file, once something was written to it.
    std::vector<std::string> files() const;

private:
    struct SInput {
        GstElement* appsrc = nullptr;  // owned by m_pipeline
        GstCaps* caps = nullptr;       // the caps set on it (a reference is held)
    };
    static GstFlowReturn onSample(GstElement* sink, gpointer self);
    GstFlowReturn take(EMedium medium, GstSample* sample, GstClockTime due);
    SInput& input(EMedium medium) { return medium == EMedium::Video ? m_video : m_audio; }

    const std::string m_path;
    GstElement* m_pipeline = nullptr;
    mutable std::mutex m_mutex;  // guards the fields below
    SInput m_video;
    SInput m_audio;
    std::optional<GstClockTime> m_start;  // the clock time of the file's start
    bool m_wrote = false;
    bool m_finished = false;
};

} // namespace nvrhost
} // namespace kestrel
