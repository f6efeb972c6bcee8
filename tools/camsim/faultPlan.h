// Faults the simulator injects on demand, per request target: a given HTTP
// status, an answer held back longer than a client waits, a body of the
// test's choosing (malformed, too short), a dropped connection, the normal
// answer with another content type (optionally as XML), a huge body (with
// or without a length), the normal answer trickled a byte at a time, or the
// normal answer cut short (the connection closes before the announced
// length arrived). Tests add faults from any thread; the server thread takes
// them per request.
//
// The camera's RTSP server has a plan of its own (CCameraSimulator::
// rtspFaults()), with targets that are its paths ("/stream1") or "*", taken
// once per connection at its first request. It gives the kinds that make
// sense for a stream: a status (answered to DESCRIBE; 454 to SETUP), a
// delay (every answer on the connection held back), a freeze (the session's
// data stops after some time of playing while the connection stays open),
// a close (the connection is cut after some time of playing) and a
// blackhole (the connection is accepted and nothing on it is ever
// answered); it ignores the others.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrel {
namespace camsim {

struct SFault {
    enum class EKind { Status, Delay, Body, Drop, ContentType, BigBody, Trickle, CutShort, Freeze, Close, Blackhole };

    EKind kind = EKind::Status;
    unsigned status = 200;                // Status: the status answered, with an empty body
    std::chrono::milliseconds delay{0};   // Delay: how long the answer is held back; Freeze, Close: how
                                          // long the session plays first
    std::string body;                     // Body: answered with status 200 instead of the camera's answer
    std::string contentType;              // ContentType: replaces "text/plain"
    bool xmlBody = false;                 // ContentType: the answer as an XML document
    bool untilReleased = false;           // Delay: held until CCameraSimulator::releaseHeldAnswers()
    std::size_t bodyBytes = 0;            // BigBody: length of the body
    bool withoutLength = false;           // BigBody: sent in chunks, with no Content-Length
    std::chrono::milliseconds interval{0};  // Trickle: time between two bytes
    int times = -1;                       // how many matching requests get the fault; -1 for every one

    static SFault withStatus(unsigned status);
    static SFault delayed(std::chrono::milliseconds delay);
    // Held until the test releases it (at most kHoldLimit), so a test can keep
    // a client waiting exactly as long as it needs to.
    static SFault heldUntilReleased();
    static constexpr std::chrono::milliseconds kHoldLimit{60000};
    static SFault withBody(std::string body);
    // "ok" with an empty value: shorter than any answer the family sends.
    static SFault tooShort();
    // Text without the "ok" marker.
    static SFault malformed();
    static SFault dropped();
    static SFault withContentType(std::string contentType, bool xmlBody = false);
    // Status 200 with `bytes` bytes of filler, announced by Content-Length
    // or, `withoutLength`, sent in chunks.
    static SFault bigBody(std::size_t bytes, bool withoutLength = false);
    // The camera's own answer in chunks of one byte, one every `interval`.
    static SFault trickled(std::chrono::milliseconds interval);
    // The headers of the camera's own answer, its Content-Length included,
    // and half of its body; then the connection closes.
    static SFault cutShort();
    // RTSP: the session's media stop reaching the client `after` playing
    // began; the connection stays open and RTSP requests are still answered.
    static SFault frozenAfter(std::chrono::milliseconds after);
    // RTSP: the connection is closed `after` playing began.
    static SFault closedAfter(std::chrono::milliseconds after);
    // RTSP: the connection is accepted and no request on it is answered.
    static SFault blackholed();

    SFault& once() {
        return forRequests(1);
    }
    // The next `count` matching requests get the fault.
    SFault& forRequests(int count) {
        times = count;
        return *this;
    }
};

// A fault as the command line gives it: "TARGET=FAULT" where TARGET is as
// for CFaultPlan::add (a leading slash may be left out) and FAULT one of
// STATUS (100 to 599), "delay:MS", "drop", "truncate" (cut short),
// "malformed", "freeze:MS", "close:MS" or "blackhole". The fault is split
// off at the last '=', so a target may hold one
// ("/cgi-bin/set?image.color.hue=5=500"). Nothing, with `error` set, for a
// text of another form.
std::optional<std::pair<std::string, SFault>> parseFaultSpec(const std::string& text, std::string& error);

// Which of the camera's servers a command-line fault goes to.
struct SFaultRoute {
    bool cgi = false;
    bool rtsp = false;
};

// The rule for a command-line fault: a target among `rtspPaths` is the RTSP
// server's, and takes a status of 400 to 599, delay, freeze, close or
// blackhole; any other path is the CGI's, and takes the HTTP kinds. "*"
// gives the fault to each server it means something to: freeze, close and
// blackhole to the RTSP server, a status, drop, truncate and malformed to
// the CGI, a delay to both. Nothing, with `error` set, for a fault the
// target's server cannot give.
std::optional<SFaultRoute> routeFault(const std::string& target, const SFault& fault,
                                      const std::vector<std::string>& rtspPaths, std::string& error);

// Whether a request of `path` and `query` is one a fault for `target`
// applies to (see CFaultPlan::add).
bool faultTargetMatches(const std::string& target, const std::string& path, const std::string& query);

class CFaultPlan {
public:
    // Applies `fault` to requests whose target matches: a target with "?"
    // matches the path and query exactly ("/cgi-bin/get?lens.focus_mode"),
    // one without matches the path ("/cgi-bin/set"), "*" matches everything.
    // A later fault for the same target replaces the earlier one.
    void add(const std::string& target, SFault fault);
    void remove(const std::string& target);
    void clear();

    // The fault for a request, counting it against the fault's `times`; the
    // most specific target wins (path and query, then path, then "*").
    std::optional<SFault> take(const std::string& path, const std::string& query);

private:
    std::optional<SFault> takeFor(const std::string& target);

    std::mutex m_mutex;
    std::map<std::string, SFault> m_faults;
};

} // namespace camsim
} // namespace kestrel
