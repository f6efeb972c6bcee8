// Presets kept in the host's configuration database (the host tool's SQLite
// file), stored from and recalled through the PTZ controller of a simulated
// dome: what each helper answers and what the database holds afterwards, and
// the head going back to a stored position.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "handlerkit/dhiPresetStore.h"
#include "tests/e2e/ptzDomeRig.h"

namespace kestrel {
namespace {

using namespace device_handler;
using namespace handler_impl;
using camsim::SPtzTriple;
using test::kStart;

// What a preset database holds: every key of slots 0 to 49, strings as
// their text and one-byte flags as "#N".
using Records = std::map<std::string, std::string>;

// The coded position of the head at kStart, as the controller reports it.
const std::string kStartCoded = "pan=180&tilt=45&zoom=500&iris=&focus=";
// A position distinct from kStartCoded, stored in pre-filled slots so that a fresh store of the
// head's position (kStartCoded) shows up as a change.
const std::string kOtherCoded = "pan=10&tilt=20&zoom=30&iris=&focus=";
// The request the controller sends to read the head's position. The trails below expect it, and
// the cases arm a one-time malformed answer on it.
const char kPositionRead[] = "/cgi-bin/get?pt.position";
// The controller's word for a position it could not read.
const CError kNoPosition(7, 0, "Could not access device");

// Encodes a one-byte flag as text, e.g. flag(1) is "#1"; write turns it back into char 1 and read
// produces it again.
std::string flag(int value) { return "#" + std::to_string(value); }

// Seeds a database from Records. A value starting with '#' is stored as a one-byte scalar parsed
// from the rest ("#2" becomes char 2); any other value is stored as a string.
void write(IConfigDbProxy& db, const Records& records) {
    for (const auto& [key, value] : records) {
        const CError written = value.rfind('#', 0) == 0
                                   ? db.setScalar<char>(CString(key), static_cast<char>(std::stoi(value.substr(1))))
                                   : db.setString(CString(key), CString(value));
        // A CError that tests false means the call succeeded, as read below also relies on.
        EXPECT_FALSE(written) << key;
    }
}

// Reads back only the valid, name and position keys of slots 0 to GetNumPresets()-1. Absent keys
// are skipped, so a missing key compares as missing and not as an empty string.
Records read(IConfigDbProxy& db) {
    Records records;
    for (int n = 0; n < GetNumPresets(); ++n) {
        for (const std::string& key : {getPresetValidKey(n), getPresetNameKey(n), getPresetPosKey(n)}) {
            if (!db.hasKey(CString(key)))
                continue;
            char value = 0;
            CString text;
            // The scalar read is tried first, so a string in a flag key falls through to getString
            // and comes back as text, as in the wrong-type case. A key readable as neither is left
            // out.
            if (!db.getScalar<char>(CString(key), value))
                records[key] = flag(value);
            else if (!db.getString(CString(key), text))
                records[key] = text.str();
        }
    }
    return records;
}

// Every slot used, each with a name and a position.
Records allUsed() {
    // Every slot gets flag 1, so AddPreset finds no free slot.
    Records records;
    for (int n = 0; n < GetNumPresets(); ++n) {
        records[getPresetValidKey(n)] = flag(1);
        records[getPresetNameKey(n)] = "p" + std::to_string(n);
        records[getPresetPosKey(n)] = kOtherCoded;
    }
    return records;
}

// Takes the base by value, so each case can extend slot0 without changing it; changed keys
// overwrite and new keys are added.
Records with(Records records, const Records& changes) {
    for (const auto& [key, value] : changes)
        records[key] = value;
    return records;
}

// One helper call: its result and what it gave back (a slot number, a name
// or a list), as text.
struct SAnswer {
    CError result;
    std::string output;
};

// Runs an asynchronous helper and waits for its one report.
CError await(const std::function<CAsyncOp(const CCallback&)>& start) {
    // The callback is tagged "op", and the answer is that tag's first report. A missing report
    // within waitFor's default 20 seconds becomes error 5 instead of a hang.
    test::COutcomes outcomes;
    start(outcomes.callback("op"));
    if (!outcomes.waitFor(1))
        return CError(5, 0, "test: no report in time");
    // Catches a helper that reports more than once before this check.
    EXPECT_EQ(outcomes.reports().size(), 1u);
    return *outcomes.of("op");
}

using Operation = std::function<SAnswer(const ConfigDbFactory&, IPtzController&)>;

Operation addPreset() {
    return [](const ConfigDbFactory& db, IPtzController& ptz) {
        // Starts at -1 and stays there when AddPreset finds no slot, which is why the all-used
        // case expects "-1".
        auto index = std::make_shared<int>(-1);
        const CError result = await([&](const CCallback& cb) { return AddPreset(db, &ptz, *index, cb); });
        return SAnswer{result, std::to_string(*index)};
    };
}
Operation setPreset(int index) {
    return [index](const ConfigDbFactory& db, IPtzController& ptz) {
        return SAnswer{await([&](const CCallback& cb) { return SetPreset(db, &ptz, index, cb); }), ""};
    };
}
Operation selectPreset(int index) {
    return [index](const ConfigDbFactory& db, IPtzController& ptz) {
        return SAnswer{await([&](const CCallback& cb) { return SelectPreset(db, &ptz, index, cb); }), ""};
    };
}
Operation clearPreset(int index) {
    // ClearPreset gets no controller, so clearing never talks to the camera.
    return [index](const ConfigDbFactory& db, IPtzController&) {
        return SAnswer{await([&](const CCallback& cb) { return ClearPreset(db, index, cb); }), ""};
    };
}
Operation setName(int index, const std::string& name) {
    return [index, name](const ConfigDbFactory& db, IPtzController&) {
        // SetPresetName answers synchronously with its CError; no await is needed.
        return SAnswer{SetPresetName(db, index, name), ""};
    };
}
Operation getName(int index) {
    return [index](const ConfigDbFactory& db, IPtzController&) {
        // This sentinel shows whether GetPresetName wrote the name. The failing cases expect it
        // untouched.
        std::string name = "unchanged";
        const CError result = GetPresetName(db, index, name);
        return SAnswer{result, name};
    };
}
Operation getList(std::vector<int> slots) {
    // GetPresetList appends used slots to whatever the list already holds. Starting with {7} and
    // flags 2, 0, 1 gives "7,0,2", so any nonzero flag counts as used.
    return [slots](const ConfigDbFactory& db, IPtzController&) mutable {
        const CError result = GetPresetList(db, slots);
        std::string text;
        for (int slot : slots)
            text += (text.empty() ? "" : ",") + std::to_string(slot);
        return SAnswer{result, text};
    };
}

// A default CError, the value every successful helper is compared with.
const CError kOk;

TEST(PresetStoreTest, HelpersAnswerAndLeaveTheDatabaseAsExpected) {
    struct SCase {
        const char* name;
        Records before;
        Operation operation;
        CError result;
        std::string output;
        Records after;
        // When set, the next position read gets one malformed answer, so only the helper's own
        // read is affected.
        bool positionReadFails = false;
    };
    // Slot 0 fully used; most cases start from it or from a variant with its flag cleared.
    const Records slot0{{"preset_valid_0", flag(1)}, {"preset_name_0", "door"}, {"preset_pos_0", kOtherCoded}};
    const SCase cases[] = {
        {"add to an empty database", {}, addPreset(), kOk, "0",
         {{"preset_valid_0", flag(1)}, {"preset_name_0", ""}, {"preset_pos_0", kStartCoded}}},
        {"add takes the first free slot", with(slot0, {{"preset_valid_1", flag(0)}, {"preset_name_1", "old"}}),
         addPreset(), kOk, "1",
         with(slot0, {{"preset_valid_1", flag(1)}, {"preset_name_1", ""}, {"preset_pos_1", kStartCoded}})},
        // A slot used before loses the old preset's position even when the
        // new one cannot be read: it is not recalled as the deleted preset.
        {"add on a reused slot whose position read fails",
         with(slot0, {{"preset_valid_1", flag(0)}, {"preset_name_1", "old"}, {"preset_pos_1", kOtherCoded}}),
         addPreset(), kNoPosition, "1",
         with(slot0, {{"preset_valid_1", flag(1)}, {"preset_name_1", ""}, {"preset_pos_1", ""}}), true},
        {"add with every slot used", allUsed(), addPreset(), CError(17, 3, "No available slots"), "-1", allUsed()},
        {"set stores where the head is", slot0, setPreset(0), kOk, "", with(slot0, {{"preset_pos_0", kStartCoded}})},
        {"set a slot without a flag", {}, setPreset(4), CError(7, 3, "No such preset"), "", {}},
        {"set a freed slot", with(slot0, {{"preset_valid_0", flag(0)}}), setPreset(0),
         CError(15, 3, "No such preset"), "", with(slot0, {{"preset_valid_0", flag(0)}})},
        {"set fails when the position cannot be read", slot0, setPreset(0),
         kNoPosition, "", slot0, true},
        {"select a slot without a flag", {}, selectPreset(3), CError(15, 3, "No such preset"), "", {}},
        {"select beyond the slots", {}, selectPreset(50), CError(15, 3, "No such preset"), "", {}},
        {"select a freed slot", with(slot0, {{"preset_valid_0", flag(0)}}), selectPreset(0),
         CError(7, 3, "No such preset"), "", with(slot0, {{"preset_valid_0", flag(0)}})},
        {"select without a position", {{"preset_valid_2", flag(1)}}, selectPreset(2),
         CError(8, 0, "Unable to read preset position"), "", {{"preset_valid_2", flag(1)}}},
        {"select an empty position", {{"preset_valid_2", flag(1)}, {"preset_pos_2", ""}}, selectPreset(2),
         CError(8, 0, "Unable to read preset position"), "", {{"preset_valid_2", flag(1)}, {"preset_pos_2", ""}}},
        {"clear a slot never used", {}, clearPreset(3), kOk, "", {}},
        {"clear keeps name and position", slot0, clearPreset(0), kOk, "", with(slot0, {{"preset_valid_0", flag(0)}})},
        {"rename a used slot", slot0, setName(0, "gate"), kOk, "", with(slot0, {{"preset_name_0", "gate"}})},
        {"rename a freed slot", with(slot0, {{"preset_valid_0", flag(0)}}), setName(0, "gate"),
         CError(7, 3, "No such preset"), "", with(slot0, {{"preset_valid_0", flag(0)}})},
        {"name of a used slot", slot0, getName(0), kOk, "door", slot0},
        {"name of a slot without one", {{"preset_valid_5", flag(1)}}, getName(5),
         CError(7, 3, "Unable to read preset name"), "unchanged", {{"preset_valid_5", flag(1)}}},
        {"name of a slot without a flag", {}, getName(5), CError(7, 3, "No such preset"), "unchanged", {}},
        {"list appends the used slots",
         {{"preset_valid_0", flag(2)}, {"preset_valid_1", flag(0)}, {"preset_valid_2", flag(1)}}, getList({7}), kOk,
         "7,0,2", {{"preset_valid_0", flag(2)}, {"preset_valid_1", flag(0)}, {"preset_valid_2", flag(1)}}},
        {"a flag of the wrong type ends the list", {{"preset_valid_0", flag(1)}, {"preset_valid_1", "text"}},
         getList({}), CError(13, 1, "key preset_valid_1 holds a string, not a scalar"), "0",
         {{"preset_valid_0", flag(1)}, {"preset_valid_1", "text"}}},
    };
    // One rig serves all cases. None of these operations moves the head: the selects all fail, and
    // the adds and sets only read the position.
    test::CPtzDomeRig rig;
    int input = 1;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a database of its own: another input's key space.
        const int space = input++;
        // Each factory call returns a fresh proxy. Here it is owned by a unique_ptr and deleted
        // right after write or read.
        const ConfigDbFactory factory = [&rig, space] { return rig.inputDb(space); };
        write(*std::unique_ptr<IConfigDbProxy>(factory()), c.before);
        if (c.positionReadFails)
            rig.simulator->faults().add(kPositionRead, camsim::SFault::malformed().once());
        const SAnswer answer = c.operation(factory, *rig.ptz);
        EXPECT_EQ(answer.result, c.result);
        EXPECT_EQ(answer.output, c.output);
        EXPECT_EQ(read(*std::unique_ptr<IConfigDbProxy>(factory())), c.after);
    }
    // Confirms the head is still where the rig started after every case.
    EXPECT_EQ(rig.head(), kStart);
}

TEST(PresetStoreTest, WithoutADatabaseEveryHelperSaysSo) {
    test::CPtzDomeRig rig;
    // A factory yielding no proxy makes every helper fail with the same error.
    const ConfigDbFactory none = [] { return nullptr; };
    const CError noDb(7, 0, "Can't get configdb");
    const Operation operations[] = {addPreset(), setPreset(0), selectPreset(0), clearPreset(0),
                                    setName(0, "x"), getName(0), getList({})};
    for (const Operation& operation : operations)
        EXPECT_EQ(operation(none, *rig.ptz).result, noDb);
    // Even the helpers that take the controller send nothing when there is no database.
    EXPECT_TRUE(rig.trail->received().empty());
}

// A preset stored where the head was brings it back there from anywhere:
// the head is stopped, its position read and the way back sent as steps of
// at most 200 units (pan the shorter way round), and the position the
// controller reads afterwards is the stored one.
TEST(PresetStoreTest, SelectingAStoredPresetBringsTheHeadBack) {
    struct SCase {
        SPtzTriple away;
        std::vector<std::string> steps;
    };
    const char kNudge[] = "/cgi-bin/sdk-set?pt.action.nudge=";
    // Steps for returning to kStart (180,45,500). From (10,80,0): pan +170 is shorter than -190,
    // tilt -35, and zoom +500 is split into 200, 200 and 100, with pan and tilt all in the first
    // step. From (350,45,1000) the pan goes -170 and zoom drops -500. A one-unit offset needs a
    // single nudge; at kStart no nudge is sent.
    const SCase cases[] = {
        {{10, 80, 0}, {std::string(kNudge) + "170,-35,200", std::string(kNudge) + "0,0,200",
                       std::string(kNudge) + "0,0,100"}},
        {{350, 45, 1000}, {std::string(kNudge) + "-170,0,-200", std::string(kNudge) + "0,0,-200",
                           std::string(kNudge) + "0,0,-100"}},
        {{181, 44, 499}, {std::string(kNudge) + "-1,1,1"}},
        {kStart, {}},
    };
    test::CPtzDomeRig rig;
    const ConfigDbFactory factory = [&rig] { return rig.inputDb(0); };
    int index = -1;
    // Stores the starting position in slot 0 of the empty input-0 database.
    ASSERT_EQ(await([&](const CCallback& cb) { return AddPreset(factory, rig.ptz.get(), index, cb); }), kOk);
    EXPECT_EQ(index, 0);
    // Storing costs exactly one request, the position read.
    EXPECT_EQ(rig.trail->received(), std::vector<std::string>{kPositionRead});
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.away.pan << "," << c.away.tilt << "," << c.away.zoom);
        // Moves the head through the simulator state directly, so no request reaches the trail.
        rig.simulator->modifyState([&](camsim::SCameraState& state) { state.ptz.setPosition(c.away); });
        ASSERT_EQ(await([&](const CCallback& cb) { return SelectPreset(factory, rig.ptz.get(), index, cb); }), kOk);
        // Every select first stops the head and reads where it is, then sends the nudges.
        std::vector<std::string> expected{"/cgi-bin/sdk-set?pt.action.speed=0,0,0", kPositionRead};
        expected.insert(expected.end(), c.steps.begin(), c.steps.end());
        EXPECT_EQ(rig.trail->received(), expected);

        int pan = -1, tilt = -1, zoom = -1;
        ASSERT_EQ(rig.run([&](IPtzController& p, const CCallback& cb) { return p.getPosition(pan, tilt, zoom, cb); }),
                  kOk);
        EXPECT_EQ((SPtzTriple{pan, tilt, zoom}), kStart);
        // Only the getPosition read shows, since the check above already took the select's
        // requests.
        EXPECT_EQ(rig.trail->received(), std::vector<std::string>{kPositionRead});
    }

    // A head stored while it turned is stopped where it was read.
    rig.simulator->modifyState([](camsim::SCameraState& state) { state.ptz.setPosition({90, 10, 100}); });
    // Overwrites slot 0 with (90,10,100).
    ASSERT_EQ(await([&](const CCallback& cb) { return SetPreset(factory, rig.ptz.get(), index, cb); }), kOk);
    ASSERT_EQ(rig.run([](IPtzController& p, const CCallback& cb) { return p.moveAt(30, 20, 1, cb); }), kOk);
    // Waits until the head has moved off the stored position, so the select starts from a turning
    // head.
    ASSERT_TRUE(rig.headLeaves({90, 10, 100}, SPtzTriple{1, 1, 1}));
    ASSERT_EQ(await([&](const CCallback& cb) { return SelectPreset(factory, rig.ptz.get(), index, cb); }), kOk);
    EXPECT_EQ(rig.head(), (SPtzTriple{90, 10, 100}));
    // The stop sent at the start of the select keeps the head still after its return.
    EXPECT_FALSE(rig.simulator->state().ptz.isMoving());
}

} // namespace
} // namespace kestrel
