// What the host tool throws when it cannot go on (the plug-in does not load,
// refuses the interface version, a device cannot be reached); the command
// runner prints the message and exits with a failure status.
#pragma once

#include <stdexcept>
#include <string>

namespace kestrel {
namespace nvrhost {

class CHostError : public std::runtime_error {
public:
    explicit CHostError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace nvrhost
} // namespace kestrel
