// How a simulated camera is started: where it listens, who it claims to be,
// which credentials and authentication scheme it demands and which streams
// it serves.
#pragma once

#include <optional>
#include <string>

#include "tools/camsim/modelListInfo.h"

namespace kestrel {
namespace camsim {

enum class EAuthScheme { None, Basic, Digest };

// "none", "basic", "digest"; nothing for any other text.
std::optional<EAuthScheme> parseAuthScheme(const std::string& text);

struct SSimulatorOptions {
    static constexpr const char* kDefaultHost = "127.0.0.1";
    static constexpr const char* kDefaultSerial = "BR00A1C0FFEE";
    static constexpr unsigned kRtspPort = 554;

    std::string host = kDefaultHost;  // numeric IPv4 or IPv6 address to bind
    unsigned port = 0;                // 0: the system picks one
    std::string model;                // model name the camera reports
    std::string serial = kDefaultSerial;
    std::string user;
    std::string password;
    EAuthScheme auth = EAuthScheme::Digest;
    bool hasPtz = false;              // answers the PTZ commands
    // RTSP streams on host:rtspPort. Off unless asked for: every camera
    // serving RTSP needs an address of its own (see nextLoopbackAddress).
    bool serveRtsp = false;
    unsigned rtspPort = kRtspPort;    // 0: the system picks one
    bool serveHttpStreams = true;     // Motion JPEG over HTTP at cgi-bin/mjpeg
};

// Sets which streams `options` serve from a comma-separated list of "rtsp"
// and "http", or "none"; false (and `options` unchanged) for any other
// word or an empty list.
bool parseStreamList(const std::string& text, SSimulatorOptions& options);

// Fills what `options` leaves empty from the model list: the model (the
// first one listed), the user and password (the list's default
// credentials); and sets `hasPtz` for models of type "ptz" or "encoder".
void applyModelList(const SModelListInfo& list, SSimulatorOptions& options);

} // namespace camsim
} // namespace kestrel
