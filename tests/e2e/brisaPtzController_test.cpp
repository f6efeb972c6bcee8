// The PTZ controller of a Brisa dome, as the host gets it from the device
// controller, against the simulated camera and the host tool's SQLite
// database: what crossed the wire, where the simulated head went, and what
// the slot records hold.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/ptzDomeRig.h"

namespace kestrel {
namespace {

using namespace device_handler;
using brisa_controller::CBrisaController;
using camsim::SCameraState;
using camsim::SPtzTriple;
using test::COutcomes;
using test::kStart;
using test::PtzStart;
using SRig = test::CPtzDomeRig;
using Strings = std::vector<std::string>;

// The answer for any move the family has no camera command for; absolute moves, pan and tilt
// steps, and moveToFlipped all expect exactly this error.
const CError kNoCommand(3, 0, "Not supported feature");
// Continuous moves append "pan,tilt,zoom" speeds to this path; a stop is the same command with all
// three speeds zero.
const char kSpeed[] = "/cgi-bin/sdk-set?pt.action.speed=";

// One moveAt must send exactly one request carrying the host's speeds unchanged, and the simulated
// head must then move in their directions.
TEST(BrisaPtzControllerTest, ContinuousMoveReachesTheHeadAndStops) {
    SRig rig;
    ASSERT_EQ(rig.run([](IPtzController& p, const CCallback& cb) { return p.moveAt(100, -7, -1, cb); }), CError());
    EXPECT_EQ(rig.trail->received(), Strings{std::string(kSpeed) + "100,-7,-1"});
    // The rig's headLeaves check must pass before the head is sampled, so the direction checks
    // below run on a head that has really moved.
    ASSERT_TRUE(rig.headLeaves(kStart, SPtzTriple{1, 1, 1}));
    const SPtzTriple moved = rig.head();
    EXPECT_NE(moved.pan, kStart.pan);
    // Negative tilt and zoom speeds (-7 and -1) must lower those axes; pan is only checked for a
    // change.
    EXPECT_LT(moved.tilt, kStart.tilt);
    EXPECT_LT(moved.zoom, kStart.zoom);

    ASSERT_EQ(rig.run([](IPtzController& p, const CCallback& cb) { return p.moveAt(0, 0, 0, cb); }), CError());
    EXPECT_EQ(rig.trail->received(), Strings{std::string(kSpeed) + "0,0,0"});
    const SPtzTriple stopped = rig.head();
    // The stop is checked in the simulator's own state, not only by the request it received.
    EXPECT_FALSE(rig.simulator->state().ptz.isMoving());
    rig.trail->received();  // a round trip later
    EXPECT_EQ(rig.head(), stopped);
}

// A relative move is a zoom step (twice the host's value); the family has no
// pan or tilt steps.
TEST(BrisaPtzControllerTest, ZoomStepsMoveTheHeadOneStepEach) {
    struct SCase {
        int zoom;
        const char* sent;
        int reached;
    };
    // The cases share one rig and run in order, so each reached zoom builds on the last: kStart's
    // zoom 500 plus 120 gives 620, minus 200 gives 420, minus 2 gives 418.
    const SCase cases[] = {{60, "0,0,120", 620}, {-100, "0,0,-200", 420}, {-1, "0,0,-2", 418}};
    SRig rig;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.zoom);
        // Only the zoom argument of moveBy is set; pan and tilt steps would be refused.
        EXPECT_EQ(rig.run([&](IPtzController& p, const CCallback& cb) { return p.moveBy(0, 0, c.zoom, 0, 0, 0, 0, cb); }),
                  CError());
        EXPECT_EQ(rig.trail->received(), Strings{std::string("/cgi-bin/sdk-set?pt.action.nudge=") + c.sent});
        // Pan and tilt stay at kStart after every zoom step.
        EXPECT_EQ(rig.head(), (SPtzTriple{kStart.pan, kStart.tilt, c.reached}));
    }
}

// Speeds and steps outside what the profile advertises (pan and tilt speeds
// -100 to 100, zoom speed -1 to 1, zoom steps -100 to 100) are refused before
// anything is sent, rather than sent clamped and reported as done.
TEST(BrisaPtzControllerTest, MovesOutsideTheAdvertisedRangesAreRefusedWithoutARequest) {
    struct SCase {
        const char* name;
        PtzStart start;
        CError result;
    };
    // Each refusal has origin 15 and code 3, and its message names the axis, the value and the
    // advertised range.
    const SCase cases[] = {
        {"pan speed above", [](IPtzController& p, const CCallback& cb) { return p.moveAt(500, 0, 0, cb); },
         CError(15, 3, "pan speed 500 is out of range [-100 ~ 100]")},
        {"pan speed below", [](IPtzController& p, const CCallback& cb) { return p.moveAt(-101, 0, 0, cb); },
         CError(15, 3, "pan speed -101 is out of range [-100 ~ 100]")},
        {"tilt speed", [](IPtzController& p, const CCallback& cb) { return p.moveAt(10, 101, 0, cb); },
         CError(15, 3, "tilt speed 101 is out of range [-100 ~ 100]")},
        {"zoom speed", [](IPtzController& p, const CCallback& cb) { return p.moveAt(0, 0, -3, cb); },
         CError(15, 3, "zoom speed -3 is out of range [-1 ~ 1]")},
        {"zoom step", [](IPtzController& p, const CCallback& cb) { return p.moveBy(0, 0, 150, 0, 0, 0, 0, cb); },
         CError(15, 3, "zoom step 150 is out of range [-100 ~ 100]")},
    };
    // All cases share one rig, so the single check of the trail after the loop covers every
    // refused move.
    SRig rig;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rig.run(c.start), c.result);
    }
    EXPECT_EQ(rig.trail->received(), Strings{});
    EXPECT_EQ(rig.head(), kStart);
    // The head is neither displaced nor left moving by any refused request.
    EXPECT_FALSE(rig.simulator->state().ptz.isMoving());
}

// Host preset indices start at 0 and camera slots at 1; the host record for a slot reads 2 once
// confirmed, 1 when added without confirmation, and 0 when free.
TEST(BrisaPtzControllerTest, PresetsKeepTheCameraAndTheRecordsInStep) {
    SRig rig;
    // Starting from -1 shows that addPreset wrote the slot it picked, here the first free one.
    int index = -1;
    ASSERT_EQ(rig.run([&](IPtzController& p, const CCallback& cb) { return p.addPreset(index, cb); }), CError());
    EXPECT_EQ(index, 0);
    EXPECT_EQ(rig.trail->received(), Strings{"/cgi-bin/set?pt.preset.set=1"});
    // The camera stored the head's position at the time of the set in its slot 1.
    EXPECT_EQ(rig.simulator->state().ptz.presets().at(1), kStart);
    EXPECT_EQ(rig.host->inputScalar("preset_valid_0"), 2);

    // Away and back.
    ASSERT_EQ(rig.run([](IPtzController& p, const CCallback& cb) { return p.moveAt(40, 0, 0, cb); }), CError());
    ASSERT_TRUE(rig.headLeaves(kStart, SPtzTriple{1, 0, 0}));
    // Stop before going back, so the goto below starts from a still head away from kStart.
    ASSERT_EQ(rig.run([](IPtzController& p, const CCallback& cb) { return p.moveAt(0, 0, 0, cb); }), CError());
    EXPECT_NE(rig.head(), kStart);
    // Drains the move and stop requests so that the next check sees only the goto.
    rig.trail->received();
    EXPECT_EQ(rig.run([](IPtzController& p, const CCallback& cb) { return p.selectPreset(0, cb); }), CError());
    EXPECT_EQ(rig.trail->received(), Strings{"/cgi-bin/set?pt.preset.goto=1"});
    EXPECT_EQ(rig.head(), kStart);

    // The camera refuses the next one: the slot is free again, the caller
    // still learns which slot was tried.
    rig.simulator->faults().add("/cgi-bin/set?pt.preset.set=2", camsim::SFault::withStatus(500).once());
    index = -1;
    const CError refused = rig.run([&](IPtzController& p, const CCallback& cb) { return p.addPreset(index, cb); });
    EXPECT_FALSE(refused.isSuccess());
    EXPECT_EQ(refused.getOrigin(), 4) << refused;  // the camera's HTTP answer
    // Even on failure the caller's index names the slot tried, host index 1.
    EXPECT_EQ(index, 1);
    // The refused add leaves host slot 1 free and nothing stored in the camera's slot 2.
    EXPECT_EQ(rig.host->inputScalar("preset_valid_1"), 0);
    EXPECT_EQ(rig.simulator->state().ptz.presets().count(2), 0u);
    rig.trail->received();

    struct SCase {
        const char* name;
        PtzStart start;
        CError result;
    };
    // Marks host slot 2 as added but not confirmed, to show that going to such a slot is refused.
    rig.host->setInputScalar("preset_valid_2", 1);  // added, never confirmed
    // Every case fails in the controller from the host records or the range: set and go need a
    // confirmed slot, clear needs a used one, and positions must lie in 0 to 127.
    const SCase untouched[] = {
        {"unconfirmed", [](IPtzController& p, const CCallback& cb) { return p.selectPreset(2, cb); },
         CError(7, 3, "preset 2 is not set")},
        {"go never written", [](IPtzController& p, const CCallback& cb) { return p.selectPreset(5, cb); },
         CError(7, 3, "preset 5 is not set")},
        {"set never written", [](IPtzController& p, const CCallback& cb) { return p.setPreset(5, cb); },
         CError(7, 3, "preset 5 is not set")},
        {"go cleared", [](IPtzController& p, const CCallback& cb) { return p.selectPreset(1, cb); },
         CError(7, 3, "preset 1 is not set")},
        // Presets are numbered from 0: the last of the camera's 128 is 127.
        {"set beyond", [](IPtzController& p, const CCallback& cb) { return p.setPreset(128, cb); },
         CError(15, 3, "preset position 128 is out of range [0 ~ 127]")},
        {"go below", [](IPtzController& p, const CCallback& cb) { return p.selectPreset(-1, cb); },
         CError(15, 3, "preset position -1 is out of range [0 ~ 127]")},
        {"clear free", [](IPtzController& p, const CCallback& cb) { return p.clearPreset(1, cb); },
         CError(7, 3, "Index has already been deleted")},
    };
    for (const SCase& c : untouched) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rig.run(c.start), c.result);
        // Checked per case: none of the refusals sent anything to the camera.
        EXPECT_EQ(rig.trail->received(), Strings{});
    }

    // Clearing host slot 0 sends a clear for camera slot 1 and frees both the record and the
    // camera's slot.
    EXPECT_EQ(rig.run([](IPtzController& p, const CCallback& cb) { return p.clearPreset(0, cb); }), CError());
    EXPECT_EQ(rig.trail->received(), Strings{"/cgi-bin/sdk-set?pt.preset.clear=1"});
    EXPECT_EQ(rig.host->inputScalar("preset_valid_0"), 0);
    EXPECT_EQ(rig.simulator->state().ptz.presets().count(1), 0u);
}

// What the head does comes from the profile and the family's commands; the
// menu operations answer at once. Nothing reaches the camera.
TEST(BrisaPtzControllerTest, QueriesAndMenusAnswerAtOnceWithoutARequest) {
    // Capability queries answer from the profile and the family's commands, checked axis by axis
    // against the expected table.
    SRig rig;
    // A head that tells its position goes back to a coded position it told.
    const int expected[] = {PtzMovement_Continuous | PtzMovement_AbsoluteCoded,
                            PtzMovement_Continuous | PtzMovement_AbsoluteCoded,
                            PtzMovement_Relative | PtzMovement_Continuous | PtzMovement_AbsoluteCoded};
    // expected is indexed by the axis value, in order pan, tilt, zoom; only zoom lists Relative,
    // matching the zoom-only steps.
    for (int axis = PtzAxis_Pan; axis <= PtzAxis_Zoom; ++axis) {
        SCOPED_TRACE(axis);
        PtzMovement movements = PtzMovement_None;
        EXPECT_EQ(rig.run([&](IPtzController& p, const CCallback& cb) {
            return p.queryAxisMovement(static_cast<PtzAxis>(axis), movements, cb);
        }), CError());
        EXPECT_EQ(movements, expected[axis]);
        // Each kind is asked on its own; Flip and Absolute are in no row, so they must come back
        // unsupported on every axis.
        for (int kind : {PtzMovement_Absolute, PtzMovement_AbsoluteCoded, PtzMovement_Relative,
                         PtzMovement_Continuous, PtzMovement_Flip}) {
            // Starting at true makes an unsupported answer visible only if the query wrote false.
            bool supported = true;
            rig.run([&](IPtzController& p, const CCallback& cb) {
                return p.queryMovement(static_cast<PtzAxis>(axis), static_cast<PtzMovement>(kind), supported, cb);
            });
            EXPECT_EQ(supported, (expected[axis] & kind) != 0) << kind;
        }
    }
    // Both outputs start opposite to the expected answer, so each must be written for the checks
    // to pass.
    bool presets = false;
    bool patterns = true;
    rig.run([&](IPtzController& p, const CCallback& cb) { return p.queryFeature(PtzFeature_Presets, presets, cb); });
    rig.run([&](IPtzController& p, const CCallback& cb) { return p.queryFeature(PtzFeature_Patterns, patterns, cb); });
    EXPECT_TRUE(presets);
    EXPECT_FALSE(patterns);

    // Operations the controller answers without sending anything, each paired with its name for
    // the expected error below.
    const std::pair<const char*, PtzStart> immediate[] = {
        {"EnterMenu", [](IPtzController& p, const CCallback& cb) { return p.EnterMenu(cb); }},
        {"ExitMenu", [](IPtzController& p, const CCallback& cb) { return p.ExitMenu(cb); }},
        {"MenuSelect", [](IPtzController& p, const CCallback& cb) { return p.MenuSelect(cb); }},
        {"MenuUp", [](IPtzController& p, const CCallback& cb) { return p.MenuUp(cb); }},
        {"MenuDown", [](IPtzController& p, const CCallback& cb) { return p.MenuDown(cb); }},
        {"MenuLeft", [](IPtzController& p, const CCallback& cb) { return p.MenuLeft(cb); }},
        {"MenuRight", [](IPtzController& p, const CCallback& cb) { return p.MenuRight(cb); }},
        {"moveFocusAt", [](IPtzController& p, const CCallback& cb) { return p.moveFocusAt(5, cb); }},
        {"moveIrisAt", [](IPtzController& p, const CCallback& cb) { return p.moveIrisAt(5, cb); }},
        {"LensRefocus", [](IPtzController& p, const CCallback& cb) { return p.LensRefocus(cb); }},
        {"moveToFlipped", [](IPtzController& p, const CCallback& cb) { return p.moveToFlipped(cb); }},
    };
    for (const auto& op : immediate) {
        SCOPED_TRACE(op.first);
        COutcomes outcome;
        const CAsyncOp handle = op.second(*rig.ptz, outcome.callback("op"));
        // The callback has already reported when the start call returns, and the returned handle
        // cannot be cancelled.
        ASSERT_EQ(outcome.reports().size(), 1u);  // before returning
        EXPECT_FALSE(handle.isCancelable());
        const std::string name = op.first;
        // The expected error comes from the name: any name containing "Menu", e.g. "MenuUp", gives
        // 7,3 with the quoted name; moveToFlipped gives kNoCommand; focus, iris and refocus give
        // 3,3 "Not Supported.".
        const CError answer = name.find("Menu") != std::string::npos
                                  ? CError(7, 3, "\"" + name + "\" is not implemented")
                              : name == "moveToFlipped" ? kNoCommand
                                                        : CError(3, 3, "Not Supported.");
        EXPECT_EQ(*outcome.of("op"), answer);
    }
    EXPECT_EQ(rig.trail->received(), Strings{});
}

// The family has no command for an absolute position and no pan or tilt
// steps: such requests are refused, not reported as done.
TEST(BrisaPtzControllerTest, MovesTheFamilyHasNoCommandForAreRefusedWithoutARequest) {
    SRig rig;
    // A combined tilt and zoom step is refused as a whole, although a zoom step alone is accepted.
    const std::pair<const char*, PtzStart> refused[] = {
        {"moveTo", [](IPtzController& p, const CCallback& cb) { return p.moveTo(10, 20, 30, cb); }},
        {"moveAxisTo", [](IPtzController& p, const CCallback& cb) { return p.moveAxisTo(PtzAxis_Pan, 10, cb); }},
        {"moveBy pan", [](IPtzController& p, const CCallback& cb) { return p.moveBy(10, 0, 0, 0, 0, 0, 0, cb); }},
        {"moveBy tilt and zoom",
         [](IPtzController& p, const CCallback& cb) { return p.moveBy(0, 5, 10, 0, 0, 0, 0, cb); }},
    };
    for (const auto& op : refused) {
        SCOPED_TRACE(op.first);
        EXPECT_EQ(rig.run(op.second), kNoCommand);
    }
    EXPECT_EQ(rig.trail->received(), Strings{});
    // No refused move reached the camera or displaced the head.
    EXPECT_EQ(rig.head(), kStart);
}

// The head tells where it is (pt.position) although it takes no absolute
// moves: every position read answers it, in the camera's units.
TEST(BrisaPtzControllerTest, PositionReadsAnswerWhereTheHeadIs) {
    SRig rig;
    // Distinct sentinels show that each output was written by the read.
    int pan = -1, tilt = -2, zoom = -3, axis = -4;
    CString coded;
    EXPECT_EQ(rig.run([&](IPtzController& p, const CCallback& cb) { return p.getPosition(pan, tilt, zoom, cb); }),
              CError());
    EXPECT_EQ((SPtzTriple{pan, tilt, zoom}), kStart);
    EXPECT_EQ(rig.run([&](IPtzController& p, const CCallback& cb) { return p.getAxisPosition(PtzAxis_Tilt, axis, cb); }),
              CError());
    EXPECT_EQ(axis, kStart.tilt);
    EXPECT_EQ(rig.run([&](IPtzController& p, const CCallback& cb) { return p.getCodedPosition(coded, cb); }), CError());
    // The coded position lists pan, tilt and zoom from the camera with iris and focus empty;
    // kStart is therefore 180, 45, 500.
    EXPECT_EQ(coded.str(), "pan=180&tilt=45&zoom=500&iris=&focus=");
    // Each of the three reads sends one position query of its own; no answer is reused.
    EXPECT_EQ(rig.trail->received(), Strings(3, "/cgi-bin/get?pt.position"));

    // An answer that is not a position is not taken for one.
    rig.simulator->faults().add("/cgi-bin/get?pt.position", camsim::SFault::withBody("\"ok\",\"10,20\",").once());
    EXPECT_EQ(rig.run([&](IPtzController& p, const CCallback& cb) { return p.getPosition(pan, tilt, zoom, cb); }),
              CError(7, 0, "Could not access device"));
    // The outputs still hold the earlier read's kStart values, not 10 and 20 from the short
    // answer.
    EXPECT_EQ((SPtzTriple{pan, tilt, zoom}), kStart);
}

// Destroying the PTZ controller answers what it had not started, once its
// worker has stopped; the device controller's own queue goes on.
TEST(BrisaPtzControllerTest, DestructionCancelsQueuedMovesAndLeavesTheDeviceControllerAlone) {
    // The first move's answer is held for 300 ms, so the three moves queued behind it are still
    // waiting when the controller is destroyed.
    SRig rig;
    rig.simulator->faults().add(std::string(kSpeed) + "10,0,0",
                                camsim::SFault::delayed(std::chrono::milliseconds(300)).once());
    COutcomes outcomes;
    rig.ptz->moveAt(10, 0, 0, outcomes.callback("first"));
    rig.ptz->moveAt(20, 0, 0, outcomes.callback("queued at"));
    rig.ptz->moveBy(0, 0, 10, 0, 0, 0, 0, outcomes.callback("queued by"));
    rig.ptz->selectPreset(0, outcomes.callback("queued preset"));
    CVector<CPropertyResponse> model;
    // A device controller request queued on the same rig must finish normally after the PTZ
    // controller is gone.
    rig.controller->getProperties(PropReq_All, CVector<CProperty>{CProperty("UnitModelName")}, model,
                                  outcomes.callback("model"));
    rig.ptz.reset();

    // Every PTZ operation has reported by now; the one that was running (if
    // it had started) before the cancellations.
    const auto reports = outcomes.reports();
    std::vector<std::string> cancelled;
    // Any report that is not a cancellation must be the first move, finished before any
    // cancellation was reported, and successful.
    for (const auto& report : reports) {
        if (report.first == "model")
            continue;
        if (report.second == CError(4, 3, "Operation Canceled due to object destroy"))
            cancelled.push_back(report.first);
        else
            EXPECT_TRUE(report.first == "first" && cancelled.empty() && report.second.isSuccess())
                << report.first << ": " << report.second;
    }
    // The first move may also be cancelled if it had not started, so at least three cancellations
    // and possibly four.
    ASSERT_GE(cancelled.size(), 3u);
    EXPECT_EQ(Strings(cancelled.end() - 3, cancelled.end()), (Strings{"queued at", "queued by", "queued preset"}));
    const Strings sent = rig.trail->received();
    // Only the first move's command may have reached the camera, and only if it had started.
    EXPECT_TRUE(sent.empty() || sent == Strings{std::string(kSpeed) + "10,0,0"});

    // Five reports in all: the four PTZ operations and the property read.
    ASSERT_TRUE(outcomes.waitFor(5));
    EXPECT_EQ(*outcomes.of("model"), CError());
    ASSERT_EQ(model.size(), 1u);
    EXPECT_EQ(model[0].getProperty().getValues()[0], "DP-3320Z");
}

// Host threads move and query one PTZ controller at once; every operation
// reports exactly once (ThreadSanitizer builds check the rest).
TEST(BrisaPtzControllerTest, HostThreadsMoveAndQueryAtOnce) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 10;
    // Must match the five calls made per round below, because the total of reports is derived from
    // it.
    constexpr int kOpsPerRound = 5;
    SRig rig;
    COutcomes outcomes;
    struct SOutputs {
        bool supported = false;
        PtzMovement movements = PtzMovement_None;
        int pan = 0, tilt = 0, zoom = 0;
    };
    // One slot per thread and round, so no two threads write the same outputs.
    std::vector<SOutputs> outputs(kThreads * kRounds);
    std::vector<std::thread> threads;
    // A spin barrier: no thread starts its rounds until all of them are running, so the calls
    // overlap.
    std::atomic<int> ready{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) {
                std::this_thread::yield();
            }
            for (int round = 0; round < kRounds; ++round) {
                SOutputs& out = outputs[t * kRounds + round];
                const std::string tag = std::to_string(t) + "." + std::to_string(round);
                // The host may change the device's credentials meanwhile.
                rig.host->setCredentials(test::kCameraUser, test::kCameraPassword);
                // Pan speeds cycle -10, 0, 10 and tilt speeds are the thread number 0 to 3, all
                // inside the advertised ranges, so no call is refused.
                rig.ptz->moveAt((round % 3 - 1) * 10, t, 0, outcomes.callback("at " + tag));
                rig.ptz->queryMovement(PtzAxis_Zoom, PtzMovement_Relative, out.supported,
                                       outcomes.callback("query " + tag));
                rig.ptz->queryAxisMovement(PtzAxis_Pan, out.movements, outcomes.callback("axis " + tag));
                rig.ptz->getPosition(out.pan, out.tilt, out.zoom, outcomes.callback("position " + tag));
                rig.ptz->moveBy(0, 0, 1, 0, 0, 0, 0, outcomes.callback("by " + tag));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // 4 threads times 10 rounds times 5 calls is 200 reports, each required to succeed.
    ASSERT_TRUE(outcomes.waitFor(kThreads * kRounds * kOpsPerRound, std::chrono::seconds(60)));
    EXPECT_EQ(outcomes.reports().size(), static_cast<std::size_t>(kThreads * kRounds * kOpsPerRound));
    for (const auto& report : outcomes.reports()) {
        EXPECT_EQ(report.second, CError()) << report.first;
    }
    for (const SOutputs& out : outputs) {
        EXPECT_TRUE(out.supported);
        EXPECT_EQ(out.movements, PtzMovement_Continuous | PtzMovement_AbsoluteCoded);
    }
    // After the concurrent load the controller must still take a stop, leaving the head still.
    EXPECT_EQ(rig.run([](IPtzController& p, const CCallback& cb) { return p.moveAt(0, 0, 0, cb); }), CError());
}

} // namespace
} // namespace kestrel
