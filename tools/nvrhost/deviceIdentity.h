// What the handler says of the device at an address, as a host asks before
// it adds a camera: which device answers (queryDevice) and whether the
// credentials are accepted (testAuthentication). `nvrhost identify` prints
// it; the web server answers it as JSON.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "hostapi/handlerapi.h"
#include "tools/nvrhost/deviceOptions.h"

namespace kestrel {
namespace nvrhost {

using device_handler::CError;

// Each camera request may take the handler's 4-second CGI time-out, and the
// device query asks one family after another.
constexpr std::chrono::seconds kIdentifyTimeout{60};

// Return codes of the handler's answers that tell the cause.
constexpr int kCodeUnreachable = 7;
constexpr int kCodeCredentialsRefused = 10;

struct SIdentity {
    std::string family;
    std::string serial;
    std::string model;  // empty when the controller could not read it
};

struct SIdentifyOutcome {
    CError query;
    std::optional<SIdentity> identity;
    CError auth;

    bool refused() const {
        return query.getCode() == kCodeCredentialsRefused || auth.getCode() == kCodeCredentialsRefused;
    }
    bool unreachable() const { return !identity && auth.getCode() == kCodeUnreachable; }
    bool identified() const { return query.isSuccess() && identity && auth.isSuccess(); }
    // One word for what happened, in the JSON answer.
    const char* summary() const {
        if (identified()) return "identified";
        if (refused()) return "credentials refused";
        if (unreachable()) return "unreachable";
        if (identity) return "credentials failed";
        return "no supported device";
    }
};

// Asks the handler; each answer is waited for up to kIdentifyTimeout.
SIdentifyOutcome IdentifyDevice(device_handler::IDeviceHandler& handler, const SDeviceOptions& options);

// {"outcome", "query": {"code", "origin", "text", "family", "serial",
// "model"}, "auth": {"code", "origin", "text"}}
nlohmann::ordered_json IdentifyJson(const SIdentifyOutcome& outcome);

} // namespace nvrhost
} // namespace kestrel
