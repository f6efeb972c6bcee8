// The family's CGI dialect: "cgi-bin/get?KEY" reads a setting,
// "cgi-bin/set?KEY=VALUE" writes one, "cgi-bin/sdk-set?KEY=VALUE" moves the
// PTZ head or clears a preset, "cgi-bin/event?alarm_input=N" reads alarm
// input N ("1" active, its contact closed; "0" inactive). Each is answered with one line of text,
// "ok","VALUE", (the value read, or the value now in effect), or the error
// answer "error","WORD", where WORD is "unknown" (no such setting or
// command), "read-only" or "invalid" (a value the camera refuses). Called by
// the simulator's server thread with the state lock held.
#pragma once

#include <string>

#include "tools/camsim/cameraState.h"

namespace kestrel {
namespace camsim {

struct SCgiAnswer {
    unsigned status = 200;  // 404 for a path that is not one of the camera's scripts
    bool ok = false;
    std::string key;        // the setting or command named by the request
    std::string value;      // the value when ok, the error word otherwise
};

// Runs one request against the camera's state. `path` is the request path
// ("/cgi-bin/get"), `query` the query exactly as received (percent-escapes
// are decoded here).
SCgiAnswer dispatchCgi(SCameraState& state, const std::string& path, const std::string& query);

// The answer as the camera writes it: "ok","VALUE", or "error","WORD", and a
// line end.
std::string cgiAnswerText(const SCgiAnswer& answer);

// The same answer as an XML document, for cameras configured to answer XML:
// <response><status>ok</status><key>KEY</key><value>VALUE</value></response>.
std::string cgiAnswerXml(const SCgiAnswer& answer);

} // namespace camsim
} // namespace kestrel
