#include "tools/nvrhost/deviceOptions.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "tools/nvrhost/hostError.h"

namespace kestrel {
namespace nvrhost {

namespace {

constexpr long kMaxPort = 65535;
const char* const kScheme = "http://";

// Strips spaces, tabs, CR and LF at both ends; text made only of whitespace gives an empty string.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Lowercases the characters of text but compares them with prefix as given, so prefix must be
// written in lower case.
bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// "PORT" as a number from 1 to 65535, in its plain decimal form.
std::string checkedPort(const std::string& port) {
    // At most five digits keeps strtol from overflowing and rejects signs, spaces and hex. Leading
    // zeros pass and are dropped on re-formatting, so "08080" becomes "8080". An empty port or
    // "00000" reads as 0 and is refused.
    const bool digits = !port.empty() && port.size() <= 5 &&
                        std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
    const long number = digits ? std::strtol(port.c_str(), nullptr, 10) : 0;
    if (number < 1 || number > kMaxPort)
        throw CUsageError("port '" + port + "' is not a number from 1 to 65535");
    return std::to_string(number);
}

// HOST[:PORT] with the host checked for what would break a request URL.
std::string hostAndPort(const std::string& text) {
    std::string host = text;
    std::string port;
    // For bracketed IPv6 the host keeps its brackets: "[::1]:8080" gives host "[::1]" and port
    // "8080", and "[::1]" alone has no port.
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos) throw CUsageError("'" + text + "' opens an IPv6 address with '[' but never closes it");
        host = text.substr(0, close + 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') throw CUsageError("unexpected '" + rest + "' after " + host);
        if (!rest.empty()) port = checkedPort(rest.substr(1));
    } else {
        // Two or more colons without brackets would be mixed up with a port, so they are refused.
        // "cam:" reaches checkedPort with an empty port and is refused there.
        const std::size_t colon = text.find(':');
        if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos)
            throw CUsageError("write an IPv6 address in brackets: [" + text + "]");
        if (colon != std::string::npos) {
            host = text.substr(0, colon);
            port = checkedPort(text.substr(colon + 1));
        }
    }
    if (host.empty() || host == "[]") throw CUsageError("'" + text + "' names no host");
    // These characters would end or change the host part of a request URL built from it.
    for (unsigned char c : host)
        if (std::isspace(c) || c == '/' || c == '?' || c == '#' || c == '%' || c == '&')
            throw CUsageError("'" + host + "' is not a host name or address");
    return port.empty() ? host : host + ":" + port;
}

std::string passwordFromFile(const std::string& path) {
    std::ifstream file(path);
    if (!file) throw CUsageError("cannot read the password file " + path + ": " + std::strerror(errno));
    std::string line;
    std::getline(file, line);
    // Drops the CR left by CRLF line ends. An empty file yields an empty password, which still
    // counts as given and so wins over the environment.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

} // namespace

std::string NormalizeDeviceAddress(const std::string& typed) {
    std::string text = trimmed(typed);
    if (text.empty()) throw CUsageError("no camera address given");
    const std::size_t scheme = text.find("://");
    if (scheme != std::string::npos) {
        if (!startsWithNoCase(text, kScheme))
            throw CUsageError("'" + text + "': cameras are reached over plain HTTP; give HOST[:PORT] or http://HOST:PORT/");
        text = text.substr(std::strlen(kScheme));
    }
    const std::size_t slash = text.find('/');
    if (slash != std::string::npos) {
        // Only slashes may follow the host: "cam:80//" becomes "cam:80", while "cam/x" is refused.
        if (text.find_first_not_of('/', slash) != std::string::npos)
            throw CUsageError("'" + typed + "' has a path: give the camera's address only, HOST[:PORT]");
        text.resize(slash);
    }
    if (text.find('@') != std::string::npos)
        throw CUsageError("give credentials with --user and --password or --password-file, not in the address");
    return hostAndPort(text);
}

void AddDeviceOptions(CLI::App& command, SDeviceOptions& options) {
    // CLI11 reads an empty returned string as success and any other as the validation message. The
    // transform rewrites the value in place, so options.address gets the normalized address.
    command
        .add_option("address", options.address, "the camera's address: HOST, HOST:PORT or http://HOST:PORT/")
        ->required()
        ->transform(CLI::Validator(
            [](std::string& text) {
                try {
                    text = NormalizeDeviceAddress(text);
                    return std::string();
                } catch (const CUsageError& e) {
                    return std::string(e.what());
                }
            },
            "ADDRESS"));
    AddCredentialOptions(command, options);
}

void AddCredentialOptions(CLI::App& command, SDeviceOptions& options) {
    command.add_option("--user", options.user, "user name (default: the handler's default)");
    CLI::Option* password = command.add_option(
        "--password", options.password,
        std::string("password (default: --password-file, then $") + kPasswordVariable + ", then the handler's)");
    // Giving both --password and --password-file is a CLI11 parse error, which ExitStatusOf turns
    // into the usage status.
    command.add_option("--password-file", options.passwordFile, "read the password from the first line of FILE")
        ->excludes(password);
    command.add_flag("--json", options.json, "print JSON instead of a table");
}

device_handler::CAuthentication DeviceCredentials(const SDeviceOptions& options,
                                                  const device_handler::IDeviceHandler& handler) {
    // The defaults are fetched even when both fields are given; each field falls back to them on
    // its own.
    const device_handler::CAuthentication defaults = handler.getDefaultAuthentication("");
    std::optional<std::string> password = options.password;
    // The file is read only when --password is absent, so an unreadable file is no error in that
    // case.
    if (!password && options.passwordFile) password = passwordFromFile(*options.passwordFile);
    if (!password) {
        if (const char* fromEnvironment = std::getenv(kPasswordVariable)) password = std::string(fromEnvironment);
    }
    return device_handler::CAuthentication(
        options.user ? device_handler::CString(*options.user) : defaults.getUsername(),
        password ? device_handler::CString(*password) : defaults.getPassword());
}

} // namespace nvrhost
} // namespace kestrel
