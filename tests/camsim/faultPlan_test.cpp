// Faults on demand, over HTTP: each kind as a client meets it and as the
// request log records it, which request a target matches, and how long a
// fault lasts.
#include "tools/camsim/faultPlan.h"

#include <gtest/gtest.h>

#include <future>

#include "tests/camsim/curlClient.h"
#include "tools/camsim/cameraSimulator.h"

namespace kestrel {
namespace camsim {
namespace {

using test::CCurlClient;
using test::SHttpResult;

// Used both as the wait for the request log to fill and as the deadline for a held answer once it
// is released.
const std::chrono::milliseconds kLogWait{5000};
// Written with its leading slash, as the fault plan and the request log see a target; the path and
// the query together make one fault target.
const char kModelQuery[] = "/cgi-bin/get?system.information.model_name";

// Each test gets a fresh simulator without authentication, so a CCurlClient with no credentials is
// answered. The model name BX-2120 is the value the expected bodies carry.
class FaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        SSimulatorOptions options;
        options.model = "BX-2120";
        options.auth = EAuthScheme::None;
        m_simulator = std::make_unique<CCameraSimulator>(options);
        m_simulator->start();
    }

    // The base URL already ends with '/', so the target's leading slash is dropped. All calls
    // share m_client, so they may reuse one connection.
    SHttpResult get(const std::string& target) { return m_client.get(m_simulator->baseUrl() + target.substr(1)); }

    // The status the log recorded for the only request sent so far.
    unsigned loggedStatus() {
        // The log entry may land after the client already has its answer, so the log is waited on
        // first. A failed wait still falls through to the check below.
        EXPECT_TRUE(m_simulator->requestLog().waitForSize(1, kLogWait));
        auto entries = m_simulator->requestLog().entries();
        // 999 is a status that no case expects, so an empty log fails the comparison instead of
        // reading past the end.
        return entries.empty() ? 999 : entries.back().status;
    }

    std::unique_ptr<CCameraSimulator> m_simulator;
    CCurlClient m_client;
};

// status and contentType are what the client should see and what the log should record; an empty
// contentType means the answer carried no Content-Type header.
struct SFaultCase {
    const char* name;
    SFault fault;
    long status;
    const char* contentType;
    const char* body;
};

void PrintTo(const SFaultCase& c, std::ostream* out) {
    *out << c.name;
}

// Combines the fixture's simulator and client with a parameter per fault kind.
class FaultKindTest : public FaultTest, public ::testing::WithParamInterface<SFaultCase> {};

TEST_P(FaultKindTest, ClientSeesTheInjectedAnswer) {
    const SFaultCase& c = GetParam();
    m_simulator->faults().add(kModelQuery, c.fault);
    auto result = get(kModelQuery);
    ASSERT_EQ(result.code, CURLE_OK);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.contentType, c.contentType);
    EXPECT_EQ(result.body, c.body);
    // An injected status reaches the log as well as the wire, so the two must agree.
    EXPECT_EQ(loggedStatus(), static_cast<unsigned>(c.status));
}

// The generator names each instance after its case's name, so names must be unique and valid in a
// test name. TooShort answers "ok" with an empty value, Malformed sends HTML under text/plain, and
// withContentType's true flag turns the body itself into XML.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FaultKindTest,
    ::testing::Values(
        SFaultCase{"Status500", SFault::withStatus(500), 500, "", ""},
        SFaultCase{"Status204", SFault::withStatus(204), 204, "", ""},
        SFaultCase{"Status401", SFault::withStatus(401), 401, "", ""},
        SFaultCase{"TooShort", SFault::tooShort(), 200, "text/plain", "\"ok\",\"\",\n"},
        SFaultCase{"Malformed", SFault::malformed(), 200, "text/plain", "<html><body>Internal error</body></html>\n"},
        SFaultCase{"XmlTypeWithCharset", SFault::withContentType("text/xml; charset=UTF-8"), 200,
                   "text/xml; charset=UTF-8", "\"ok\",\"BX-2120\",\n"},
        SFaultCase{"XmlBody", SFault::withContentType("text/xml", true), 200, "text/xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response><status>ok</status>"
                   "<key>system.information.model_name</key><value>BX-2120</value></response>\n"}),
    [](const ::testing::TestParamInfo<SFaultCase>& info) { return std::string(info.param.name); });

// The dropped request is this client's first, on a new connection, so libcurl does not send it
// again. The log records it with status 0, meaning no answer went out. After clear() the same
// target is answered normally.
TEST_F(FaultTest, DroppedConnectionGivesTheClientNothing) {
    m_simulator->faults().add(kModelQuery, SFault::dropped());
    auto result = get(kModelQuery);
    EXPECT_EQ(result.code, CURLE_GOT_NOTHING);
    EXPECT_EQ(loggedStatus(), 0u);
    m_simulator->faults().clear();
    EXPECT_EQ(get(kModelQuery).body, "\"ok\",\"BX-2120\",\n");
}

// The command line's form of a fault: each kind, and what is refused.
TEST(FaultSpecTest, CommandLineFormsAndRefusals) {
    // A null target marks a refused spec; the other fields are then unused. The rows show that the
    // split is at the last '=' ("…hue=5=truncate" targets "…hue=5"), that a missing leading slash
    // is added, that non-status kinds carry status 200, and that durations are milliseconds.
    struct SCase {
        const char* text;
        const char* target;  // null: refused
        SFault::EKind kind;
        unsigned status;
        long delayMs;
    };
    const SCase cases[] = {
        {"/cgi-bin/get?image.color.hue=500", "/cgi-bin/get?image.color.hue", SFault::EKind::Status, 500, 0},
        {"cgi-bin/set=delay:1500", "/cgi-bin/set", SFault::EKind::Delay, 200, 1500},
        {"*=drop", "*", SFault::EKind::Drop, 200, 0},
        {"/cgi-bin/set?image.color.hue=5=truncate", "/cgi-bin/set?image.color.hue=5", SFault::EKind::CutShort, 200,
         0},
        {"/cgi-bin/get=malformed", "/cgi-bin/get", SFault::EKind::Body, 200, 0},
        {"/stream1=freeze:500", "/stream1", SFault::EKind::Freeze, 200, 500},
        {"stream2=close:0", "/stream2", SFault::EKind::Close, 200, 0},
        {"*=blackhole", "*", SFault::EKind::Blackhole, 200, 0},
        {"/stream1=freeze", nullptr, SFault::EKind::Status, 0, 0},
        {"/stream1=close:soon", nullptr, SFault::EKind::Status, 0, 0},
        {"/stream1=freeze:9999999", nullptr, SFault::EKind::Status, 0, 0},
        {"/cgi-bin/get", nullptr, SFault::EKind::Status, 0, 0},
        {"=500", nullptr, SFault::EKind::Status, 0, 0},
        {"/cgi-bin/get=99", nullptr, SFault::EKind::Status, 0, 0},
        {"/cgi-bin/get=600", nullptr, SFault::EKind::Status, 0, 0},
        {"/cgi-bin/get=delay:", nullptr, SFault::EKind::Status, 0, 0},
        {"/cgi-bin/get=delay:-5", nullptr, SFault::EKind::Status, 0, 0},
        {"/cgi-bin/get=delay:9999999", nullptr, SFault::EKind::Status, 0, 0},
        {"/cgi-bin/get=slow", nullptr, SFault::EKind::Status, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto parsed = parseFaultSpec(c.text, error);
        ASSERT_EQ(parsed.has_value(), c.target != nullptr) << error;
        if (!parsed) {
            // A refusal's message must quote the spec it refused.
            EXPECT_NE(error.find(c.text), std::string::npos) << error;
            continue;
        }
        // first is the normalized target, second the fault.
        EXPECT_EQ(parsed->first, c.target);
        EXPECT_EQ(parsed->second.kind, c.kind);
        EXPECT_EQ(parsed->second.status, c.status);
        EXPECT_EQ(parsed->second.delay.count(), c.delayMs);
    }
}

// Which server a command-line fault goes to, and the faults a target's
// server cannot give.
TEST(FaultSpecTest, CommandLineFaultsGoToTheServerTheyMeanSomethingTo) {
    // Both false means routeFault refuses the pair.
    struct SCase {
        const char* text;
        bool cgi;
        bool rtsp;  // neither: refused
    };
    // Stream paths route only to RTSP, and "*" routes by kind: statuses, drop and malformed go to
    // the CGI server, freeze, close and blackhole to RTSP, and delay to both. Kinds that a
    // target's server cannot give, such as freeze on a CGI path or drop on a stream, are refused.
    const SCase cases[] = {
        {"/stream1=503", false, true},        {"/mpeg4=454", false, true},
        {"/stream2=delay:100", false, true},  {"/stream1=freeze:100", false, true},
        {"/stream1=close:100", false, true},  {"/stream1=blackhole", false, true},
        {"*=500", true, false},               {"*=503", true, false},
        {"*=drop", true, false},              {"*=malformed", true, false},
        {"*=delay:100", true, true},          {"*=freeze:100", false, true},
        {"*=close:100", false, true},         {"*=blackhole", false, true},
        {"/cgi-bin/get=503", true, false},    {"/cgi-bin/get=delay:100", true, false},
        {"/cgi-bin/get=freeze:100", false, false}, {"/cgi-bin/mjpeg=blackhole", false, false},
        {"/stream1=drop", false, false},      {"/stream1=truncate", false, false},
        {"/stream1=200", false, false},
    };
    // The paths routeFault treats as RTSP targets; anything else counts as a CGI path.
    const std::vector<std::string> rtspPaths = {"/stream1", "/stream2", "/mpeg4"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto parsed = parseFaultSpec(c.text, error);
        ASSERT_TRUE(parsed) << error;
        const auto route = routeFault(parsed->first, parsed->second, rtspPaths, error);
        ASSERT_EQ(route.has_value(), c.cgi || c.rtsp) << error;
        if (!route) {
            // A refused route's message must name the target.
            EXPECT_NE(error.find(parsed->first), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(route->cgi, c.cgi);
        EXPECT_EQ(route->rtsp, c.rtsp);
    }
}

TEST_F(FaultTest, DelayOutlastsTheClientWithoutBlockingOtherRequests) {
    // The 30 s delay far outlasts the 300 ms client timeout, so the client gives up while the
    // server still holds the answer.
    m_simulator->faults().add(kModelQuery, SFault::delayed(std::chrono::seconds(30)));
    m_client.setTimeout(std::chrono::milliseconds(300));
    auto slow = get(kModelQuery);
    EXPECT_EQ(slow.code, CURLE_OPERATION_TIMEDOUT);

    // The server thread is free while the answer is held.
    CCurlClient other;
    auto fast = other.get(m_simulator->baseUrl() + "cgi-bin/get?image.color.hue");
    EXPECT_EQ(fast.body, "\"ok\",\"0\",\n");

    // A paused connection is not read, so the server learns of the
    // abandoned request when it closes the connection: it is logged then,
    // without a status.
    m_simulator->stop();
    auto entries = m_simulator->requestLog().entries();
    bool abandonedLogged = false;
    for (const auto& entry : entries) {
        // Status 0 is how the log marks a request that got no answer.
        abandonedLogged |= entry.target() == kModelQuery && entry.status == 0;
    }
    EXPECT_TRUE(abandonedLogged);
}

TEST_F(FaultTest, BigBodyWithOrWithoutALength) {
    // 3 MiB of 'x'. The second add for the same target must take over from the first for the
    // second pass to see no Content-Length, which curl reports as -1.
    constexpr std::size_t kBytes = 3 * 1024 * 1024;
    for (const bool withoutLength : {false, true}) {
        SCOPED_TRACE(withoutLength ? "without a length" : "with a length");
        m_simulator->faults().add(kModelQuery, SFault::bigBody(kBytes, withoutLength));
        const auto result = get(kModelQuery);
        ASSERT_EQ(result.code, CURLE_OK);
        EXPECT_EQ(result.status, 200);
        EXPECT_EQ(result.body, std::string(kBytes, 'x'));
        EXPECT_EQ(result.contentLength, withoutLength ? -1 : static_cast<curl_off_t>(kBytes));
    }
}

// A trickled answer is the camera's own, a byte per interval; a client that
// gives up leaves the server serving others.
TEST_F(FaultTest, TrickledAnswerArrivesByteByByte) {
    // 16 bytes at 10 ms each, so the whole answer takes at least 160 ms. A trickled answer
    // announces no length.
    const std::string answer = "\"ok\",\"BX-2120\",\n";
    const std::chrono::milliseconds interval(10);
    m_simulator->faults().add(kModelQuery, SFault::trickled(interval));
    const auto start = std::chrono::steady_clock::now();
    const auto whole = get(kModelQuery);
    EXPECT_GE(std::chrono::steady_clock::now() - start, interval * static_cast<int>(answer.size()));
    ASSERT_EQ(whole.code, CURLE_OK);
    EXPECT_EQ(whole.body, answer);
    EXPECT_EQ(whole.contentLength, -1);

    // At one byte per second, a 300 ms timeout leaves the client at most a byte or so, well short
    // of the 16.
    m_simulator->faults().add(kModelQuery, SFault::trickled(std::chrono::seconds(1)));
    m_client.setTimeout(std::chrono::milliseconds(300));
    const auto abandoned = get(kModelQuery);
    EXPECT_EQ(abandoned.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_LT(abandoned.body.size(), answer.size());
    CCurlClient other;
    // The server still answers a fresh client after the abandoned trickle.
    EXPECT_EQ(other.get(m_simulator->baseUrl() + "cgi-bin/get?image.color.hue").body, "\"ok\",\"0\",\n");
}

TEST_F(FaultTest, CutShortAnswerEndsBeforeItsAnnouncedLength) {
    // once() limits the fault to the next matching request. The cut answer stops after 8 bytes
    // while announcing the full length, hence CURLE_PARTIAL_FILE, yet the log records the 200 that
    // was sent.
    m_simulator->faults().add(kModelQuery, SFault::cutShort().once());
    const auto cut = get(kModelQuery);
    EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(cut.body, "\"ok\",\"BX");
    EXPECT_EQ(loggedStatus(), 200u);
    EXPECT_EQ(get(kModelQuery).body, "\"ok\",\"BX-2120\",\n");
}

// 200 ms stays under the client's default 5 s timeout, so the delayed answer arrives, carrying the
// hue as it is when answered.
TEST_F(FaultTest, ShortDelayStillAnswersWithTheCurrentState) {
    m_simulator->faults().add("/cgi-bin/get?image.color.hue", SFault::delayed(std::chrono::milliseconds(200)));
    auto start = std::chrono::steady_clock::now();
    auto result = get("/cgi-bin/get?image.color.hue");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, "\"ok\",\"0\",\n");
}

// A held answer waits for the test, not for a clock; once released, later
// requests for the same fault are answered at once.
TEST_F(FaultTest, HeldAnswerGoesOutWhenReleased) {
    m_simulator->faults().add(kModelQuery, SFault::heldUntilReleased());
    // get blocks until the release, so it runs on its own thread; m_client is used only there, and
    // the main thread uses `other`.
    auto held = std::async(std::launch::async, [this] { return get(kModelQuery); });
    // Still waiting after 300 ms shows that the answer is being held rather than delayed.
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    m_simulator->releaseHeldAnswers();
    ASSERT_EQ(held.wait_for(kLogWait), std::future_status::ready);
    EXPECT_EQ(held.get().body, "\"ok\",\"BX-2120\",\n");
    CCurlClient other;
    EXPECT_EQ(other.get(m_simulator->baseUrl() + std::string(kModelQuery).substr(1)).body, "\"ok\",\"BX-2120\",\n");
    // Waiting until the log settles before counting ensures that both requests, and no third, were
    // logged.
    EXPECT_TRUE(m_simulator->requestLog().waitSettled(kLogWait));
    EXPECT_EQ(m_simulator->requestLog().size(), 2u);
}

// Precedence runs from the exact target with its query, through the path, to "*". Once the
// one-time fault on "…hue=5" is spent, that request falls back to "/cgi-bin/set" (500). "…hue=6"
// matches only the path, and the model query matches only "*" (503).
TEST_F(FaultTest, MostSpecificTargetWinsAndOnceLastsOneRequest) {
    m_simulator->faults().add("*", SFault::withStatus(503));
    m_simulator->faults().add("/cgi-bin/set", SFault::withStatus(500));
    m_simulator->faults().add("/cgi-bin/set?image.color.hue=5", SFault::tooShort().once());

    EXPECT_EQ(get("/cgi-bin/set?image.color.hue=5").body, "\"ok\",\"\",\n");
    EXPECT_EQ(get("/cgi-bin/set?image.color.hue=5").status, 500);
    EXPECT_EQ(get("/cgi-bin/set?image.color.hue=6").status, 500);
    EXPECT_EQ(get(kModelQuery).status, 503);

    // Removing "*" leaves the model query unfaulted; the set requests were all answered by faults,
    // so the hue stays at its starting "0".
    m_simulator->faults().remove("*");
    EXPECT_EQ(get(kModelQuery).status, 200);
    // The faulted writes never reached the camera's state.
    EXPECT_EQ(m_simulator->state().settings.get("image.color.hue"), "0");
}

} // namespace
} // namespace camsim
} // namespace kestrel
