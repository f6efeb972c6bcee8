/*
 * Keeps up to 50 PTZ presets in a config database, each slot held under three keys: a used flag, a
 * name and a coded position. Each operation opens its own database proxy from the factory. It
 * answers at once through answerNow on failure, or when no device is needed; otherwise it hands
 * the callback on to the PTZ controller. Adding a preset takes the first free slot, blanks its
 * name and position, then runs SetPreset on it. SetPreset asks the controller for its coded
 * position, and finishSetPreset stores that position in a fresh proxy once the controller answers.
 */
#include "handlerkit/dhiPresetStore.h"

namespace kestrel {
namespace handler_impl {

using device_handler::Call;

namespace {

// Slots are numbered 0 to 49, and findFreeSlot and GetPresetList scan them in that order.
constexpr int kPresetCount = 50;
constexpr char kUsed = 1;
constexpr char kFree = 0;

using ProxyPtr = std::unique_ptr<IConfigDbProxy>;

CError noDatabase() { return CError(7, 0, "Can't get configdb"); }
CError noSuchPreset(int code) { return CError(code, 3, "No such preset"); }
CError noPosition() { return CError(8, 0, "Unable to read preset position"); }

// Calls cb before returning, so every early answer has completed by the time the caller gets the
// noncancelable op.
CAsyncOp answerNow(const CCallback& cb, const CError& result) {
    Call(cb, result);
    return CAsyncOp::Noncancelable();
}

// A slot's flag: whether its key exists and, when it does, its value. A
// failing read is returned.
struct SFlag {
    bool present = false;
    char value = kFree;
    // A missing key counts as free, and so does a stored byte equal to kFree; any other byte
    // counts as used, not only kUsed.
    bool used() const { return present && value != kFree; }
};

CError readFlag(IConfigDbProxy& db, int index, SFlag& flag) {
    const CString key(getPresetValidKey(index));
    flag = SFlag();
    // A missing flag is a success with present left false, not an error.
    if (!db.hasKey(key))
        return CError::Success();
    flag.present = true;
    return db.getScalar<char>(key, flag.value);
}

// The first free slot, or -1 when all are used.
CError findFreeSlot(IConfigDbProxy& db, int& slot) {
    slot = -1;
    for (int n = 0; n < kPresetCount; ++n) {
        SFlag flag;
        if (CError read = readFlag(db, n, flag))
            return read;
        // Example: slots 0 and 1 used and slot 2's flag missing gives slot 2.
        if (!flag.used()) {
            slot = n;
            return CError::Success();
        }
    }
    // With all 50 used this is still a success with slot -1, which AddPreset turns into "No
    // available slots".
    return CError::Success();
}

// Marks a slot used with an empty name and an empty position: a slot used
// before must not keep the position of the preset it held while the new one
// is being read.
CError takeSlot(IConfigDbProxy& db, int slot) {
    // The flag is written first, and each later write runs only if the one before it succeeded.
    if (CError e = db.setScalar<char>(CString(getPresetValidKey(slot)), kUsed))
        return e;
    if (CError e = db.setString(CString(getPresetNameKey(slot)), CString()))
        return e;
    return db.setString(CString(getPresetPosKey(slot)), CString());
}

// A used slot's flag, or "No such preset" with the code the caller gives for
// a missing flag and for a free one.
CError requireUsed(IConfigDbProxy& db, int index, int missingCode, int freeCode) {
    SFlag flag;
    if (CError read = readFlag(db, index, flag))
        return read;
    // SelectPreset passes (15, 7), so a missing flag gives code 15 and a free one code 7;
    // SetPreset swaps the two codes and the name calls use 7 for both.
    if (!flag.present)
        return noSuchPreset(missingCode);
    if (!flag.used())
        return noSuchPreset(freeCode);
    return CError::Success();
}

} // namespace

int GetNumPresets() { return kPresetCount; }

std::string getPresetValidKey(int index) { return "preset_valid_" + std::to_string(index); }
std::string getPresetNameKey(int index) { return "preset_name_" + std::to_string(index); }
std::string getPresetPosKey(int index) { return "preset_pos_" + std::to_string(index); }

CAsyncOp ClearPreset(const ConfigDbFactory& factory, int index, const CCallback& cb) {
    const ProxyPtr db(factory());
    if (!db)
        return answerNow(cb, noDatabase());
    const CString key(getPresetValidKey(index));
    // A missing flag already reads as free, so clearing it succeeds without a write; clearing
    // resets only the flag, and the name and position stay until takeSlot blanks them.
    if (!db->hasKey(key))
        return answerNow(cb, CError::Success());
    return answerNow(cb, db->setScalar<char>(key, kFree));
}

CAsyncOp SelectPreset(const ConfigDbFactory& factory, IPtzController* ptz, int index, const CCallback& cb) {
    CString position;
    {
        const ProxyPtr db(factory());
        if (!db)
            return answerNow(cb, noDatabase());
        if (CError refused = requireUsed(*db, index, 15, 7))
            return answerNow(cb, refused);
        const CString key(getPresetPosKey(index));
        if (!db->hasKey(key))
            return answerNow(cb, noPosition());
        if (CError read = db->getString(key, position))
            return answerNow(cb, read);
    }
    // A slot taken whose position was never stored holds the empty text.
    if (position.str().empty())
        return answerNow(cb, noPosition());
    // The controller's answer is the caller's: cb goes straight to moveToCodedPosition.
    return ptz->moveToCodedPosition(position, cb);
}

CAsyncOp SetPreset(const ConfigDbFactory& factory, IPtzController* ptz, int index, const CCallback& cb) {
    {
        const ProxyPtr db(factory());
        if (!db)
            return answerNow(cb, noDatabase());
        if (CError refused = requireUsed(*db, index, 7, 15))
            return answerNow(cb, refused);
    }
    // The controller writes the position into the shared text, which the
    // completion owns until it has run.
    auto position = std::make_shared<CString>();
    // The lambda copies factory, index and cb and shares position, so the completion can still run
    // after SetPreset has returned.
    const CCallback finish([factory, index, cb, position](const CError& result) {
        finishSetPreset(factory, index, cb, position, result);
    });
    return ptz->getCodedPosition(*position, finish);
}

void finishSetPreset(const ConfigDbFactory& factory, int index, const CCallback& cb,
                     const std::shared_ptr<CString>& position, const CError& result) {
    // A failed position read is passed on and nothing is written, so the slot keeps the position
    // it had, which is the empty text for a slot AddPreset just took.
    if (result)
        return Call(cb, result);
    const ProxyPtr db(factory());
    if (!db)
        return Call(cb, noDatabase());
    Call(cb, db->setString(CString(getPresetPosKey(index)), *position));
}

CAsyncOp AddPreset(const ConfigDbFactory& factory, IPtzController* ptz, int& index, const CCallback& cb) {
    int slot = -1;
    {
        const ProxyPtr db(factory());
        if (!db)
            return answerNow(cb, noDatabase());
        if (CError read = findFreeSlot(*db, slot))
            return answerNow(cb, read);
        if (slot < 0)
            return answerNow(cb, CError(17, 3, "No available slots"));
        if (CError taken = takeSlot(*db, slot))
            return answerNow(cb, taken);
    }
    // index is set before the position is read, so the caller learns the slot even when SetPreset
    // later fails, and the slot then stays marked used.
    index = slot;
    return SetPreset(factory, ptz, slot, cb);
}

CError SetPresetName(const ConfigDbFactory& factory, int index, const std::string& name) {
    const ProxyPtr db(factory());
    if (!db)
        return noDatabase();
    if (CError refused = requireUsed(*db, index, 7, 7))
        return refused;
    return db->setString(CString(getPresetNameKey(index)), CString(name));
}

CError GetPresetName(const ConfigDbFactory& factory, int index, std::string& name) {
    const ProxyPtr db(factory());
    if (!db)
        return noDatabase();
    if (CError refused = requireUsed(*db, index, 7, 7))
        return refused;
    const CString key(getPresetNameKey(index));
    // A used flag without a name key is refused, even though takeSlot always writes an empty name.
    if (!db->hasKey(key))
        return CError(7, 3, "Unable to read preset name");
    CString value;
    if (CError read = db->getString(key, value))
        return read;
    name = value.str();
    return CError::Success();
}

CError GetPresetList(const ConfigDbFactory& factory, std::vector<int>& slots) {
    const ProxyPtr db(factory());
    if (!db)
        return noDatabase();
    for (int n = 0; n < kPresetCount; ++n) {
        SFlag flag;
        if (CError read = readFlag(*db, n, flag))
            return read;
        // Used slots are appended to whatever slots already holds, in ascending order.
        if (flag.used())
            slots.push_back(n);
    }
    return CError::Success();
}

} // namespace handler_impl
} // namespace kestrel
