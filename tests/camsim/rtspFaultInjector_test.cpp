// The RTSP server's scripted faults against real RTSP clients: what each
// kind puts on the wire (a bare connection's answers and RTP packets over
// TCP, rtspsrc over UDP), which connections a fault reaches when it is set,
// changed or cleared while the camera runs, and that a frozen session
// leaves the medium it shares playing for the others.
#include "tools/camsim/rtspFaultInjector.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/camsim/rtspSessionChecks.h"
#include "tests/camsim/rtspWireClient.h"
#include "tests/camsim/streamClient.h"
#include "tests/support/streamingCamera.h"

namespace kestrel {
namespace camsim {
namespace {

using namespace std::chrono_literals;
using test::CRtspWireClient;
using test::expectPlaying;
using test::kHealthyWindow;
using test::kQuiet;
using test::startOpenCamera;

const std::chrono::milliseconds kWait{20000};

std::unique_ptr<CRtspWireClient> connectedClient(const CCameraSimulator& camera, const char* path = "stream1") {
    auto client = std::make_unique<CRtspWireClient>(camera.rtspUrl() + path);
    EXPECT_TRUE(client->connect(kWait));
    return client;
}

struct SRequestFaultCase {
    const char* name;
    SFault fault;
    // The answers to OPTIONS, DESCRIBE and SETUP in turn, as far as the
    // case goes; 0: none within a second.
    std::vector<unsigned> statuses;
    std::chrono::milliseconds minimumTime;  // each answer's
    unsigned encoders;                      // built for the requests
};

void PrintTo(const SRequestFaultCase& c, std::ostream* out) {
    *out << c.name;
}

class RtspRequestFaultTest : public ::testing::TestWithParam<SRequestFaultCase> {};

TEST_P(RtspRequestFaultTest, TheClientSeesTheFaultsAnswers) {
    const SRequestFaultCase& c = GetParam();
    auto camera = startOpenCamera();
    camera->rtspFaults().add("/stream1", c.fault);
    auto client = connectedClient(*camera);
    const GstRTSPMethod methods[] = {GST_RTSP_OPTIONS, GST_RTSP_DESCRIBE, GST_RTSP_SETUP};
    for (std::size_t i = 0; i < c.statuses.size(); ++i) {
        SCOPED_TRACE(gst_rtsp_method_as_text(methods[i]));
        const auto answer = client->request(methods[i], c.statuses[i] == 0 ? 1000ms : kWait);
        EXPECT_FALSE(answer.closed);
        EXPECT_EQ(answer.status, c.statuses[i]);
        if (answer.status != 0) {
            EXPECT_GE(answer.took, c.minimumTime);
        }
    }
    EXPECT_EQ(camera->media().stats().encodersCreated, c.encoders);
    EXPECT_EQ(camera->media().stats().rtspClients, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RtspRequestFaultTest,
    ::testing::Values(SRequestFaultCase{"Describe503", SFault::withStatus(503), {200, 503}, 0ms, 0},
                      SRequestFaultCase{"Setup454", SFault::withStatus(454), {200, 200, 454}, 0ms, 1},
                      SRequestFaultCase{"Blackhole", SFault::blackholed(), {0}, 0ms, 0},
                      SRequestFaultCase{"Delay", SFault::delayed(600ms), {200, 200, 200}, 600ms, 1}),
    [](const ::testing::TestParamInfo<SRequestFaultCase>& info) { return std::string(info.param.name); });

struct SStreamFaultCase {
    const char* name;
    SFault fault;
    bool closes;                     // the connection ends rather than going quiet
    unsigned SMediaStats::*counted;  // the counter the fault adds to
};

void PrintTo(const SStreamFaultCase& c, std::ostream* out) {
    *out << c.name;
}

class RtspStreamFaultTest : public ::testing::TestWithParam<SStreamFaultCase> {};

TEST_P(RtspStreamFaultTest, DataStopsAfterTheGivenTimeOfPlaying) {
    const SStreamFaultCase& c = GetParam();
    auto camera = startOpenCamera();
    camera->rtspFaults().add("/stream1", c.fault);
    auto client = connectedClient(*camera);
    ASSERT_EQ(client->play(kWait), 200u);

    const auto run = client->readData(kQuiet, kWait);
    EXPECT_GT(run.packets, 0u);
    // The last packet was sent before the fault's time was up, a frame
    // interval or so before it at the earliest.
    EXPECT_GE(run.lastPacket, c.fault.delay - 300ms);
    EXPECT_EQ(run.closed, c.closes);
    EXPECT_EQ(run.quiet, !c.closes);
    EXPECT_TRUE(camera->media().waitFor([&](const SMediaStats& s) { return s.*c.counted == 1; }, kWait));
    if (!c.closes) {
        // The connection stays open and RTSP is still answered.
        EXPECT_EQ(client->request(GST_RTSP_GET_PARAMETER, kWait).status, 200u);
        EXPECT_EQ(camera->media().stats().rtspClients, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RtspStreamFaultTest,
    ::testing::Values(SStreamFaultCase{"Freeze", SFault::frozenAfter(800ms), false, &SMediaStats::rtspSessionsFrozen},
                      SStreamFaultCase{"Close", SFault::closedAfter(800ms), true, &SMediaStats::rtspSessionsCut}),
    [](const ::testing::TestParamInfo<SStreamFaultCase>& info) { return std::string(info.param.name); });

TEST(RtspFaultTest, AFreezeStopsRtpOverUdpAndKeepsTheConnection) {
    auto camera = startOpenCamera();
    camera->rtspFaults().add("*", SFault::frozenAfter(500ms));
    test::CStreamClient client("rtspsrc location=" + camera->rtspUrl() +
                               "stream1 protocols=udp latency=0 ! rtph264depay ! h264parse ! appsink name=sink");
    ASSERT_TRUE(client.ok()) << client.buildError();
    client.start();
    ASSERT_TRUE(client.waitForBuffers(1, kWait)) << client.errorText();
    ASSERT_TRUE(
        camera->media().waitFor([](const SMediaStats& s) { return s.rtspSessionsFrozen == 1; }, kWait));
    EXPECT_TRUE(client.waitForQuiet(kQuiet, kWait));
    EXPECT_EQ(camera->media().stats().rtspClients, 1u);
    EXPECT_TRUE(client.errorText().empty()) << client.errorText();
}

// A fault taken once freezes one client of a shared medium: the other
// client of that medium plays on, and so does the next one.
TEST(RtspFaultTest, AFreezeOnceStopsOneSessionAndLeavesItsSharedMediumPlaying) {
    auto camera = startOpenCamera();
    camera->rtspFaults().add("/stream1", SFault::frozenAfter(500ms).once());
    auto frozen = connectedClient(*camera);
    auto other = connectedClient(*camera);
    ASSERT_EQ(frozen->play(kWait), 200u);
    ASSERT_EQ(other->play(kWait), 200u);

    const auto run = frozen->readData(kQuiet, kWait);
    EXPECT_TRUE(run.quiet);
    EXPECT_GT(run.packets, 0u);
    expectPlaying(*other, "the frozen session's neighbour");
    EXPECT_EQ(camera->media().stats().encodersCreated, 1u);

    auto next = connectedClient(*camera);
    ASSERT_EQ(next->play(kWait), 200u);
    expectPlaying(*next, "the next session");
    EXPECT_EQ(camera->media().stats().rtspSessionsFrozen, 1u);
}

// Faults reach the connections opened after them: one set while a session
// plays leaves it alone and freezes the next; once cleared, the one after
// plays on.
TEST(RtspFaultTest, AFaultChangedWhileRunningReachesOnlyLaterConnections) {
    auto camera = startOpenCamera();
    auto running = connectedClient(*camera);
    ASSERT_EQ(running->play(kWait), 200u);

    camera->rtspFaults().add("*", SFault::frozenAfter(300ms));
    auto next = connectedClient(*camera);
    ASSERT_EQ(next->play(kWait), 200u);
    EXPECT_TRUE(next->readData(kQuiet, kWait).quiet);
    expectPlaying(*running, "the session from before the fault");

    camera->rtspFaults().clear();
    auto after = connectedClient(*camera);
    ASSERT_EQ(after->play(kWait), 200u);
    expectPlaying(*after, "the session after the fault was cleared");
    EXPECT_EQ(camera->media().stats().rtspSessionsFrozen, 1u);
}

} // namespace
} // namespace camsim
} // namespace kestrel
