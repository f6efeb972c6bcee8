/*
 * Reads a PTZ head's capabilities and its stored presets into JSON. Features come from the PTZ
 * controller's asynchronous queries, each waited on through RunAsync up to the caller's bound.
 * Presets come from two batched property reads on the device session: first the list, then one
 * name for each listed preset. Both functions return the first error they meet and write nothing
 * more after it.
 */
#include "tools/nvrhost/ptzQueries.h"

#include <memory>

#include "tools/nvrhost/callbackWaiter.h"

namespace kestrel {
namespace nvrhost {

using device_handler::CCallback;
using device_handler::CError;
using device_handler::PtzAxis;
using device_handler::PtzMovement;
using Json = nlohmann::ordered_json;

namespace {

// Pairs a movement bit with its JSON name; the table's order sets the order of names in each axis
// list.
struct SKind {
    int bit;
    const char* name;
};
const SKind kKinds[] = {{device_handler::PtzMovement_Absolute, "absolute"},
                        {device_handler::PtzMovement_AbsoluteCoded, "coded"},
                        {device_handler::PtzMovement_Relative, "relative"},
                        {device_handler::PtzMovement_Continuous, "continuous"},
                        {device_handler::PtzMovement_Flip, "flip"}};
const char* const kAxes[] = {"pan", "tilt", "zoom"};

} // namespace

CError ReadPtzFeatures(device_handler::IPtzController& ptz, std::chrono::milliseconds bound, Json& features) {
    Json axes = Json::object();
    // Axes 0, 1 and 2 are cast to PtzAxis and named by kAxes at the same index. Example: a mask
    // with the relative and continuous bits gives ["relative", "continuous"].
    for (int axis = 0; axis < 3; ++axis) {
        auto movements = std::make_shared<PtzMovement>(device_handler::PtzMovement_None);
        if (CError e = RunAsync(bound, movements, [&](const CCallback& cb) {
                return ptz.queryAxisMovement(static_cast<PtzAxis>(axis), *movements, cb);
            }))
            return e;
        Json kinds = Json::array();
        for (const SKind& kind : kKinds)
            if (*movements & kind.bit)
                kinds.push_back(kind.name);
        axes[kAxes[axis]] = kinds;
    }
    // Assigned only after all three axes are read, so an axis failure leaves `features` untouched.
    // A failure below leaves it with the axes and any features read before it.
    features = Json{{"axes", axes}};
    for (const auto& feature : {std::make_pair(device_handler::PtzFeature_Presets, "presets"),
                                std::make_pair(device_handler::PtzFeature_Patterns, "patterns")}) {
        auto supported = std::make_shared<bool>(false);
        if (CError e = RunAsync(bound, supported,
                                [&](const CCallback& cb) { return ptz.queryFeature(feature.first, *supported, cb); }))
            return e;
        features[feature.second] = *supported;
    }
    return CError::Success();
}

CError ReadPtzPresets(CDeviceSession& session, int camera, Json& presets) {
    const std::string input = std::to_string(camera);
    std::vector<SPropertyRow> listed;
    if (CError e = session.read({SPropertyArg{"PtzPresetList", {{"camera", input}}, {}}}, listed))
        return e;
    // One argument was sent, so one row is expected; a missing row or a row error becomes the
    // call's error.
    if (listed.empty() || listed[0].response.hasError())
        return listed.empty() ? CError(2, 1, "no answer") : listed[0].response.getError();
    std::vector<SPropertyArg> names;
    for (const auto& preset : listed[0].response.getProperty().getValues())
        names.push_back(SPropertyArg{"PtzPresetName", {{"camera", input}, {"preset", preset.str()}}, {}});
    std::vector<SPropertyRow> named;
    // An empty list skips the second read and yields an empty array.
    if (!names.empty())
        if (CError e = session.read(names, named))
            return e;
    presets = Json::array();
    for (const SPropertyRow& row : named) {
        const auto& values = row.response.getProperty().getValues();
        // The preset number is parsed back from the argument's second parameter, which holds the
        // listed value. A failed name read still lists the preset, with an empty name.
        presets.push_back(Json{{"preset", std::stoi(row.arg.params[1].second)},
                               {"name", row.response.hasError() || values.empty() ? "" : values[0].str()}});
    }
    return CError::Success();
}

} // namespace nvrhost
} // namespace kestrel
