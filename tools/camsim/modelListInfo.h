// What the simulator takes from the shipped model list file: the family,
// the factory credentials and the listed models with their device types,
// and from each model's capability profile (beside the list) the number of
// alarm inputs.
// Read with libxml2; the simulator shares no code with the handler's own
// reader, so the two read the file independently.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrel {
namespace camsim {

struct SListedModel {
    std::string name;        // as the camera reports it
    std::string type;        // "camera", "ptz", "encoder"
    std::string profile;     // capability profile file name
    std::string oemFullName; // as the list gives it, often with a trailing space
    int alarmInputs = 0;     // the profile's DryContactInputCount; 0 without one

    // The model number as a host's catalogue prints it: the OEM's full name
    // followed by the model's name ("Brisa BX-2120").
    std::string number() const { return oemFullName + name; }
    // Entries named with two leading hyphens are the list's fallbacks, not
    // cameras.
    bool isFallback() const { return name.compare(0, 2, "--") == 0; }
};

struct SModelListInfo {
    std::string family;    // name of the first family
    std::string user;      // DefaultAuth uid
    std::string password;  // DefaultAuth passwd
    std::vector<SListedModel> models;  // in document order

    const SListedModel* find(const std::string& name) const;
    // The camera model a person names: by its name ("BX-2120") or by the
    // model number the catalogue prints ("Brisa BX-2120"), in any case.
    // Fallback entries are no camera: null for them and for unknown names.
    const SListedModel* resolve(const std::string& typed) const;
    // The cameras' model numbers as the catalogue prints them, for a
    // message: "Brisa BX-2120, Brisa DP-3320Z, ...".
    std::string modelNumbers() const;
};

// Reads the model list at `path`; nothing when the file cannot be parsed or
// is not a model list, with the reason in `error`.
std::optional<SModelListInfo> readModelListInfo(const std::string& path, std::string& error);

} // namespace camsim
} // namespace kestrel
