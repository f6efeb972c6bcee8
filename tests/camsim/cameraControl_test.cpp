// The camera's control path over real HTTP, against real RTSP clients: a
// freeze stops the data of the sessions playing now and keeps their
// connections, a cut closes them, and neither reaches a session opened
// later; the frames counted for a session are the frames its client got;
// faults set through it reach CGI and RTSP requests that come later, and a
// clear answers the requests a delay holds at once; what it cannot use is
// refused, its paths are never faulted and sit behind the camera's
// authentication.
#include "tools/camsim/cameraControl.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <string>

#include "tests/camsim/curlClient.h"
#include "tests/camsim/rtspSessionChecks.h"
#include "tests/camsim/rtspWireClient.h"
#include "tests/camsim/streamClient.h"
#include "tests/support/streamingCamera.h"

namespace kestrel {
namespace camsim {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using test::CCurlClient;
using test::CRtspWireClient;
using test::expectPlaying;
using test::kQuiet;

const std::chrono::milliseconds kWait{20000};

class CameraControlTest : public ::testing::Test {
protected:
    void SetUp() override { camera = test::startOpenCamera(); }

    // The answer to GET /camsim/COMMAND[?QUERY], with its status.
    Json control(const std::string& command, long expectedStatus = 200) {
        const test::SHttpResult result = http.get(camera->baseUrl() + "camsim/" + command);
        EXPECT_EQ(result.code, CURLE_OK) << command;
        EXPECT_EQ(result.status, expectedStatus) << command << ": " << result.body;
        EXPECT_EQ(result.contentType, "application/json") << command;
        return Json::parse(result.body, nullptr, false);
    }

    // Asks for the counters until `holds` accepts them; false when the
    // deadline passed first.
    bool waitForCounters(const std::function<bool(const Json&)>& holds) {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            if (holds(control("counters"))) {
                return true;
            }
        }
        return false;
    }

    // Waits until `count` sessions play `path`: a PLAY's answer goes out
    // just before the camera starts following its session.
    bool waitForPlaying(const std::string& path, std::size_t count) {
        return waitForCounters([&](const Json& counters) { return sessionsIn(counters, path, "playing") == count; });
    }

    static std::size_t sessionsIn(const Json& counters, const std::string& path, const std::string& state) {
        std::size_t found = 0;
        for (const Json& session : counters["sessions"]) {
            found += session["path"] == path && session["state"] == state ? 1 : 0;
        }
        return found;
    }

    std::unique_ptr<CRtspWireClient> playingClient(const char* path) {
        auto client = std::make_unique<CRtspWireClient>(camera->rtspUrl() + path);
        EXPECT_TRUE(client->connect(kWait));
        EXPECT_EQ(client->play(kWait), 200u) << path;
        return client;
    }

    std::unique_ptr<CCameraSimulator> camera;
    CCurlClient http;
};

// Both sessions of /stream1 stop and stay connected; the one of /stream2
// and a /stream1 session opened after the freeze play on.
TEST_F(CameraControlTest, FreezeStopsTheSessionsPlayingNowAndKeepsTheirConnections) {
    auto first = playingClient("stream1");
    auto second = playingClient("stream1");
    auto other = playingClient("stream2");
    ASSERT_TRUE(waitForPlaying("/stream1", 2));
    ASSERT_TRUE(waitForPlaying("/stream2", 1));

    EXPECT_EQ(control("freeze?/stream1")["frozen"], 2);
    for (CRtspWireClient* client : {first.get(), second.get()}) {
        const auto run = client->readData(kQuiet, kWait);
        EXPECT_TRUE(run.quiet);
        EXPECT_FALSE(run.closed);
    }
    expectPlaying(*other, "the session of the other path");
    auto later = playingClient("stream1");
    expectPlaying(*later, "the session opened after the freeze");

    const Json counters = control("counters");
    EXPECT_EQ(sessionsIn(counters, "/stream1", "frozen"), 2u);
    EXPECT_EQ(sessionsIn(counters, "/stream1", "playing"), 1u);
    EXPECT_EQ(counters["rtspSessionsFrozen"], 2);
    EXPECT_EQ(counters["rtspClients"], 4);
}

TEST_F(CameraControlTest, CutClosesTheConnectionsOfThePathsSessions) {
    auto cut = playingClient("stream1");
    auto other = playingClient("stream2");
    ASSERT_TRUE(waitForPlaying("/stream1", 1));

    EXPECT_EQ(control("cut?stream1")["cut"], 1);
    EXPECT_TRUE(cut->readData(kQuiet, kWait).closed);
    expectPlaying(*other, "the session of the other path");
    ASSERT_TRUE(waitForCounters([](const Json& c) { return c["rtspClients"] == 1; }));
    const Json counters = control("counters");
    EXPECT_EQ(sessionsIn(counters, "/stream1", "cut"), 1u);
    EXPECT_EQ(counters["rtspSessionsCut"], 1);
}

// The frames counted for a session are those its client received, but for
// the few in flight when it ended and the one a new medium prerolled
// before the PLAY; the stream's count holds them all.
TEST_F(CameraControlTest, SessionFramesAreTheFramesItsClientReceived) {
    test::CStreamClient client(test::rtspClient(camera->rtspUrl() + "stream1", "rtph264depay ! h264parse"));
    ASSERT_TRUE(client.ok()) << client.buildError();
    client.start();
    ASSERT_TRUE(client.waitForBuffers(20, kWait)) << client.errorText();
    client.stop();
    ASSERT_TRUE(waitForCounters([](const Json& c) { return sessionsIn(c, "/stream1", "ended") == 1; }));

    const Json counters = control("counters");
    const std::uint64_t sent = counters["sessions"][0]["frames"];
    EXPECT_GE(sent + 1, client.buffers());
    EXPECT_LE(sent, client.buffers() + 3u) << "frames counted for the session beyond those in flight";
    EXPECT_GE(counters["framesSent"]["/stream1"].get<std::uint64_t>(), sent);
}

// Faults set through the control path reach the CGI and the RTSP server
// like faults of the command line, for requests that come later, until
// they are cleared.
TEST_F(CameraControlTest, FaultsSetAndClearedWhileTheCameraRuns) {
    const std::string cgi = camera->baseUrl() + "cgi-bin/get?image.color.hue";
    EXPECT_EQ(control("fault?/cgi-bin/get=503")["target"], "/cgi-bin/get");
    EXPECT_EQ(http.get(cgi).status, 503);
    EXPECT_EQ(control("fault?%2Fstream1%3D454")["target"], "/stream1");
    CRtspWireClient refused(camera->rtspUrl() + "stream1");
    ASSERT_TRUE(refused.connect(kWait));
    EXPECT_EQ(refused.play(kWait), 454u);

    control("clear?/cgi-bin/get");
    EXPECT_EQ(http.get(cgi).status, 200);
    control("clear?/stream1");
    expectPlaying(*playingClient("stream1"), "a session after the clear");
}

// A clear answers at once the requests its fault holds back, with the
// camera's own answer.
TEST_F(CameraControlTest, ClearAnswersTheRequestsADelayHolds) {
    control("fault?/cgi-bin/get=delay:60000");
    auto held = std::async(std::launch::async, [url = camera->baseUrl()] {
        CCurlClient client;
        client.setTimeout(kWait);
        return client.get(url + "cgi-bin/get?image.color.hue");
    });
    ASSERT_TRUE(waitForCounters([](const Json& c) { return c["heldAnswers"] == 1; }));
    EXPECT_EQ(control("clear")["released"], 1);
    ASSERT_EQ(held.wait_for(kWait), std::future_status::ready);
    const test::SHttpResult answer = held.get();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body.rfind("\"ok\",", 0), 0u) << answer.body;
}

struct SRefusalCase {
    const char* request;
    long status;
    const char* errorPart;
};

void PrintTo(const SRefusalCase& c, std::ostream* out) {
    *out << c.request;
}

class CameraControlRefusalTest : public CameraControlTest, public ::testing::WithParamInterface<SRefusalCase> {};

TEST_P(CameraControlRefusalTest, AnswersWhyWithoutChangingTheCamera) {
    const SRefusalCase& c = GetParam();
    const Json answer = control(c.request, c.status);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_NE(answer["error"].get<std::string>().find(c.errorPart), std::string::npos) << answer.dump();
    EXPECT_EQ(http.get(camera->baseUrl() + "cgi-bin/get?image.color.hue").status, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, CameraControlRefusalTest,
    ::testing::Values(SRefusalCase{"fault?/cgi-bin/get", 400, "expected PATH=FAULT"},
                      SRefusalCase{"fault?/cgi-bin/get=freeze:100", 400, "RTSP paths"},
                      SRefusalCase{"fault?/stream1=drop", 400, "an RTSP path takes"},
                      SRefusalCase{"reboot", 404, "no control /camsim/reboot"}));

// A fault for every path leaves the control path alone, so the fault can
// be cleared through it.
TEST_F(CameraControlTest, ControlPathIsNeverFaulted) {
    control("fault?*=500");
    EXPECT_EQ(http.get(camera->baseUrl() + "cgi-bin/get?image.color.hue").status, 500);
    EXPECT_EQ(control("counters")["ok"], true);
    control("clear?*");
    EXPECT_EQ(http.get(camera->baseUrl() + "cgi-bin/get?image.color.hue").status, 200);
}

TEST(CameraControlAuthTest, ControlPathTakesTheCamerasCredentials) {
    SSimulatorOptions options = test::streamingOptions();
    options.serveRtsp = false;
    CCameraSimulator camera(options);
    camera.start();
    CCurlClient anonymous;
    EXPECT_EQ(anonymous.get(camera.baseUrl() + "camsim/counters").status, 401);
    CCurlClient client;
    client.setAuth(CURLAUTH_DIGEST, test::kUser, test::kPassword);
    EXPECT_EQ(client.get(camera.baseUrl() + "camsim/counters").status, 200);
}

} // namespace
} // namespace camsim
} // namespace kestrel
