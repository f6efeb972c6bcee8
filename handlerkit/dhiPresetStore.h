// PTZ presets kept by the host instead of the camera: a preset is a slot
// number with a "used" flag, a name and the coded position text the PTZ
// controller reports (getCodedPosition). Storing a preset reads the current
// coded position and saves it; selecting one hands the saved text to the
// controller's moveToCodedPosition. A handler's PTZ controller can build its
// preset operations on these for a camera without presets of its own, or a
// host that keeps presets across camera replacements.
//
// The database comes from a factory the caller gives: every helper opens one
// proxy at its start and deletes it before it returns (AddPreset before it
// goes on with SetPreset, which opens its own). Keys, n the slot in decimal:
//   "preset_valid_n"  one-byte scalar, 0 free, any other value used
//   "preset_name_n"   string, the user's name ("" when the slot is taken)
//   "preset_pos_n"    string, the coded position; "" until one is stored
// A slot without a flag key is free. Clearing writes 0 to the flag alone.
//
// The helpers keep no state and take no lock. Two AddPreset calls at once
// on one database may take the same slot: callers serialise their preset
// operations (a PTZ controller runs them on its worker). SetPreset's
// completion runs on whatever thread the PTZ controller reports on.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hostapi/handlerapi.h"

namespace kestrel {
namespace handler_impl {

using device_handler::CAsyncOp;
using device_handler::CCallback;
using device_handler::CError;
using device_handler::CString;
using device_handler::IConfigDbProxy;
using device_handler::IPtzController;

// A new proxy of the database the presets live in, or null when it cannot
// be opened. The helper that asked deletes it.
using ConfigDbFactory = std::function<IConfigDbProxy*()>;

// Slots 0 to GetNumPresets() - 1.
int GetNumPresets();

std::string getPresetValidKey(int index);
std::string getPresetNameKey(int index);
std::string getPresetPosKey(int index);

// The asynchronous helpers report once through cb (on this thread when they
// answer before returning, with a non-cancelable handle) or hand cb to the
// PTZ controller and return its handle.

// Frees a slot (success also for a slot never used).
CAsyncOp ClearPreset(const ConfigDbFactory& factory, int index, const CCallback& cb);
// Moves the camera to a stored preset.
CAsyncOp SelectPreset(const ConfigDbFactory& factory, IPtzController* ptz, int index, const CCallback& cb);
// Stores the camera's current position in a used slot.
CAsyncOp SetPreset(const ConfigDbFactory& factory, IPtzController* ptz, int index, const CCallback& cb);
// Takes the first free slot (its number in `index` before the position is
// read) and stores the current position in it. A slot used before gets an
// empty position first, so a failed read never leaves it with the position
// of the preset it held.
CAsyncOp AddPreset(const ConfigDbFactory& factory, IPtzController* ptz, int& index, const CCallback& cb);
// The completion SetPreset hands to getCodedPosition: saves `position`
// under the slot unless `result` failed.
void finishSetPreset(const ConfigDbFactory& factory, int index, const CCallback& cb,
                     const std::shared_ptr<CString>& position, const CError& result);

// Renames, reads the name of, and lists the used slots (appended to
// `slots`, which is not cleared first).
CError SetPresetName(const ConfigDbFactory& factory, int index, const std::string& name);
CError GetPresetName(const ConfigDbFactory& factory, int index, std::string& name);
CError GetPresetList(const ConfigDbFactory& factory, std::vector<int>& slots);

} // namespace handler_impl
} // namespace kestrel
