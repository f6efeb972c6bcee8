// What the stream commands (stream, snapshot) share: running a stream driver
// for a while with progress on the terminal.
#pragma once

#include <functional>
#include <iosfwd>

#include "tools/nvrhost/streamDriver.h"

namespace kestrel {
namespace nvrhost {

// Starts `driver`, runs it for `seconds` or until `done(stats)` holds, then
// stops it; `progress` (when not null) gets a line a second (frames, frame
// rate, bit rate, elapsed), rewritten in place. Returns the seconds it ran.
double RunForSeconds(CStreamDriver& driver, double seconds, std::ostream* progress,
                     const std::function<bool(const SStreamStats&)>& done = nullptr);

} // namespace nvrhost
} // namespace kestrel
