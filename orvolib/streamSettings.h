// Settings of the live streams the handler builds, read from the
// environment of the host process so that a recorder can tune them without
// a new build.
#pragma once

namespace kestrel {
namespace orvo_controller {

// The environment variable that sets the stall bound of every live stream
// pipeline, in milliseconds: when no buffer has left the camera's source for
// that long, the pipeline posts an error of domain KR_STREAM_ERROR.
// 0 turns the watch off.
constexpr const char* kStallTimeoutVariable = "BRISA_STALL_TIMEOUT_MS";
constexpr unsigned kDefaultStallTimeoutMs = 5000;

// The stall bound a new video or audio pipeline gets: BRISA_STALL_TIMEOUT_MS when it
// holds a whole number of milliseconds (0 to one day), else the default,
// with a warning in the log for a value it could not use.
unsigned StreamStallTimeoutMs();

} // namespace orvo_controller
} // namespace kestrel
