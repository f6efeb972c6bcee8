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
    // What a camera of a model the list does not name reports, so that a
    // handler serves it with its generic profile.
    static constexpr const char* kGenericModel = "Generic";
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
    // Alarm (dry-contact) inputs, numbered from 1; applyModelList takes the
    // count from the model's capability profile.
    int alarmInputs = 1;
    // The event CGI serves its held-open form ("mode=push"); without it,
    // it answers every request plainly, as an older camera does.
    bool pushAlarmEvents = true;
};

// Sets which streams `options` serve from a comma-separated list of "rtsp"
// and "http", or "none"; false (and `options` unchanged) for any other
// word or an empty list.
bool parseStreamList(const std::string& text, SSimulatorOptions& options);

// Fills what `options` leaves empty from the model list: the model (the
// first one listed), the user and password (the list's default
// credentials); sets `hasPtz` for models of type "ptz" or "encoder" and
// `alarmInputs` from the model's profile (0 for a model the list does not
// name).
void applyModelList(const SModelListInfo& list, SSimulatorOptions& options);

// Sets options.model to the camera model a person names on the command line
// (see SModelListInfo::resolve), or to kGenericModel when the name asks for
// the list's generic entry ("generic", "--Generic", "Brisa --Generic").
// Returns why a name is refused (listing the known models); empty when it
// was taken.
std::string chooseModel(const SModelListInfo& list, const std::string& typed, SSimulatorOptions& options);

} // namespace camsim
} // namespace kestrel
