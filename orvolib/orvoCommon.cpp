/*
 * Keeps preset and pattern slot bookkeeping in a camera input's configuration records. Each slot
 * has a state key holding free, added or set, and a name key. Every operation opens the input's
 * records through the device context, works on them and releases them; a missing state key reads
 * as free. Presets go from free to added (DBAddPreset picks the lowest free slot) to set
 * (DBSetPreset), and only set presets pass DBValidatePTZPreset. Clearing returns a slot to free
 * but leaves its name key as it is.
 */
#include "orvolib/orvoCommon.h"

#include <memory>

namespace kestrel {
namespace orvo_utility {

using device_handler::CError;
using device_handler::CString;
using device_handler::IConfigDbProxy;
using device_handler::IDeviceContext;
using device_handler::InputClass_Video;

namespace {

constexpr int kRcFailed = 7;
constexpr int kRcNoSlots = 17;
constexpr int kOriginUnknown = 0;
constexpr int kOriginHandler = 3;

// Any non-zero state counts as in use for listing, names and isDBPTZPreDefineValid; only kStateSet
// passes preset validation.
constexpr char kStateFree = 0;
constexpr char kStateAdded = 1;
constexpr char kStateSet = 2;

const char* const kNoProxyText = "cannot access configuration DB proxy.";

// Key prefixes and messages of one kind of slot.
struct SSlotKind {
    const char* stateKey;
    const char* nameKey;
    const char* noSuchSlot;
    const char* nameUnreadable;
};

// Keys are the prefix followed by the slot number in decimal; slot 3 gives "preset_valid_3".
constexpr SSlotKind kPresetKind{"preset_valid_", "preset_name_", "No such preset", "Unable to read preset name"};
constexpr SSlotKind kPatternKind{"pattern_valid_", "pattern_name_", "No such pattern", "Unable to read pattern name"};

// Any kind other than kKindPreset is treated as a pattern.
const SSlotKind& slotKind(int kind) { return kind == COrvoCommon::kKindPreset ? kPresetKind : kPatternKind; }

CString slotKey(const char* prefix, int slot) { return CString(prefix + std::to_string(slot)); }

CError handlerError(int code, const char* text) { return CError(code, kOriginHandler, text); }

using ProxyPtr = std::unique_ptr<IConfigDbProxy>;

// The records of the camera input `input`; null when the host cannot open them.
ProxyPtr openRecords(IDeviceContext* context, int input) {
    // A null context gives a null proxy; the unique_ptr owns whatever the host returns.
    return ProxyPtr(context ? context->createInputDbProxy(InputClass_Video, input) : nullptr);
}

CError noProxy() { return CError(kRcFailed, kOriginUnknown, kNoProxyText); }

// Reads a slot state; a missing key reads as free.
CError readStateOrFree(IConfigDbProxy& db, const CString& key, char& state) {
    // The state is set to free before the key test, so a missing key returns success with free.
    state = kStateFree;
    if (!db.hasKey(key))
        return CError::Success();
    return db.getScalar<char>(key, state);
}

// Marks `slot` with `state` and empties its name.
CError takeSlot(IConfigDbProxy& db, const SSlotKind& kind, int slot, char state) {
    // The state is written first, so a failing name write returns its error with the slot already
    // marked.
    if (CError err = db.setScalar<char>(slotKey(kind.stateKey, slot), state))
        return err;
    return db.setString(slotKey(kind.nameKey, slot), CString());
}

// Fails with the kind's "No such ..." unless the slot is in use.
CError requireUsed(IConfigDbProxy& db, const SSlotKind& kind, int slot) {
    char state = kStateFree;
    if (CError err = readStateOrFree(db, slotKey(kind.stateKey, slot), state))
        return err;
    if (state == kStateFree)
        return handlerError(kRcFailed, kind.noSuchSlot);
    return CError::Success();
}

// Opens the records of `input` and runs `body` on them; without a database
// the result is `unreachable`. The proxy is released before returning.
template <class Body>
CError withRecords(IDeviceContext* context, int input, Body body, const CError& unreachable = noProxy()) {
    // Without records the default result is noProxy, a code 7 with origin 0; preset validation
    // passes a handler-origin variant instead.
    ProxyPtr db = openRecords(context, input);
    if (!db)
        return unreachable;
    return body(*db);
}

// Refuses a slot number at or above the slot count.
bool beyondSlots(int index, int count) { return index >= count; }

// A preset that cannot be set or recalled: never written, cleared, or added
// without the camera's confirmation.
CError presetNotSet(int index) {
    return CError(kRcFailed, kOriginHandler, "preset " + std::to_string(index) + " is not set");
}

} // namespace

// Takes the lowest free slot. For example, states set, added, free with count 3 give index 2,
// marked added with an empty name. index is untouched on failure, and count 0 reports "No
// available slots".
CError COrvoCommon::DBAddPreset(IDeviceContext* context, int input, int count, int& index) {
    return withRecords(context, input, [&](IConfigDbProxy& db) {
        for (int slot = 0; slot < count; ++slot) {
            char state = kStateFree;
            if (CError err = readStateOrFree(db, slotKey(kPresetKind.stateKey, slot), state))
                return err;
            if (state != kStateFree)
                continue;
            if (CError err = takeSlot(db, kPresetKind, slot, kStateAdded))
                return err;
            index = slot;
            return CError::Success();
        }
        return handlerError(kRcNoSlots, "No available slots");
    });
}

// Only a slot already in use moves to set. Setting a slot that is already set writes the same
// state again and succeeds.
CError COrvoCommon::DBSetPreset(IDeviceContext* context, int input, int count, int index) {
    return withRecords(context, input, [&](IConfigDbProxy& db) {
        if (beyondSlots(index, count))
            return handlerError(kRcNoSlots, "No available slots");
        const CString key = slotKey(kPresetKind.stateKey, index);
        char state = kStateFree;
        if (CError err = readStateOrFree(db, key, state))
            return err;
        if (state == kStateFree)
            return presetNotSet(index);
        return db.setScalar<char>(key, kStateSet);
    });
}

// Only set passes; a preset that is only added fails with "preset N is not set".
CError COrvoCommon::DBValidatePTZPreset(IDeviceContext* context, int index, int input) {
    auto validate = [&](IConfigDbProxy& db) {
        char state = kStateFree;
        if (CError err = readStateOrFree(db, slotKey(kPresetKind.stateKey, index), state))
            return err;
        if (state != kStateSet)
            return presetNotSet(index);
        return CError::Success();
    };
    return withRecords(context, input, validate, handlerError(kRcFailed, kNoProxyText));
}

// The index is taken whatever its current state, so a used pattern slot goes back to added with
// its name emptied.
CError COrvoCommon::DBAddPattern(IDeviceContext* context, int input, int count, int index) {
    return withRecords(context, input, [&](IConfigDbProxy& db) {
        if (beyondSlots(index, count))
            return handlerError(kRcNoSlots, "No available slots");
        return takeSlot(db, kPatternKind, index, kStateAdded);
    });
}

// A missing key and a free slot fail with different messages. The index is not checked against any
// slot count.
CError COrvoCommon::DBClearPTZPreDefine(IDeviceContext* context, int kind, int index, int input) {
    return withRecords(context, input, [&](IConfigDbProxy& db) {
        const CString key = slotKey(slotKind(kind).stateKey, index);
        if (!db.hasKey(key))
            return handlerError(kRcFailed, "Index not present for deletion");
        char state = kStateFree;
        if (CError err = db.getScalar<char>(key, state))
            return err;
        if (state == kStateFree)
            return handlerError(kRcFailed, "Index has already been deleted");
        return db.setScalar<char>(key, kStateFree);
    });
}

// Used slot numbers are appended in ascending order; slots is not emptied first.
CError COrvoCommon::DBGetPTZPreDefineList(IDeviceContext* context, int kind, int input, int count,
                                          std::vector<int>& slots) {
    return withRecords(context, input, [&](IConfigDbProxy& db) {
        for (int slot = 0; slot < count; ++slot) {
            char state = kStateFree;
            if (CError err = readStateOrFree(db, slotKey(slotKind(kind).stateKey, slot), state))
                return err;
            if (state != kStateFree)
                slots.push_back(slot);
        }
        return CError::Success();
    });
}

// A free slot fails with the kind's "No such ..." message. A used slot with no name key fails with
// the "Unable to read ..." message.
CError COrvoCommon::DBGetPTZPreDefineName(IDeviceContext* context, int kind, int index, int input,
                                          std::string& name) {
    return withRecords(context, input, [&](IConfigDbProxy& db) {
        const SSlotKind& k = slotKind(kind);
        if (CError err = requireUsed(db, k, index))
            return err;
        const CString key = slotKey(k.nameKey, index);
        if (!db.hasKey(key))
            return handlerError(kRcFailed, k.nameUnreadable);
        CString value;
        if (CError err = db.getString(key, value))
            return err;
        name = value.str();
        return CError::Success();
    });
}

CError COrvoCommon::DBSetPTZPreDefineName(IDeviceContext* context, int kind, int index, int input,
                                          const std::string& name) {
    return withRecords(context, input, [&](IConfigDbProxy& db) {
        const SSlotKind& k = slotKind(kind);
        if (CError err = requireUsed(db, k, index))
            return err;
        return db.setString(slotKey(k.nameKey, index), CString(name));
    });
}

bool COrvoCommon::isDBPTZPreDefineValid(IDeviceContext* context, int kind, int input, int index) {
    ProxyPtr db = openRecords(context, input);
    if (!db)
        return false;
    const CString key = slotKey(slotKind(kind).stateKey, index);
    char state = kStateFree;
    // A CError reads as true on failure, as the if-tests above rely on, so the negation means the
    // read succeeded. Missing records, a missing key, a failed read or a free slot all give false.
    return db->hasKey(key) && !db->getScalar<char>(key, state) && state != kStateFree;
}

} // namespace orvo_utility
} // namespace kestrel
