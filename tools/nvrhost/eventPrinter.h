// CEventPrinter: what `nvrhost events` shows of the event streams it
// receives. Each event record (krgst/krEventRecord.h) that reaches a
// stream's sink becomes a line as it arrives: text
//
//   2024-05-01T12:00:03.120Z 127.0.0.1:8080 input 0: active
//   2024-05-01T12:00:05.002Z 127.0.0.1:8080 input 0: ping, active (camera silent)
//
// or, with JSON, one object a line: {"time", "address", "input",
// "deviceIndex", "kind" ("state" or "ping"), "state" ("active" or
// "inactive"), "sequence", "cameraSilent"}. What an input's event source
// says of its camera comes in the same order, as a line of its own:
//
//   2024-05-01T12:00:04.001Z 127.0.0.1:8080 input 0: warning: no connection to the camera at ...
//
// ({"time", "address", "input", "kind" ("warning" or "info"), "text"}).
// It counts what each input got and follows whether its source follows
// the camera now. Several readers of one input (`--subscribers`) are told
// apart as "input 0 subscriber 2" (and "subscriber": 2 in JSON, numbered
// from 1), each with its own lines and counts.
//
// Threads: the sinks call it on streaming threads, the drivers on theirs;
// one mutex orders the lines and guards the counts.
#pragma once

#include <gst/gst.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kestrel {
namespace nvrhost {

// Who reads a stream: an input, and which of its readers when several read
// it.
struct SEventReader {
    int input = 0;
    std::optional<int> subscriber;
};

struct SEventInputStats {
    int input = 0;
    std::optional<int> subscriber;
    unsigned changes = 0;
    unsigned pings = 0;
    std::optional<bool> active;    // the last state received
    bool following = false;        // the source follows the camera now
    std::optional<std::string> trouble;  // why not, when it said so last
};

class CEventPrinter {
public:
    // `out` must outlive the printer. The readers are numbered by their
    // place in `readers` in the calls below.
    CEventPrinter(std::ostream& out, std::string address, const std::vector<SEventReader>& readers, bool json);

    // A sink for reader `reader`'s streams: takes each buffer and prints
    // its record (a new floating element with a "sink" pad).
    GstElement* makeSink(std::size_t reader);
    // A message of the reader's running stream (warning or info of its
    // event source): printed, and whether the source follows the camera now.
    void sourceSaid(std::size_t reader, GstMessage* message);
    // A new stream of the reader was made: nothing is known of its camera
    // yet, unless another reader of the same shared input hears the source
    // follow it.
    void streamStarted(std::size_t reader);

    // One entry per reader, in their order.
    std::vector<SEventInputStats> stats() const;
    // "input 0" or "input 0 subscriber 2".
    static std::string label(const SEventInputStats& reader);

    // "2024-05-01T12:00:03.120Z" of wall-clock microseconds.
    static std::string isoTime(gint64 microseconds);

private:
    struct SSinkLink;
    static void onHandoff(GstElement* sink, GstBuffer* buffer, GstPad* pad, gpointer link);
    void print(std::size_t reader, GstBuffer* buffer);
    // The fields naming the reader in a JSON line.
    void nameIn(nlohmann::ordered_json& line, const SEventInputStats& reader) const;

    std::ostream& m_out;
    const std::string m_address;
    const bool m_json;
    mutable std::mutex m_mutex;
    std::vector<SEventInputStats> m_inputs;
};

} // namespace nvrhost
} // namespace kestrel
