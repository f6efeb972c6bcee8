// A run of the stream commands (stream, snapshot): stream drivers started
// together, run for a number of seconds or until stop() (a signal, a
// snapshot taken, a driver that gave up), then stopped together, with
// progress on the way.
//
// Progress: on a terminal one line per stream, rewritten once a second
// (ProgressText); in a log one line per event of a stream: "LABEL:
// streaming" when it starts to deliver, "LABEL: <what failed>; reconnecting
// in N s, attempt K" when it failed, "LABEL: <cause>; not trying again" when
// its driver gave up.
//
// Threads: the drivers, the run and their owner live on the command's
// thread; eventHook() and stop() may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/nvrhost/streamDriver.h"

namespace kestrel {
namespace nvrhost {

// The progress of a stream: frames, frame rate and bit rate over the last
// `period` seconds while it streams, what failed and when the next attempt
// comes while it waits ("no data from the camera for 5 s; reconnecting in
// 2 s, attempt 3").
std::string ProgressText(const SStreamStats& now, const SStreamStats& before, double period);
// Why the stream fails: its cause when one was found ("credentials
// refused"), else the last error's text.
std::string FailureText(const SStreamStats& stats);

class CStreamRun {
public:
    CStreamRun();

    // For SOptions::onEvent of the drivers: wakes the run to report.
    std::function<void()> eventHook() const;
    // Adds a driver, not yet started, that outlives the run; `label` names
    // it in progress lines.
    void add(CStreamDriver& driver, std::string label);
    // Ends the run early.
    void stop();

    // Starts the drivers, waits `seconds` or until stop(), reporting to
    // `line` (a terminal) or `events` (a log), either may be null; then
    // stops the drivers. Returns the seconds it ran.
    double run(double seconds, std::ostream* line, std::ostream* events);

private:
    struct SEntry {
        CStreamDriver* driver;
        std::string label;
        SStreamStats shown;   // as last reported as an event
        SStreamStats before;  // at the last progress line
    };
    // Shared with the hooks, which may be called while the run is ending.
    struct SSignal {
        std::mutex mutex;
        std::condition_variable changed;
        bool woken = false;
        bool stopped = false;
    };

    void reportEvents(std::ostream& events);
    void rewriteLines(std::ostream& line, double elapsed, double period);

    std::shared_ptr<SSignal> m_signal;
    std::vector<SEntry> m_entries;
    bool m_linesShown = false;
};

} // namespace nvrhost
} // namespace kestrel
