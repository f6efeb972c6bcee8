// The media library's static GStreamer plug-in "krgst": the custom elements
// "kr_timeeventgen", "kr_jpegparse", "kr_g711parse" and "kr_g726parse", the
// event source "kr_eventsynthsrc" and
// the derived 1.x elements behind the factories ("kr_rtspsrc",
// "kr_rtph264depay", "kr_h264parse", "kr_mpeg4videoparse"). Registered types cannot be unregistered, so the
// library is linked with -z nodelete and never unloads.
#pragma once

namespace kestrel {
namespace gst {

// GLib log domain of the library's registration warnings.
constexpr const char* kPluginLogDomain = "krgst";

// Registers the plug-in once per process: after a success later calls do
// nothing and return true. A failed attempt (GStreamer not initialised yet,
// an element that could not be registered) logs a warning in
// kPluginLogDomain and returns false; the next call tries again. Safe from
// any thread.
bool RegisterStaticPlugin();

} // namespace gst
} // namespace kestrel
