// What the simulator takes from the shipped model list file: the family,
// the factory credentials and the listed models with their device types.
// Read with libxml2; the simulator shares no code with the handler's own
// reader, so the two read the file independently.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrel {
namespace camsim {

struct SListedModel {
    std::string name;     // as the camera reports it
    std::string type;     // "camera", "ptz", "encoder"
    std::string profile;  // capability profile file name
};

struct SModelListInfo {
    std::string family;    // name of the first family
    std::string user;      // DefaultAuth uid
    std::string password;  // DefaultAuth passwd
    std::vector<SListedModel> models;  // in document order

    const SListedModel* find(const std::string& name) const;
};

// Reads the model list at `path`; nothing when the file cannot be parsed or
// is not a model list, with the reason in `error`.
std::optional<SModelListInfo> readModelListInfo(const std::string& path, std::string& error);

} // namespace camsim
} // namespace kestrel
