// nvrhost events, started as a separate process with the real plug-in,
// against a simulated camera in this process: several inputs at once with
// their changes and pings as JSON lines and a summary each; a camera away
// at the start followed once it is back (the stream built again); a camera
// that stops answering mid-stream (pings go on, flagged, and the run ends
// with exit status 1); an input the camera does not have, refused at once;
// command lines refused before anything is sent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/nvrhostRun.h"
#include "tests/support/tempDir.h"
#include "tools/camsim/cameraSimulator.h"

namespace kestrel {
namespace test {
namespace {

using Json = nlohmann::json;

constexpr std::chrono::seconds kEventBound{20};

class NvrhostEvents : public testing::Test {
protected:
    NvrhostEvents() {
        camsim::SSimulatorOptions options;
        options.model = "VE-4101";
        options.user = "admin";
        options.password = "brisa1234";  // the model list's default credentials
        options.alarmInputs = 2;
        m_camera = std::make_unique<camsim::CCameraSimulator>(options);
        m_camera->start();
    }
    std::string address() const { return m_camera->address(); }
    std::string db() const { return m_dir.file("host.db"); }
    std::unique_ptr<CRunningProcess> events(const std::vector<std::string>& arguments) {
        std::vector<std::string> all = {"events", address()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return std::make_unique<CRunningProcess>(NvrhostCommand(db(), all));
    }
    // The JSON lines of a run's output.
    static std::vector<Json> lines(const SNvrhostRun& run) {
        std::vector<Json> parsed;
        std::istringstream text(run.out);
        std::string line;
        while (std::getline(text, line))
            parsed.push_back(Json::parse(line, nullptr, false));
        return parsed;
    }
    static Json summaryOf(const std::vector<Json>& all, int input) {
        for (const Json& line : all)
            if (line.is_object() && line["kind"] == "summary" && line["input"] == input)
                return line;
        return Json();
    }

    CTempDir m_dir;
    std::unique_ptr<camsim::CCameraSimulator> m_camera;
};

TEST_F(NvrhostEvents, SeveralInputsAtOnceAsJsonLines) {
    auto host = events({"0", "1", "--ping", "1", "--seconds", "60", "--json"});
    ASSERT_TRUE(host->waitForOutput("(a held-open stream)", kEventBound)) << host->run().err;
    ASSERT_TRUE(host->waitForOutput("(a held-open stream)", kEventBound)) << host->run().err;
    m_camera->setAlarmInput(2, true);
    ASSERT_TRUE(host->waitForOutput(R"("input":1,"deviceIndex":2,"kind":"state","state":"active")", kEventBound))
        << host->run().out;
    ASSERT_TRUE(host->waitForOutput(R"("input":1,"deviceIndex":2,"kind":"ping","state":"active")", kEventBound))
        << host->run().out;
    // Each input's source pings on its own second: the other's first ping
    // may still be on its way.
    ASSERT_TRUE(host->waitForOutput(R"("input":0,"deviceIndex":1,"kind":"ping")", kEventBound)) << host->run().out;
    host->signal(SIGINT);
    const SNvrhostRun& r = host->finish();
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<Json> all = lines(r);
    for (const Json& line : all)
        EXPECT_TRUE(line.is_object()) << r.out;
    const Json first = summaryOf(all, 0);
    const Json second = summaryOf(all, 1);
    EXPECT_EQ(first["changes"], 0) << r.out;
    EXPECT_EQ(second["changes"], 1) << r.out;
    EXPECT_EQ(second["state"], "active");
    EXPECT_GE(first["pings"].get<int>(), 1);
    EXPECT_EQ(first["following"], true);
    EXPECT_EQ(second["following"], true);
}

// No camera when the run starts: the controller cannot make the stream and
// the driver asks again with its back-off; once the camera is back the
// input is followed.
TEST_F(NvrhostEvents, CameraAwayAtTheStartIsFollowedOnceItIsBack) {
    m_camera->stop();
    auto host = events({"0", "--seconds", "60", "--json"});
    ASSERT_TRUE(host->waitForError("reconnecting in 1 s", kEventBound)) << host->run().err;
    m_camera->setAlarmInput(1, true);
    m_camera->start();
    ASSERT_TRUE(host->waitForOutput(R"("kind":"state","state":"active")", kEventBound)) << host->run().out;
    host->signal(SIGTERM);
    const SNvrhostRun& r = host->finish();
    EXPECT_EQ(r.status, 0) << r.err;
    const Json summary = summaryOf(lines(r), 0);
    EXPECT_GE(summary["restarts"].get<int>(), 1) << r.out;
    EXPECT_EQ(summary["following"], true);
}

// The camera goes away mid-stream: the source says why, pings go on with
// the last state flagged silent, and a run that ends so fails.
TEST_F(NvrhostEvents, CameraThatStopsAnsweringMidStream) {
    auto host = events({"1", "--ping", "1", "--seconds", "60", "--json"});
    ASSERT_TRUE(host->waitForOutput("(a held-open stream)", kEventBound)) << host->run().err;
    m_camera->stop();
    ASSERT_TRUE(host->waitForOutput(R"("kind":"warning")", kEventBound)) << host->run().out;
    ASSERT_TRUE(host->waitForOutput(R"("kind":"ping","state":"inactive","sequence":0,"cameraSilent":true)",
                                    kEventBound))
        << host->run().out;
    host->signal(SIGINT);
    const SNvrhostRun& r = host->finish();
    EXPECT_EQ(r.status, 1) << r.err;
    const Json summary = summaryOf(lines(r), 1);
    EXPECT_EQ(summary["following"], false) << r.out;
    EXPECT_NE(summary["trouble"].get<std::string>().find(address()), std::string::npos) << r.out;
}

TEST_F(NvrhostEvents, InputTheCameraLacksEndsTheRunAtOnce) {
    auto host = events({"5", "--seconds", "60"});
    const SNvrhostRun& r = host->finish();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("the camera has no alarm input 5; not trying again"), std::string::npos) << r.err;
}

TEST_F(NvrhostEvents, CommandLinesRefusedBeforeAnythingIsSent) {
    const std::vector<std::vector<std::string>> cases = {
        {"events", address()},
        {"events", address(), "-1"},
        {"events", address(), "zero"},
        {"events", address(), "0", "--ping", "soon"},
        {"events", address(), "0", "--seconds", "0"},
        {"events", "ftp://" + address(), "0"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments.back());
        const SNvrhostRun r = RunNvrhost(db(), arguments);
        EXPECT_EQ(r.status, 2) << r.err;
    }
    EXPECT_TRUE(m_camera->requestLog().entries().empty());
}

} // namespace
} // namespace test
} // namespace kestrel
