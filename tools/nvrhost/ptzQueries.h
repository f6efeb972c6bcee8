// What a host reads of a PTZ head, shared by `nvrhost ptz` and the web API:
// its features (the moves of each axis, presets, patterns) and the presets
// the records hold with their names.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>

#include "hostapi/handlerapi.h"
#include "tools/nvrhost/commandGetSetCommon.h"

namespace kestrel {
namespace nvrhost {

// {"axes": {"pan": ["continuous", ...], "tilt": [...], "zoom": [...]},
// "presets": bool, "patterns": bool}; each query waits up to `bound`.
device_handler::CError ReadPtzFeatures(device_handler::IPtzController& ptz, std::chrono::milliseconds bound,
                                       nlohmann::ordered_json& features);
// [{"preset": N, "name": "..."}], read through the device controller's
// properties (PtzPresetList, then PtzPresetName of each).
device_handler::CError ReadPtzPresets(CDeviceSession& session, int camera, nlohmann::ordered_json& presets);

} // namespace nvrhost
} // namespace kestrel
