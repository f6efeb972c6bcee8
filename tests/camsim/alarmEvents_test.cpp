// The camera's alarm inputs over real HTTP: the event CGI's plain answer,
// its held-open form (a part at once for every change, the state repeated
// while nothing changes), a camera that answers only plainly, the faults of
// the fault plan, and the control path that flips, freezes and ends them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "tests/camsim/curlClient.h"
#include "tests/camsim/eventStreamReader.h"
#include "tools/camsim/alarmEventStreamer.h"
#include "tools/camsim/cameraSimulator.h"

namespace kestrel {
namespace camsim {
namespace {

using namespace std::chrono_literals;
using test::CCurlClient;
using test::CEventStreamReader;
using Json = nlohmann::json;
using Parts = std::vector<CEventStreamReader::SPart>;

constexpr const char* kUser = "admin";
constexpr const char* kPassword = "brisa1234";
const std::chrono::milliseconds kWait{10000};
// How soon a change reaches a held-open stream on loopback.
const std::chrono::milliseconds kPushBound{200};

std::string okAnswer(const std::string& value) {
    return "\"ok\",\"" + value + "\",\n";
}

class AlarmEventsTest : public ::testing::Test {
protected:
    void start(bool push = true) {
        SSimulatorOptions options;
        options.model = "VE-4101";
        options.user = kUser;
        options.password = kPassword;
        options.alarmInputs = 2;
        options.pushAlarmEvents = push;
        camera = std::make_unique<CCameraSimulator>(options);
        camera->start();
        http.setAuth(CURLAUTH_DIGEST, kUser, kPassword);
    }

    std::string eventUrl(int input, bool push) const {
        return camera->baseUrl() + "cgi-bin/event?alarm_input=" + std::to_string(input) + (push ? "&mode=push" : "");
    }
    std::unique_ptr<CEventStreamReader> reader(int input) {
        return std::make_unique<CEventStreamReader>(eventUrl(input, true), kUser, kPassword);
    }
    Json control(const std::string& command, long status = 200) {
        const test::SHttpResult result = http.get(camera->baseUrl() + "camsim/" + command);
        EXPECT_EQ(result.status, status) << command << ": " << result.body;
        return Json::parse(result.body, nullptr, false);
    }
    std::unique_ptr<CCameraSimulator> camera;
    CCurlClient http;
};

TEST_F(AlarmEventsTest, PlainAnswerIsTheInputsStateNow) {
    start();
    EXPECT_TRUE(camera->setAlarmInput(2, true));
    EXPECT_FALSE(camera->setAlarmInput(3, true));
    const std::pair<std::string, std::string> cases[] = {
        {"alarm_input=1", okAnswer("0")},
        {"alarm_input=2", okAnswer("1")},
        {"alarm_input=3", "\"error\",\"unknown\",\n"},
        {"alarm_input=0", "\"error\",\"unknown\",\n"},
        {"alarm_input=two", "\"error\",\"invalid\",\n"},
        {"", "\"error\",\"invalid\",\n"},
        // A camera that holds no stream for an input it lacks.
        {"alarm_input=3&mode=push", "\"error\",\"unknown\",\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const test::SHttpResult result = http.get(camera->baseUrl() + "cgi-bin/event?" + c.first);
        EXPECT_EQ(result.status, 200);
        EXPECT_EQ(result.body, c.second);
        EXPECT_EQ(result.contentType, "text/plain");
    }
}

// The first part is the state when the client came; each change follows
// at once, only to the clients of that input; the state is repeated while
// nothing changes.
TEST_F(AlarmEventsTest, HeldOpenStreamPushesEveryChangeAtOnceAndRepeatsTheState) {
    start();
    auto first = reader(1);
    auto second = reader(2);
    ASSERT_TRUE(first->waitForParts(1, kWait));
    ASSERT_TRUE(second->waitForParts(1, kWait));
    EXPECT_EQ(first->parts()[0].state, '0');
    EXPECT_NE(first->body().find(std::string("--") + CAlarmEventStreamer::kBoundary), std::string::npos);
    EXPECT_EQ(camera->alarmEventClients(), 2u);

    const std::size_t before = first->parts().size();
    const std::size_t secondBefore = second->parts().size();
    const auto flipped = std::chrono::steady_clock::now();
    ASSERT_TRUE(camera->setAlarmInput(1, true));
    ASSERT_TRUE(first->waitFor([&](const Parts& parts, bool) { return parts.size() > before; }, kWait));
    const CEventStreamReader::SPart arrived = first->parts()[before];
    EXPECT_EQ(arrived.state, '1');
    EXPECT_LT(arrived.at - flipped, kPushBound);
    // Input 2 hears nothing of it but its own repeats.
    for (std::size_t i = secondBefore; i < second->parts().size(); ++i)
        EXPECT_EQ(second->parts()[i].state, '0');

    // Repeats come at the heartbeat while nothing changes.
    const std::size_t settled = first->parts().size();
    ASSERT_TRUE(first->waitFor([&](const Parts& parts, bool) { return parts.size() >= settled + 2; },
                               4 * CAlarmEventStreamer::kHeartbeat));
    const Parts parts = first->parts();
    EXPECT_EQ(parts[settled].state, '1');
    EXPECT_EQ(parts[settled + 1].state, '1');
    const auto gap = parts[settled + 1].at - parts[settled].at;
    EXPECT_GT(gap, CAlarmEventStreamer::kHeartbeat / 2);
    EXPECT_LT(gap, CAlarmEventStreamer::kHeartbeat * 3 / 2);
}

TEST_F(AlarmEventsTest, CameraThatAnswersOnlyPlainlyIgnoresTheHeldOpenForm) {
    start(false);
    camera->setAlarmInput(1, true);
    const test::SHttpResult result = http.get(eventUrl(1, true));
    EXPECT_EQ(result.body, okAnswer("1"));
    EXPECT_EQ(result.contentType, "text/plain");
    EXPECT_EQ(camera->alarmEventClients(), 0u);
}

// The fault plan applies to the event CGI as to any other: a status
// instead of the stream, and a delay after which the stream is served.
TEST_F(AlarmEventsTest, FaultsReachTheEventCgi) {
    start();
    camera->faults().add("/cgi-bin/event", SFault::withStatus(503).once());
    EXPECT_EQ(http.get(eventUrl(1, false)).status, 503);

    camera->faults().add("/cgi-bin/event", SFault::delayed(300ms).once());
    const auto asked = std::chrono::steady_clock::now();
    auto delayed = reader(1);
    ASSERT_TRUE(delayed->waitForParts(1, kWait));
    EXPECT_GE(delayed->parts()[0].at - asked, 300ms);
    EXPECT_NE(delayed->body().find(CAlarmEventStreamer::kBoundary), std::string::npos);
}

// A person flips inputs through the control path; a freeze stops the
// parts of the streams open now (heartbeats too) while their connections
// stay; a cut ends them.
TEST_F(AlarmEventsTest, ControlPathFlipsFreezesAndEndsTheInputs) {
    start();
    Json answer = control("alarm?input=2&state=toggle");
    EXPECT_EQ(answer["inputs"], Json::parse(R"([{"input":1,"state":"inactive"},{"input":2,"state":"active"}])"));
    EXPECT_EQ(control("alarm?input=1&state=active")["inputs"][0]["state"], "active");
    EXPECT_EQ(control("alarm")["inputs"][1]["state"], "active");
    EXPECT_EQ(camera->alarmInput(1), true);
    EXPECT_EQ(control("alarm?input=9&state=active", 400)["ok"], false);
    EXPECT_EQ(control("alarm?input=1&state=ajar", 400)["ok"], false);

    auto frozen = reader(1);
    // A client counts from before its first part.
    ASSERT_TRUE(frozen->waitForParts(1, kWait));
    EXPECT_EQ(control("counters")["alarmEventClients"], 1);
    EXPECT_EQ(control("freeze?/cgi-bin/event")["frozen"], 1);
    const std::size_t before = frozen->parts().size();
    control("alarm?input=1&state=inactive");
    EXPECT_FALSE(frozen->waitFor([&](const Parts& parts, bool ended) { return parts.size() > before || ended; },
                                 3 * CAlarmEventStreamer::kHeartbeat));
    EXPECT_EQ(camera->alarmEventClients(), 1u);

    auto cut = reader(2);
    ASSERT_TRUE(cut->waitForParts(1, kWait));
    EXPECT_EQ(control("cut?/cgi-bin/event")["cut"], 2);
    EXPECT_TRUE(cut->waitFor([](const Parts&, bool ended) { return ended; }, kWait));
    EXPECT_EQ(cut->status(), 200);
}

TEST_F(AlarmEventsTest, StoppedCameraEndsItsStreamsAndServesNewOnesWhenBack) {
    start();
    auto before = reader(1);
    ASSERT_TRUE(before->waitForParts(1, kWait));
    camera->stop();
    EXPECT_TRUE(before->waitFor([](const Parts&, bool ended) { return ended; }, kWait));
    camera->setAlarmInput(1, true);
    camera->start();
    auto after = reader(1);
    ASSERT_TRUE(after->waitForParts(1, kWait));
    EXPECT_EQ(after->parts()[0].state, '1');
}

} // namespace
} // namespace camsim
} // namespace kestrel
