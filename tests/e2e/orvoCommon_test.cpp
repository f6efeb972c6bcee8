/*
 * Table-driven tests of COrvoCommon's bookkeeping of PTZ preset and pattern slots in the host's
 * configuration database. Each case builds a fresh in-memory database through CHostCamera, stores
 * a starting state, runs one operation through the device context, then checks the returned
 * CError, the operation's text output and the whole database afterwards. Per the cases, a slot's
 * state is a one-byte scalar (0 freed, 1 added or recorded, 2 set), and its name is a separate
 * string key. A second test runs every operation against a context with no database.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "orvolib/orvoCommon.h"
#include "tools/nvrhost/configDb.h"
#include "tools/nvrhost/hostDevice.h"
#include "tools/nvrhost/hostDeviceContext.h"
#include "tools/nvrhost/hostLogger.h"

using namespace kestrel::device_handler;
using kestrel::orvo_utility::COrvoCommon;

namespace {

// Input number passed to every operation and used for kRecords, so the keys the operations touch
// are the ones store() and load() see.
constexpr int kInput = 2;
// Kind selectors for the generic slot operations: they choose the preset_ or pattern_ keys.
constexpr int kPreset = COrvoCommon::kKindPreset;
constexpr int kPattern = COrvoCommon::kKindPattern;

// One stored value: a one-byte scalar or a string.
struct SValue {
    // `scalar` chooses which of `c` or `text` holds the value; the other is ignored.
    bool scalar;
    char c;
    std::string text;
};
// Short builders for table rows: S(2) is the scalar byte 2, T("x") the string "x".
SValue S(char c) { return SValue{true, c, {}}; }
SValue T(const std::string& text) { return SValue{false, 0, text}; }
using Db = std::map<std::string, SValue>;

// The database as text, for comparisons with readable failures.
std::string dump(const Db& db) {
    // Map order makes the text sorted by key; scalars print as integers and strings quoted, so
    // S(1) shows as 1 and T("1") as "1".
    std::string text;
    for (const auto& kv : db)
        text += kv.first + "=" + (kv.second.scalar ? std::to_string(int(kv.second.c)) : '"' + kv.second.text + '"') + " ";
    return text;
}

const char* const kAddress = "10.1.2.3";
// The same address is given to CHostDevice below, and the cases expect the operations to read and
// write these records.
const kestrel::nvrhost::SKeySpace kRecords =
    kestrel::nvrhost::SKeySpace::Input(kAddress, InputClass_Video, kInput);

// Every key the cases can touch: slots 0 to 5 of both kinds.
std::vector<std::string> candidateKeys() {
    // Four prefixes times slots 0 to 5 gives 24 keys; load() looks at no others, so a write to
    // slot 6 or beyond would not show in a comparison.
    std::vector<std::string> keys;
    for (const char* prefix : {"preset_valid_", "preset_name_", "pattern_valid_", "pattern_name_"})
        for (int slot = 0; slot <= 5; ++slot)
            keys.push_back(prefix + std::to_string(slot));
    return keys;
}

// A camera as the host sees it: its device context over the host's SQLite
// configuration database (in memory, one per case), or with no database.
class CHostCamera {
public:
    explicit CHostCamera(bool withDatabase) {
        // Without a database m_db stays null, which NoDatabaseMeansCannotAccess relies on.
        if (withDatabase) {
            CError err;
            m_db = kestrel::nvrhost::CConfigDb::Open(":memory:", err);
            EXPECT_TRUE(m_db) << err;
        }
        // By the time the constructor body runs, m_logger and m_db are already initialised, since
        // they are members built before it.
        m_context = std::make_unique<kestrel::nvrhost::CHostDeviceContext>(
            std::make_shared<kestrel::nvrhost::CHostDevice>(kAddress), m_db, m_logger);
    }
    IDeviceContext* context() { return m_context.get(); }

    void store(const Db& db) {
        // The ASSERT returns from store() on the first failed write, leaving later keys unwritten;
        // the case then fails.
        for (const auto& kv : db) {
            CError err = kv.second.scalar ? m_db->setScalarChar(kRecords, kv.first, kv.second.c)
                                          : m_db->setString(kRecords, kv.first, kv.second.text);
            ASSERT_FALSE(err) << err;
        }
    }
    Db load() {
        // Each present key is read as a scalar first; a failing scalar read (a truthy CError)
        // makes it a string, and a key readable as neither fails the case.
        Db db;
        for (const std::string& key : candidateKeys()) {
            if (!m_db->hasKey(kRecords, key))
                continue;
            SValue v{true, 0, {}};
            if (m_db->getScalarChar(kRecords, key, v.c)) {
                v.scalar = false;
                EXPECT_FALSE(m_db->getString(kRecords, key, v.text));
            }
            db[key] = v;
        }
        return db;
    }
    // The database's own error for reading `key` as a scalar.
    CError scalarReadError(const std::string& key) {
        // The same read load() tries first, so dbReadError rows compare against the database's
        // exact message instead of a hardcoded one.
        char ignored = 0;
        return m_db->getScalarChar(kRecords, key, ignored);
    }

private:
    // Declared before m_logger, which is constructed writing to it; reordering these members would
    // hand the logger an unconstructed stream.
    std::ostringstream m_log;
    std::shared_ptr<kestrel::nvrhost::CHostLogger> m_logger =
        std::make_shared<kestrel::nvrhost::CHostLogger>(m_log, 0);
    std::shared_ptr<kestrel::nvrhost::CConfigDb> m_db;
    // The context is the only handle the operations get; it shares m_db with this helper.
    std::unique_ptr<IDeviceContext> m_context;
};

// What an operation returned besides its CError, as text.
using Op = std::function<CError(IDeviceContext*, std::string& out)>;

Op addPreset(int count) {
    // Index starts at -1 so a failure that leaves it untouched prints "index=-1", as the no-slot
    // rows expect.
    return [=](IDeviceContext* c, std::string& out) {
        int index = -1;
        CError err = COrvoCommon::DBAddPreset(c, kInput, count, index);
        out = "index=" + std::to_string(index);
        return err;
    };
}
Op setPreset(int count, int index) {
    // Operations whose only result is the CError leave `out` empty, matching the "" in their rows.
    return [=](IDeviceContext* c, std::string&) { return COrvoCommon::DBSetPreset(c, kInput, count, index); };
}
Op validatePreset(int index) {
    return [=](IDeviceContext* c, std::string&) { return COrvoCommon::DBValidatePTZPreset(c, index, kInput); };
}
Op addPattern(int count, int index) {
    return [=](IDeviceContext* c, std::string&) { return COrvoCommon::DBAddPattern(c, kInput, count, index); };
}
Op clearSlot(int kind, int index) {
    return [=](IDeviceContext* c, std::string&) { return COrvoCommon::DBClearPTZPreDefine(c, kind, index, kInput); };
}
// The caller's vector starts with 9: the operation appends to it.
Op listSlots(int kind, int count) {
    return [=](IDeviceContext* c, std::string& out) {
        std::vector<int> slots{9};
        CError err = COrvoCommon::DBGetPTZPreDefineList(c, kind, kInput, count, slots);
        // Each entry gets a trailing comma, so "9," alone means nothing was appended.
        for (int s : slots)
            out += std::to_string(s) + ",";
        return err;
    };
}
// The caller's string starts as "keep": failures leave it.
Op getName(int kind, int index) {
    return [=](IDeviceContext* c, std::string& out) {
        out = "keep";
        return COrvoCommon::DBGetPTZPreDefineName(c, kind, index, kInput, out);
    };
}
Op setName(int kind, int index, const std::string& name) {
    return [=](IDeviceContext* c, std::string&) {
        return COrvoCommon::DBSetPTZPreDefineName(c, kind, index, kInput, name);
    };
}
Op isValid(int kind, int index) {
    // The call answers a bool, so the result travels as text and the CError is always Success; an
    // unreadable slot reads "false".
    return [=](IDeviceContext* c, std::string& out) {
        out = COrvoCommon::isDBPTZPreDefineValid(c, kind, kInput, index) ? "true" : "false";
        return CError::Success();
    };
}

// The exact errors rows expect; CError equality compares code, origin and text.
const CError kOk = CError::Success();
const CError kNoSlots(17, 3, "No available slots");
CError failed(const char* text) { return CError(7, 3, text); }
// Marks a result that must be the database's own error for reading this
// scalar key from the starting state, passed on unchanged.
CError dbReadError(const char* key) { return CError(-1, -1, key); }

// One row: a label for SCOPED_TRACE, the starting keys, the operation, its expected error and text
// output, and the full expected database after it.
struct SCase {
    const char* what;
    Db before;
    Op op;
    CError result;
    std::string out;
    Db after;
};

} // namespace

TEST(OrvoCommon, RecordsTable) {
    // Rows are grouped by operation; each group covers the normal path, repeats, slots at the
    // count and slots never written.
    const SCase cases[] = {
        {"add to empty takes slot 0", {}, addPreset(4), kOk, "index=0", {{"preset_valid_0", S(1)}, {"preset_name_0", T("")}}},
        {"add again takes slot 1",
         {{"preset_valid_0", S(1)}, {"preset_name_0", T("")}},
         addPreset(4), kOk, "index=1",
         {{"preset_valid_0", S(1)}, {"preset_name_0", T("")}, {"preset_valid_1", S(1)}, {"preset_name_1", T("")}}},
        {"add reuses a freed slot and empties its name",
         {{"preset_valid_0", S(2)}, {"preset_valid_1", S(1)}, {"preset_valid_2", S(0)}, {"preset_name_2", T("old")}},
         addPreset(4), kOk, "index=2",
         {{"preset_valid_0", S(2)}, {"preset_valid_1", S(1)}, {"preset_valid_2", S(1)}, {"preset_name_2", T("")}}},
        {"add with every slot used writes nothing",
         {{"preset_valid_0", S(1)}, {"preset_valid_1", S(2)}},
         addPreset(2), kNoSlots, "index=-1",
         {{"preset_valid_0", S(1)}, {"preset_valid_1", S(2)}}},
        {"add with no slots", {}, addPreset(0), kNoSlots, "index=-1", {}},
        {"add stops at an unreadable state",
         {{"preset_valid_0", T("x")}},
         addPreset(4), dbReadError("preset_valid_0"), "index=-1",
         {{"preset_valid_0", T("x")}}},

        {"set an added preset", {{"preset_valid_1", S(1)}}, setPreset(4, 1), kOk, "", {{"preset_valid_1", S(2)}}},
        {"set a set preset again", {{"preset_valid_1", S(2)}}, setPreset(4, 1), kOk, "", {{"preset_valid_1", S(2)}}},
        {"set a freed preset", {{"preset_valid_1", S(0)}}, setPreset(4, 1), failed("preset 1 is not set"), "",
         {{"preset_valid_1", S(0)}}},
        {"set at the slot count", {{"preset_valid_4", S(1)}}, setPreset(4, 4), kNoSlots, "", {{"preset_valid_4", S(1)}}},
        {"set a preset never written", {}, setPreset(4, 1), failed("preset 1 is not set"), "", {}},

        {"validate a set preset", {{"preset_valid_0", S(2)}}, validatePreset(0), kOk, "", {{"preset_valid_0", S(2)}}},
        {"validate an added preset", {{"preset_valid_0", S(1)}}, validatePreset(0),
         failed("preset 0 is not set"), "", {{"preset_valid_0", S(1)}}},
        {"validate a cleared preset", {{"preset_valid_0", S(0)}}, validatePreset(0), failed("preset 0 is not set"), "",
         {{"preset_valid_0", S(0)}}},
        {"validate a preset never written", {}, validatePreset(0), failed("preset 0 is not set"), "", {}},

        {"record over a recorded pattern empties its name",
         {{"pattern_valid_1", S(1)}, {"pattern_name_1", T("Tour")}},
         addPattern(4, 1), kOk, "",
         {{"pattern_valid_1", S(1)}, {"pattern_name_1", T("")}}},
        {"record at the slot count", {}, addPattern(4, 4), kNoSlots, "", {}},

        {"clear keeps the name",
         {{"preset_valid_0", S(2)}, {"preset_name_0", T("Door")}},
         clearSlot(kPreset, 0), kOk, "",
         {{"preset_valid_0", S(0)}, {"preset_name_0", T("Door")}}},
        {"clear twice", {{"preset_valid_0", S(0)}}, clearSlot(kPreset, 0), failed("Index has already been deleted"), "",
         {{"preset_valid_0", S(0)}}},
        {"clear a slot never written", {}, clearSlot(kPreset, 0), failed("Index not present for deletion"), "", {}},
        {"clear a pattern", {{"pattern_valid_3", S(1)}}, clearSlot(kPattern, 3), kOk, "", {{"pattern_valid_3", S(0)}}},

        {"list appends used presets",
         {{"preset_valid_0", S(2)}, {"preset_valid_1", S(0)}, {"preset_valid_2", S(1)}, {"pattern_valid_1", S(1)}},
         listSlots(kPreset, 3), kOk, "9,0,2,",
         {{"preset_valid_0", S(2)}, {"preset_valid_1", S(0)}, {"preset_valid_2", S(1)}, {"pattern_valid_1", S(1)}}},
        {"list patterns", {{"pattern_valid_1", S(1)}, {"preset_valid_0", S(2)}}, listSlots(kPattern, 4), kOk, "9,1,",
         {{"pattern_valid_1", S(1)}, {"preset_valid_0", S(2)}}},
        {"list with no slots", {{"preset_valid_0", S(2)}}, listSlots(kPreset, 0), kOk, "9,", {{"preset_valid_0", S(2)}}},
        {"list stops at an unreadable state, keeping what it found",
         {{"preset_valid_0", S(2)}, {"preset_valid_1", T("x")}, {"preset_valid_2", S(2)}},
         listSlots(kPreset, 3), dbReadError("preset_valid_1"), "9,0,",
         {{"preset_valid_0", S(2)}, {"preset_valid_1", T("x")}, {"preset_valid_2", S(2)}}},

        {"read a preset name", {{"preset_valid_0", S(2)}, {"preset_name_0", T("Door")}}, getName(kPreset, 0), kOk,
         "Door", {{"preset_valid_0", S(2)}, {"preset_name_0", T("Door")}}},
        {"read the name of a free pattern",
         {{"pattern_valid_0", S(0)}, {"pattern_name_0", T("Tour")}},
         getName(kPattern, 0), failed("No such pattern"), "keep",
         {{"pattern_valid_0", S(0)}, {"pattern_name_0", T("Tour")}}},
        {"read the name of a preset never written", {}, getName(kPreset, 0), failed("No such preset"), "keep", {}},
        {"read a missing preset name", {{"preset_valid_0", S(1)}}, getName(kPreset, 0),
         failed("Unable to read preset name"), "keep", {{"preset_valid_0", S(1)}}},
        {"read a missing pattern name", {{"pattern_valid_0", S(1)}}, getName(kPattern, 0),
         failed("Unable to read pattern name"), "keep", {{"pattern_valid_0", S(1)}}},

        {"name a preset", {{"preset_valid_1", S(1)}}, setName(kPreset, 1, "Gate"), kOk, "",
         {{"preset_valid_1", S(1)}, {"preset_name_1", T("Gate")}}},
        {"name a preset never written", {}, setName(kPreset, 1, "Gate"), failed("No such preset"), "", {}},
        {"name a free pattern", {{"pattern_valid_0", S(0)}}, setName(kPattern, 0, "Tour"), failed("No such pattern"), "",
         {{"pattern_valid_0", S(0)}}},

        {"a set preset is in use", {{"preset_valid_0", S(2)}}, isValid(kPreset, 0), kOk, "true", {{"preset_valid_0", S(2)}}},
        {"a recorded pattern is in use", {{"pattern_valid_0", S(1)}}, isValid(kPattern, 0), kOk, "true",
         {{"pattern_valid_0", S(1)}}},
        {"a freed slot is not", {{"preset_valid_0", S(0)}}, isValid(kPreset, 0), kOk, "false", {{"preset_valid_0", S(0)}}},
        {"a slot never written is not", {}, isValid(kPreset, 0), kOk, "false", {}},
        {"an unreadable slot is not", {{"preset_valid_0", T("x")}}, isValid(kPreset, 0), kOk, "false",
         {{"preset_valid_0", T("x")}}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new camera per row, so no database state leaks from one row into the next.
        CHostCamera camera(true);
        camera.store(c.before);
        CError expected = c.result;
        // Code -1 marks a dbReadError row: its details name the key whose scalar read error, taken
        // from the starting state before the operation runs, is expected.
        if (expected.getCode() == -1) {
            expected = camera.scalarReadError(expected.getDetails().str());
            // If the key read cleanly, expected would be Success and the row would test nothing,
            // so this guards the table itself.
            ASSERT_TRUE(bool(expected));
        }
        std::string out;
        EXPECT_EQ(c.op(camera.context(), out), expected);
        EXPECT_EQ(out, c.out);
        // Comparing dumps rather than maps gives a readable diff of the whole database when a row
        // fails.
        EXPECT_EQ(dump(camera.load()), dump(c.after));
    }
}

TEST(OrvoCommon, NoDatabaseMeansCannotAccess) {
    // Every operation but validatePreset is expected to return this error; validatePreset's
    // differs only in its second field.
    const CError noProxy(7, 0, "cannot access configuration DB proxy.");
    const std::pair<Op, CError> cases[] = {
        {addPreset(4), noProxy},
        {setPreset(4, 0), noProxy},
        {validatePreset(0), CError(7, 3, "cannot access configuration DB proxy.")},
        {addPattern(4, 0), noProxy},
        {clearSlot(kPattern, 0), noProxy},
        {listSlots(kPreset, 4), noProxy},
        {getName(kPreset, 0), noProxy},
        {setName(kPreset, 0, "x"), noProxy},
    };
    // One camera serves all rows since there is no database state to reset.
    CHostCamera camera(false);
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(c.first(camera.context(), out), c.second);
    }
    std::string out;
    // isValid's CError is always Success, so only its text is checked: with no database the slot
    // is not in use.
    isValid(kPreset, 0)(camera.context(), out);
    EXPECT_EQ(out, "false");
}
