// The media library's static GStreamer plug-in "krgst": the custom elements
// "kr_timeeventgen" and "kr_jpegparse" and the derived 1.x elements behind
// the factories ("kr_rtspsrc", "kr_rtph264depay", "kr_h264parse",
// "kr_mpeg4videoparse"). Registered types cannot be unregistered, so the
// library is linked with -z nodelete and never unloads.
#pragma once

namespace kestrel {
namespace gst {

// Registers the plug-in once per process; later calls do nothing. GStreamer
// must be initialised. Safe from any thread. True when the plug-in is
// registered.
bool RegisterStaticPlugin();

} // namespace gst
} // namespace kestrel
