// The PTZ controller on a camera that keeps its head in memory and offers
// what the Brisa family does not (patterns, absolute positions, a position
// it reports), with the host tool's SQLite database for the slot records:
// patterns recorded for their shortest time, replayed only when recorded,
// the records released on every path, every kind of move an axis makes
// reported, and positions read as the camera tells them.
#include "orvolib/orvoPtzController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/hostCamera.h"
#include "tests/e2e/ptzTestCamera.h"
#include "tests/orvolib/testContexts.h"

namespace kestrel {
namespace {

using namespace device_handler;
using orvo_ptz_controller::CPtzController;
using test::CPtzTestCamera;
using Strings = std::vector<std::string>;

const char kAddress[] = "192.0.2.20";
const CError kNoCommand(3, 0, "Not supported feature");
const CError kNotRecording(7, 3, "Invalid state of access");

// A PTZ controller for input 0 of the test camera, as the device controller
// would make it.
struct SRig {
    SRig() {
        EXPECT_TRUE(camera->initCaps());
        ptz = std::make_unique<CPtzController>(context, 0, kAddress, camera, 4);
    }

    // Runs one operation and waits for its report.
    CError run(const std::function<CAsyncOp(const CCallback&)>& start) {
        test::CCallbackProbe probe;
        start(probe.callback());
        return probe.wait();
    }

    test::CHostCamera host{kAddress};
    std::shared_ptr<IDeviceContext> context{host.newContext()};
    std::shared_ptr<CPtzTestCamera> camera = std::make_shared<CPtzTestCamera>(context);
    std::unique_ptr<CPtzController> ptz;
};

// Ending or cancelling a recording waits until it has run its shortest
// time; the slot stays marked recorded either way, and a second end or
// cancel finds no recording.
TEST(PtzControllerPatternsTest, RecordingLastsAtLeastItsShortestTime) {
    struct SCase {
        const char* name;
        std::function<CAsyncOp(IPtzController&, const CCallback&)> finish;
        const char* command;
    };
    const SCase cases[] = {
        {"end", [](IPtzController& p, const CCallback& cb) { return p.endPatternRecord(cb); }, "stop"},
        {"cancel", [](IPtzController& p, const CCallback& cb) { return p.cancelPatternRecord(cb); }, "cancel"},
    };
    SRig rig;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = std::chrono::steady_clock::now();
        ASSERT_EQ(rig.run([&](const CCallback& cb) { return rig.ptz->beginPatternRecord(2, cb); }), CError());
        EXPECT_EQ(rig.host.inputScalar("pattern_valid_2"), 1);
        EXPECT_EQ(rig.run([&](const CCallback& cb) { return c.finish(*rig.ptz, cb); }), CError());
        EXPECT_GE(std::chrono::steady_clock::now() - before, CPtzController::kMinPatternRecording);
        EXPECT_EQ(rig.camera->commands(), (Strings{"start 2", c.command}));
        EXPECT_EQ(rig.host.inputScalar("pattern_valid_2"), 1);

        EXPECT_EQ(rig.run([&](const CCallback& cb) { return c.finish(*rig.ptz, cb); }), kNotRecording);
        EXPECT_EQ(rig.camera->commands().size(), 2u);  // the camera was not asked
        rig.camera = std::make_shared<CPtzTestCamera>(rig.context);
        ASSERT_TRUE(rig.camera->initCaps());
        rig.ptz = std::make_unique<CPtzController>(rig.context, 0, kAddress, rig.camera, 4);
    }
}

TEST(PtzControllerPatternsTest, EndOrCancelWithoutARecordingFails) {
    SRig rig;
    EXPECT_EQ(rig.run([&](const CCallback& cb) { return rig.ptz->endPatternRecord(cb); }), kNotRecording);
    EXPECT_EQ(rig.run([&](const CCallback& cb) { return rig.ptz->cancelPatternRecord(cb); }), kNotRecording);
    // A recording the camera refused to start is no recording either.
    rig.camera->refuse("start", CError(7, 4, "refused"));
    EXPECT_EQ(rig.run([&](const CCallback& cb) { return rig.ptz->beginPatternRecord(1, cb); }),
              CError(7, 4, "refused"));
    EXPECT_FALSE(rig.host.inputScalar("pattern_valid_1"));
    EXPECT_EQ(rig.run([&](const CCallback& cb) { return rig.ptz->endPatternRecord(cb); }), kNotRecording);
    EXPECT_EQ(rig.camera->commands(), Strings{"start 1"});
}

// Only a slot marked recorded is replayed; the records are released on
// every path, refusals included.
TEST(PtzControllerPatternsTest, OnlyARecordedPatternIsReplayed) {
    struct SCase {
        const char* name;
        int pattern;
        int stored;  // -1: nothing stored for the slot
        bool replayed;
        CError result;  // when not replayed and not a failed read
    };
    const SCase cases[] = {
        {"recorded", 1, 1, true, CError()},
        {"cleared", 2, 0, false, CError(7, 3, "Pattern in not set properly")},
        {"never recorded", 3, -1, false, CError()},
        {"beyond the count", 4, 1, false, CError(15, 3, "pattern position 4 is out of range [0 ~ 3]")},
        {"negative", -1, -1, false, CError(15, 3, "pattern position -1 is out of range [0 ~ 3]")},
    };
    SRig rig;
    const long owners = rig.host.databaseOwners();
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored >= 0)
            rig.host.setInputScalar("pattern_valid_" + std::to_string(c.pattern), static_cast<char>(c.stored));
        const std::size_t sent = rig.camera->commands().size();
        const CError result = rig.run([&](const CCallback& cb) { return rig.ptz->selectPattern(c.pattern, cb); });
        if (c.replayed) {
            EXPECT_EQ(result, CError());
            EXPECT_EQ(rig.camera->commands().back(), "pattern-go " + std::to_string(c.pattern));
        } else {
            EXPECT_FALSE(result.isSuccess());
            if (!c.result.isSuccess()) {
                EXPECT_EQ(result, c.result);
            }
            EXPECT_EQ(rig.camera->commands().size(), sent);
        }
        EXPECT_EQ(rig.host.databaseOwners(), owners);  // no records left open
    }
}

TEST(PtzControllerPatternsTest, ClearingAPatternReportsTheRecordsNotTheCamera) {
    SRig rig;
    rig.host.setInputScalar("pattern_valid_0", 1);
    rig.camera->refuse("pattern-clear", CError(7, 4, "refused"));
    EXPECT_EQ(rig.run([&](const CCallback& cb) { return rig.ptz->clearPattern(0, cb); }), CError());
    EXPECT_EQ(rig.host.inputScalar("pattern_valid_0"), 0);
    EXPECT_EQ(rig.run([&](const CCallback& cb) { return rig.ptz->clearPattern(3, cb); }),
              CError(7, 3, "Index not present for deletion"));
    EXPECT_EQ(rig.camera->commands(), (Strings{"pattern-clear 0", "pattern-clear 3"}));
}

// queryAxisMovement reports every kind of move an axis makes, and
// queryMovement agrees with it kind by kind.
TEST(PtzControllerQueriesTest, EveryKindOfMoveAnAxisMakesIsReported) {
    struct SCase {
        int axis;
        int movements;
    };
    const SCase cases[] = {
        {PtzAxis_Pan, PtzMovement_Absolute | PtzMovement_AbsoluteCoded | PtzMovement_Relative | PtzMovement_Continuous},
        {PtzAxis_Tilt, PtzMovement_Absolute | PtzMovement_AbsoluteCoded | PtzMovement_Relative | PtzMovement_Continuous},
        {PtzAxis_Zoom, PtzMovement_Absolute | PtzMovement_AbsoluteCoded | PtzMovement_Continuous},
        {3, PtzMovement_None},
        {-1, PtzMovement_None},
    };
    const int kinds[] = {PtzMovement_Absolute, PtzMovement_AbsoluteCoded, PtzMovement_Relative,
                         PtzMovement_Continuous, PtzMovement_Flip, 3, 32};
    SRig rig;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.axis);
        PtzMovement movements = PtzMovement_Flip;  // overwritten, also with nothing
        EXPECT_EQ(rig.run([&](const CCallback& cb) {
            return rig.ptz->queryAxisMovement(static_cast<PtzAxis>(c.axis), movements, cb);
        }), CError());
        EXPECT_EQ(movements, c.movements);
        for (int kind : kinds) {
            bool supported = true;
            rig.run([&](const CCallback& cb) {
                return rig.ptz->queryMovement(static_cast<PtzAxis>(c.axis), static_cast<PtzMovement>(kind), supported,
                                              cb);
            });
            const bool oneKind = kind != 3 && kind != 32;  // 3 and 32 name no single kind
            EXPECT_EQ(supported, oneKind && (c.movements & kind) != 0) << kind;
        }
    }
    bool patterns = false;
    rig.run([&](const CCallback& cb) { return rig.ptz->queryFeature(PtzFeature_Patterns, patterns, cb); });
    EXPECT_TRUE(patterns);
    EXPECT_TRUE(rig.camera->commands().empty());
}

TEST(PtzControllerMovesTest, PositionsAndMovesReachTheCameraAsItTakesThem) {
    SRig rig;
    int pan = -1, tilt = -1, zoom = -1, axis = -1;
    CString coded;
    EXPECT_EQ(rig.run([&](const CCallback& cb) { return rig.ptz->getPosition(pan, tilt, zoom, cb); }), CError());
    EXPECT_EQ((std::vector<int>{pan, tilt, zoom}), (std::vector<int>{10, 20, 1}));
    EXPECT_EQ(rig.run([&](const CCallback& cb) { return rig.ptz->getCodedPosition(coded, cb); }), CError());
    EXPECT_EQ(coded.str(), "pan=10&tilt=20&zoom=1&iris=5&focus=7");
    EXPECT_EQ(rig.run([&](const CCallback& cb) { return rig.ptz->getAxisPosition(PtzAxis_Tilt, axis, cb); }),
              CError());
    EXPECT_EQ(axis, 20);
    EXPECT_EQ(rig.run([&](const CCallback& cb) { return rig.ptz->getAxisPosition(PtzAxis(5), axis, cb); }),
              CError());
    EXPECT_EQ(axis, 0);

    // A camera answering no number has not told a position.
    rig.camera->setPosition({"", "20", "1", "5", "7"});
    pan = -1;
    EXPECT_EQ(rig.run([&](const CCallback& cb) { return rig.ptz->getPosition(pan, tilt, zoom, cb); }),
              CError(7, 0, "Could not access device"));
    EXPECT_EQ(pan, -1);

    struct SMove {
        const char* name;
        std::function<CAsyncOp(IPtzController&, const CCallback&)> start;
        CError result;
        const char* command;  // null: nothing sent
    };
    const SMove moves[] = {
        {"to", [](IPtzController& p, const CCallback& cb) { return p.moveTo(1, 2, 3, cb); }, CError(),
         "absolute 1,2,3"},
        // The sixth and seventh values are the camera's iris and focus steps.
        {"by", [](IPtzController& p, const CCallback& cb) { return p.moveBy(1, 2, 0, 4, 5, 6, 7, cb); }, CError(),
         "relative 1,2,0,7,6"},
        {"by zoom", [](IPtzController& p, const CCallback& cb) { return p.moveBy(0, 0, 3, 0, 0, 0, 0, cb); },
         kNoCommand, nullptr},
        {"at", [](IPtzController& p, const CCallback& cb) { return p.moveAt(-5, 0, 1, cb); }, CError(),
         "continuous -5,0,1"},
        {"axis", [](IPtzController& p, const CCallback& cb) { return p.moveAxisTo(PtzAxis(5), 1, cb); }, kNoCommand,
         nullptr},
        {"flip", [](IPtzController& p, const CCallback& cb) { return p.moveToFlipped(cb); }, kNoCommand, nullptr},
    };
    for (const SMove& m : moves) {
        SCOPED_TRACE(m.name);
        const Strings before = rig.camera->commands();
        EXPECT_EQ(rig.run([&](const CCallback& cb) { return m.start(*rig.ptz, cb); }), m.result);
        Strings expected = before;
        if (m.command)
            expected.push_back(m.command);
        EXPECT_EQ(rig.camera->commands(), expected);
    }
}

} // namespace
} // namespace kestrel
