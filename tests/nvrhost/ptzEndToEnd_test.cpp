// nvrhost ptz, started as separate processes with the real plug-in and the
// shipped data, against a simulated dome in this process: what the head
// does, where it went, the presets the records keep, and failures that
// exit non-zero with the error's code and text.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "nvrhostProcess.h"
#include "tools/camsim/cameraSimulator.h"

namespace {

using kestrel::test::CTempDir;

using Json = nlohmann::json;
using kestrel::camsim::SPtzTriple;

// Each test gets a simulated PTZ dome (DP-3320Z, head set to pan 100, tilt 30, zoom 400) started
// in this process, plus a temporary directory whose host.db every nvrhost run of the test shares,
// so records written by one run are read by the next.
class NvrhostPtz : public testing::Test {
protected:
    NvrhostPtz() {
        kestrel::camsim::SSimulatorOptions options;
        options.model = "DP-3320Z";
        options.user = "admin";
        options.password = "brisa1234";  // the model list's default credentials
        options.hasPtz = true;
        m_camera = std::make_unique<kestrel::camsim::CCameraSimulator>(options);
        m_camera->start();
        m_camera->modifyState([](kestrel::camsim::SCameraState& state) { state.ptz.setPosition({100, 30, 400}); });
    }

    // Runs "nvrhost ptz <camera address> <arguments>" as a process of its own and returns its
    // status, standard output and error text.
    SProcessResult ptz(const std::string& arguments) {
        return RunNvrhost("ptz " + m_camera->address() + " " + arguments, m_dir.file("host.db"), m_dir);
    }
    // The JSON answer of a command that must succeed.
    Json ptzJson(const std::string& arguments) {
        const SProcessResult r = ptz(arguments + " --json");
        EXPECT_EQ(r.status, 0) << arguments << ": " << r.err;
        // Parsing without exceptions: output that is not JSON gives a discarded value, which then
        // fails the caller's equality check instead of aborting the test.
        return Json::parse(r.out, nullptr, false);
    }
    // The PTZ commands the camera received, in order, once every request
    // that reached it is logged.
    std::vector<std::string> ptzRequests() const {
        // Waiting for the request log to settle keeps a request still in flight from being missed.
        EXPECT_TRUE(m_camera->requestLog().waitSettled(std::chrono::seconds(10)));
        std::vector<std::string> targets;
        for (const auto& request : m_camera->requestLog().entries())
            if (request.status == 200 && request.query.rfind("pt.", 0) == 0)
                targets.push_back(request.target());
        return targets;
    }
    SPtzTriple head() const { return m_camera->state().ptz.position(); }

    CTempDir m_dir;
    std::unique_ptr<kestrel::camsim::CCameraSimulator> m_camera;
};

// JSON and text output describe the same head, and answering features sends no PTZ command to the
// camera.
TEST_F(NvrhostPtz, FeaturesAreWhatTheHeadDoes) {
    EXPECT_EQ(ptzJson("features"), Json::parse(R"({"axes": {"pan": ["continuous"], "tilt": ["continuous"],
        "zoom": ["relative", "continuous"]}, "presets": true, "patterns": false})"));
    const SProcessResult text = ptz("features");
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "pan: continuous\ntilt: continuous\nzoom: relative continuous\npresets: yes\npatterns: no\n");
    EXPECT_TRUE(ptzRequests().empty());
}

TEST_F(NvrhostPtz, MovesAndPresetsReachTheHead) {
    // Pan speed 20 and tilt speed -5 for 0.2 s: pan ends above 100 and tilt below 30, and the head
    // is left still, matching the speed=0,0,0 request that follows in the log.
    EXPECT_EQ(ptzJson("move-at 20 -5 0 --for 0.2"), Json::parse(R"({"ok": true})"));
    const SPtzTriple moved = head();
    EXPECT_GT(moved.pan, 100);
    EXPECT_LT(moved.tilt, 30);
    EXPECT_FALSE(m_camera->state().ptz.isMoving());

    // nvrhost numbers presets from 0 and the camera from 1: preset 0 goes out as pt.preset.set=1,
    // and go and clear map the same way.
    EXPECT_EQ(ptzJson("preset add"), Json::parse(R"({"preset": 0})"));
    // A zoom step of 50 takes zoom from 400 to 500 and reaches the camera as nudge=0,0,100.
    EXPECT_EQ(ptzJson("move-by 0 0 50"), Json::parse(R"({"ok": true})"));
    EXPECT_EQ(head(), (SPtzTriple{moved.pan, moved.tilt, 500}));
    EXPECT_EQ(ptzJson("preset go 0"), Json::parse(R"({"ok": true})"));
    EXPECT_EQ(head(), moved);
    // An unnamed preset is listed with an empty name.
    EXPECT_EQ(ptzJson("preset list"), Json::parse(R"([{"preset": 0, "name": ""}])"));
    const SProcessResult cleared = ptz("preset clear 0");
    EXPECT_EQ(cleared.status, 0) << cleared.err;
    EXPECT_EQ(cleared.out, "preset clear 0: done\n");
    // Once the last preset is cleared, text output says "no presets" instead of printing an empty
    // list.
    EXPECT_EQ(ptz("preset list").out, "no presets\n");

    EXPECT_EQ(ptzRequests(), (std::vector<std::string>{
                                 "/cgi-bin/sdk-set?pt.action.speed=20,-5,0", "/cgi-bin/sdk-set?pt.action.speed=0,0,0",
                                 "/cgi-bin/set?pt.preset.set=1", "/cgi-bin/sdk-set?pt.action.nudge=0,0,100",
                                 "/cgi-bin/set?pt.preset.goto=1", "/cgi-bin/sdk-set?pt.preset.clear=1"}));
}

// Each failing command must exit non-zero, write exactly the one error line to stderr and nothing
// to stdout; "error a/b" shows the error's two codes.
TEST_F(NvrhostPtz, FailuresExitNonZeroWithTheErrorsCodeAndText) {
    struct SCase {
        std::string arguments;
        std::string err;
    };
    const SCase cases[] = {
        {"move-to 10 20 30", "nvrhost ptz: error 3/0: Not supported feature\n"},
        {"position", "nvrhost ptz: error 3/0: Not supported feature\n"},
        {"pattern begin 0", "nvrhost ptz: error 15/3: pattern position 0 is out of range [0 ~ 0]\n"},
        // A slot never written has no record at all.
        {"preset go 5", "nvrhost ptz: error 8/1: key not found: preset_valid_5\n"},
        {"preset set", "nvrhost ptz preset set: give the preset number\n"},
        {"move-at 1 0 0 --for -1", "nvrhost ptz move-at: --for takes a number of seconds from 0\n"},
        {"--password wrong stop", "nvrhost ptz: error 7/0: Unable to communicate with the camera\n"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.arguments);
        const SProcessResult r = ptz(c.arguments);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // None of the failures may reach the head: no PTZ command was accepted, and the head is still
    // where the fixture put it.
    EXPECT_TRUE(ptzRequests().empty());
    EXPECT_EQ(head(), (SPtzTriple{100, 30, 400}));
}

// A second camera of another model, without hasPtz, run against the same database directory;
// nvrhost must exit non-zero with error 3/3.
TEST_F(NvrhostPtz, ACameraWithoutAHeadHasNoPtzController) {
    kestrel::camsim::SSimulatorOptions options;
    options.model = "BX-2120";
    options.user = "admin";
    options.password = "brisa1234";
    kestrel::camsim::CCameraSimulator fixed(options);
    fixed.start();
    const SProcessResult r =
        RunNvrhost("ptz " + fixed.address() + " features", m_dir.file("host.db"), m_dir);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err, "nvrhost ptz: error 3/3: this is not a PTZ camera\n");
}

} // namespace
