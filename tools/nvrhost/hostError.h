// What the host tool throws when a command cannot go on. The command runner
// prints the message and ends with the matching exit status.
#pragma once

#include <stdexcept>
#include <string>

namespace kestrel {
namespace nvrhost {

// The plug-in, its data folder or the configuration database is unusable
// (the plug-in does not load or refuses the interface version, the model list
// is missing, the database cannot be opened): "nvrhost: <message>", exit
// status kExitHostError.
class CHostError : public std::runtime_error {
public:
    explicit CHostError(const std::string& message) : std::runtime_error(message) {}
};

// The command line asks for something that does not exist (an unknown
// property or parameter, an address that is no address):
// "nvrhost COMMAND: <message>", exit status kExitUsage.
class CUsageError : public std::runtime_error {
public:
    explicit CUsageError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace nvrhost
} // namespace kestrel
