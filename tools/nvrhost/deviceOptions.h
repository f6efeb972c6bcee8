// What every command that talks to one camera takes on its command line: the
// camera's address as people type it, the credentials, and --json.
//
// Address forms: "HOST", "HOST:PORT", "[IPV6]:PORT" and the URL the camera
// simulator prints ("http://127.0.0.1:8080/"); the handler is given
// "HOST[:PORT]". Credentials: --user, and the password from --password,
// --password-file FILE (its first line) or the environment variable
// NVRHOST_PASSWORD, in that order; what is not given is the handler's
// default. A password in a file or the environment stays out of `ps`.
#pragma once

#include <optional>
#include <string>

#include "hostapi/handlerapi.h"

namespace CLI {
class App;
}

namespace kestrel {
namespace nvrhost {

// The environment variable holding the password when no option gives one.
constexpr const char* kPasswordVariable = "NVRHOST_PASSWORD";

struct SDeviceOptions {
    std::string address;  // HOST[:PORT], once parsed
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> passwordFile;
    bool json = false;
};

// Adds ADDRESS, --user, --password, --password-file and --json to a command.
// An address that is none is a usage error of the parse.
void AddDeviceOptions(CLI::App& command, SDeviceOptions& options);
// The same without ADDRESS, for a command that takes addresses its own way.
void AddCredentialOptions(CLI::App& command, SDeviceOptions& options);

// "HOST[:PORT]" of an address as typed; throws CUsageError for an empty
// address, a scheme other than http, credentials or a path in it, or a port
// outside 1 to 65535.
std::string NormalizeDeviceAddress(const std::string& text);

// The credentials to use: what the options and the environment give,
// completed with the handler's defaults. Throws CUsageError when the
// password file cannot be read.
device_handler::CAuthentication DeviceCredentials(const SDeviceOptions& options,
                                                  const device_handler::IDeviceHandler& handler);

} // namespace nvrhost
} // namespace kestrel
