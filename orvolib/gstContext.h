// The process-wide GStreamer context of the plug-in: the first call of Get()
// initialises GStreamer (unless the host already did) and registers the
// media library's static plug-in. Every pipeline-building operation calls it
// first.
//
// GStreamer is never deinitialised: the host's own pipelines and streaming
// threads outlive any handler, and gst_deinit cannot be undone within a
// process. The instance is never destroyed.
#pragma once

namespace kestrel {
namespace orvo_controller {

class CGstContext {
public:
    // Safe from any thread.
    static CGstContext& Get();
    // False when the media library's plug-in could not be registered; the
    // pipelines then fail to find its elements.
    bool hasElements() const { return m_elements; }

    CGstContext(const CGstContext&) = delete;
    CGstContext& operator=(const CGstContext&) = delete;

private:
    CGstContext();
    ~CGstContext() = delete;

    bool m_elements = false;
};

} // namespace orvo_controller
} // namespace kestrel
