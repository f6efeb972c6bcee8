// The process-wide GStreamer context of the plug-in: the first call of Get()
// initialises GStreamer (unless the host already did); every call until one
// succeeds registers the media library's static plug-in. Every
// pipeline-building operation calls it first.
//
// GStreamer is never deinitialised: the host's own pipelines and streaming
// threads outlive any handler, and gst_deinit cannot be undone within a
// process. The instance is never destroyed.
#pragma once

#include <gst/gst.h>

namespace kestrel {
namespace orvo_controller {

class CGstContext {
public:
    // Safe from any thread.
    static CGstContext& Get();

    CGstContext(const CGstContext&) = delete;
    CGstContext& operator=(const CGstContext&) = delete;

private:
    CGstContext();
    ~CGstContext() = delete;
};

// The media library's event source ("kr_eventsynthsrc", see
// krgst/krEventSynthSrc.h) named `name`: a new floating element (transfer
// floating), or null when it cannot be made. `context` (CGstContext::Get())
// vouches that GStreamer is up and the library registered.
GstElement* CreateEventSynthSrc(CGstContext* context, const char* name);

} // namespace orvo_controller
} // namespace kestrel
