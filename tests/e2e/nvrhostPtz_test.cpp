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

#include "tests/e2e/nvrhostProcess.h"
#include "tools/camsim/cameraSimulator.h"

namespace {

using kestrel::test::CTempDir;

using Json = nlohmann::json;
using kestrel::camsim::SPtzTriple;

// A dome simulator with a PTZ head, started and placed at pan 100, tilt 30, zoom 400 before each
// test; each test has its own temporary directory, and so its own host database.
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
        // This starting position is the baseline: later checks expect the head to be back at it or
        // never to have left it.
        m_camera->modifyState([](kestrel::camsim::SCameraState& state) { state.ptz.setPosition({100, 30, 400}); });
    }

    // Runs nvrhost ptz as a separate process with the camera address placed before the arguments;
    // the database file stays the same across calls within one test, which the host presets depend
    // on.
    SProcessResult ptz(const std::string& arguments) {
        return RunNvrhost("ptz " + m_camera->address() + " " + arguments, m_dir.file("host.db"), m_dir);
    }
    // The JSON answer of a command that must succeed.
    Json ptzJson(const std::string& arguments) {
        // --json always goes last; parsing without exceptions turns bad output into a discarded
        // value, so the comparison fails instead of the test throwing.
        const SProcessResult r = ptz(arguments + " --json");
        EXPECT_EQ(r.status, 0) << arguments << ": " << r.err;
        return Json::parse(r.out, nullptr, false);
    }
    // The PTZ commands the camera received, in order, once every request
    // that reached it is logged.
    std::vector<std::string> ptzRequests() const {
        // Waits, for at most ten seconds, until the log has settled, so that requests still being
        // recorded are counted.
        EXPECT_TRUE(m_camera->requestLog().waitSettled(std::chrono::seconds(10)));
        std::vector<std::string> targets;
        // Only requests answered with 200 whose query starts with "pt." are kept; rfind at
        // position 0 is a prefix test, so refused requests and reads of other settings drop out.
        for (const auto& request : m_camera->requestLog().entries())
            if (request.status == 200 && request.query.rfind("pt.", 0) == 0)
                targets.push_back(request.target());
        return targets;
    }
    // Reads the simulator's state directly, without going through nvrhost.
    SPtzTriple head() const { return m_camera->state().ptz.position(); }

    CTempDir m_dir;
    std::unique_ptr<kestrel::camsim::CCameraSimulator> m_camera;
};

TEST_F(NvrhostPtz, FeaturesAreWhatTheHeadDoes) {
    EXPECT_EQ(ptzJson("features"), Json::parse(R"({"axes": {"pan": ["coded", "continuous"],
        "tilt": ["coded", "continuous"], "zoom": ["coded", "relative", "continuous"]}, "presets": true,
        "patterns": false})"));
    // The text form prints the same facts line by line; the check at the end shows that neither
    // form sent a PTZ command.
    const SProcessResult text = ptz("features");
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "pan: coded continuous\ntilt: coded continuous\nzoom: coded relative continuous\n"
                        "presets: yes\npatterns: no\n");
    EXPECT_TRUE(ptzRequests().empty());
}

TEST_F(NvrhostPtz, MovesAndPresetsReachTheHead) {
    // Moving for 0.2 s sends a speed request and then a zero-speed stop, as the list at the end
    // shows; pan rises, tilt falls, and the head is left still.
    EXPECT_EQ(ptzJson("move-at 20 -5 0 --for 0.2"), Json::parse(R"({"ok": true})"));
    const SPtzTriple moved = head();
    EXPECT_GT(moved.pan, 100);
    EXPECT_LT(moved.tilt, 30);
    EXPECT_FALSE(m_camera->state().ptz.isMoving());

    // The host answers slot 0, while the camera's request names 1, as the expected requests show.
    EXPECT_EQ(ptzJson("preset add"), Json::parse(R"({"preset": 0})"));
    // Zoom goes from 400 to 500 and pan and tilt stay put; the nudge request the camera receives
    // carries 100 for this step of 50.
    EXPECT_EQ(ptzJson("move-by 0 0 50"), Json::parse(R"({"ok": true})"));
    EXPECT_EQ(head(), (SPtzTriple{moved.pan, moved.tilt, 500}));
    EXPECT_EQ(ptzJson("preset go 0"), Json::parse(R"({"ok": true})"));
    EXPECT_EQ(head(), moved);
    EXPECT_EQ(ptzJson("preset list"), Json::parse(R"([{"preset": 0, "name": ""}])"));
    const SProcessResult cleared = ptz("preset clear 0");
    EXPECT_EQ(cleared.status, 0) << cleared.err;
    EXPECT_EQ(cleared.out, "preset clear 0: done\n");
    EXPECT_EQ(ptz("preset list").out, "no presets\n");
    // Once cleared, the slot is reported as not set.
    EXPECT_EQ(ptz("preset go 0").err, "nvrhost ptz: error 7/3: preset 0 is not set\n");

    // Exactly these six successful PTZ requests reach the camera, in this order; the commands that
    // failed or only listed add none.
    EXPECT_EQ(ptzRequests(), (std::vector<std::string>{
                                 "/cgi-bin/sdk-set?pt.action.speed=20,-5,0", "/cgi-bin/sdk-set?pt.action.speed=0,0,0",
                                 "/cgi-bin/set?pt.preset.set=1", "/cgi-bin/sdk-set?pt.action.nudge=0,0,100",
                                 "/cgi-bin/set?pt.preset.goto=1", "/cgi-bin/sdk-set?pt.preset.clear=1"}));
}

// Presets the host keeps: the head's position in the host's database,
// recalled by steps from wherever the head is; the camera's own presets and
// the handler's records of them stay untouched.
TEST_F(NvrhostPtz, HostPresetsBringTheHeadBackFromTheHostsDatabase) {
    // The head's position is stored in the host database as a query-like string, with iris and
    // focus left empty.
    EXPECT_EQ(ptzJson("host-preset add"), Json::parse(R"({"preset": 0})"));
    EXPECT_EQ(ptzJson("host-preset list"),
              Json::parse(R"([{"preset": 0, "name": "", "position": "pan=100&tilt=30&zoom=400&iris=&focus="}])"));
    // Moving the head inside the simulator forces host-preset go to bring it back by itself.
    m_camera->modifyState([](kestrel::camsim::SCameraState& state) { state.ptz.setPosition({300, 80, 0}); });
    const SProcessResult went = ptz("host-preset go 0");
    EXPECT_EQ(went.status, 0) << went.err;
    EXPECT_EQ(went.out, "host-preset go 0: done\n");
    EXPECT_EQ(ptzJson("position"), Json::parse(R"({"pan": 100, "tilt": 30, "zoom": 400})"));
    EXPECT_EQ(head(), (SPtzTriple{100, 30, 400}));
    // The camera's own preset table stays empty, so the recall came only from the host database.
    EXPECT_TRUE(m_camera->state().ptz.presets().empty());
    EXPECT_EQ(ptz("preset list").out, "no presets\n");

    EXPECT_EQ(ptz("host-preset list").out, "host preset 0: \"\" at pan=100&tilt=30&zoom=400&iris=&focus=\n");
    EXPECT_EQ(ptz("host-preset delete 0").out, "host-preset delete 0: done\n");
    EXPECT_EQ(ptz("host-preset list").out, "no host presets\n");
    const SProcessResult gone = ptz("host-preset go 0");
    // After the delete the record is gone, and go fails with "No such preset".
    EXPECT_NE(gone.status, 0);
    EXPECT_EQ(gone.err, "nvrhost ptz: error 7/3: No such preset\n");
}

// Every case fails before the head moves: no successful PTZ request is logged and the head stays
// at the baseline.
TEST_F(NvrhostPtz, FailuresExitNonZeroWithTheErrorsCodeAndText) {
    struct SCase {
        std::string arguments;
        std::string err;
    };
    // Error texts are compared exactly, trailing newline included; argument errors name the
    // subcommand, while camera-side errors carry a code pair.
    const SCase cases[] = {
        {"move-to 10 20 30", "nvrhost ptz: error 3/0: Not supported feature\n"},
        {"pattern begin 0", "nvrhost ptz: error 15/3: pattern position 0 is out of range: the camera has no patterns\n"},
        // A slot never written has no record at all; one cleared has one.
        {"preset go 5", "nvrhost ptz: error 7/3: preset 5 is not set\n"},
        {"preset set 5", "nvrhost ptz: error 7/3: preset 5 is not set\n"},
        {"preset go 128", "nvrhost ptz: error 15/3: preset position 128 is out of range [0 ~ 127]\n"},
        {"move-at 500 0 0", "nvrhost ptz: error 15/3: pan speed 500 is out of range [-100 ~ 100]\n"},
        {"move-at -101 0 0", "nvrhost ptz: error 15/3: pan speed -101 is out of range [-100 ~ 100]\n"},
        {"--camera 1 stop", "nvrhost ptz: error 15/3: input parameter is out of range\n"},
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
    // Not even the failed commands got a PTZ request answered with 200.
    EXPECT_TRUE(ptzRequests().empty());
    EXPECT_EQ(head(), (SPtzTriple{100, 30, 400}));
}

// A fixed camera with no head, built without hasPtz, that shares the fixture's database; the
// refusal comes from nvrhost, so the PTZ dome is never used.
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
