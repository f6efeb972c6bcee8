// The image, lens and identity settings of a simulated camera, keyed by the
// family's CGI setting names ("image.color.brightness",
// "system.configuration.camera_type", ...). Values are kept as the camera
// answers them; a write is checked the way the camera checks it. Not
// thread-safe: the simulator holds its state lock around every call.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "tools/camsim/cgiValues.h"

namespace kestrel {
namespace camsim {

class CCameraSettings {
public:
    // The camera reports `model` and `serial` as its identity.
    CCameraSettings(const std::string& model, const std::string& serial);

    // The current value of a setting the camera reads, or nothing for a name
    // it does not know.
    std::optional<std::string> get(const std::string& key) const;

    // Writes a setting: Unknown for a name it does not know, ReadOnly for the
    // identity it reports, Invalid for a value out of range or not one of the
    // setting's words (the setting is then unchanged).
    ESetResult set(const std::string& key, const std::string& value);

    // Whether the video standard ("system.configuration.camera_type") is PAL.
    bool isPal() const;

private:
    std::map<std::string, std::string> m_values;
};

} // namespace camsim
} // namespace kestrel
