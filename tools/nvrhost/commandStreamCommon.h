// What the stream commands (stream, snapshot) share: running a stream driver
// for a while with progress on the terminal.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "tools/nvrhost/streamDriver.h"

namespace kestrel {
namespace nvrhost {

// The progress line of a stream: frames, frame rate and bit rate over the
// last `period` seconds while it streams, what failed and when the next
// attempt comes while it waits ("no data from the camera for 5 s;
// reconnecting in 2 s, attempt 3"), then the seconds `elapsed`.
std::string ProgressText(const SStreamStats& now, const SStreamStats& before, double elapsed, double period);

// Where a run of a stream reports what happens.
struct SProgress {
    // Gets ProgressText once a second, rewritten in place (a terminal).
    std::ostream* line = nullptr;
    // Gets a line "LABEL: streaming" each time the stream starts to
    // deliver, and "LABEL: ...; reconnecting in N s, attempt K" each time
    // it failed (a log).
    std::ostream* events = nullptr;
    std::string label;
};

// Starts `driver`, runs it for `seconds` or until `done(stats)` holds, then
// stops it, reporting to `progress`. Returns the seconds it ran.
double RunForSeconds(CStreamDriver& driver, double seconds, const SProgress& progress,
                     const std::function<bool(const SStreamStats&)>& done = nullptr);

} // namespace nvrhost
} // namespace kestrel
