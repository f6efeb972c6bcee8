// Preset and pattern slot records in the host's configuration database.
//
// The camera stores positions and patterns by slot number; which slots are
// in use and their user names live in the input database of the camera
// input (input class 0). Per slot n:
//   "preset_valid_n"  / "pattern_valid_n"  one-byte state: 0 free, 1 added
//                                          (preset reserved, or pattern
//                                          recorded), 2 set (preset confirmed)
//   "preset_name_n"   / "pattern_name_n"   the user's name ("" when taken)
// A missing state key counts as free. `kind` 0 selects presets, any other
// value patterns.
//
// Every operation opens its own proxy through the device context and
// releases it before returning; none keeps state or takes a lock, so callers
// on different worker threads are not serialised against each other.
#pragma once

#include <string>
#include <vector>

#include "hostapi/hostInterfaces.h"

namespace kestrel {
namespace orvo_utility {

class COrvoCommon {
public:
    using CError = device_handler::CError;
    using IDeviceContext = device_handler::IDeviceContext;

    static constexpr int kKindPreset = 0;
    static constexpr int kKindPattern = 1;

    // Takes the first free preset slot below `count`, marks it added with an
    // empty name and stores its number in `index`.
    static CError DBAddPreset(IDeviceContext* context, int input, int count, int& index);
    // Marks an added (or already set) preset slot as set.
    static CError DBSetPreset(IDeviceContext* context, int input, int count, int index);
    // Succeeds only for a preset slot that is set.
    static CError DBValidatePTZPreset(IDeviceContext* context, int index, int input);
    // Marks a pattern slot recorded and empties its name, whatever its state.
    static CError DBAddPattern(IDeviceContext* context, int input, int count, int index);
    // Frees a slot; its name is kept.
    static CError DBClearPTZPreDefine(IDeviceContext* context, int kind, int index, int input);
    // Appends, in ascending order, the numbers of used slots below `count`.
    static CError DBGetPTZPreDefineList(IDeviceContext* context, int kind, int input, int count,
                                        std::vector<int>& slots);
    // Reads a used slot's name; `name` is untouched on failure.
    static CError DBGetPTZPreDefineName(IDeviceContext* context, int kind, int index, int input, std::string& name);
    // Writes a used slot's name.
    static CError DBSetPTZPreDefineName(IDeviceContext* context, int kind, int index, int input,
                                        const std::string& name);
    // Whether a slot is in use; false also when the database cannot be read.
    static bool isDBPTZPreDefineValid(IDeviceContext* context, int kind, int input, int index);
};

} // namespace orvo_utility
} // namespace kestrel
