// The simulator as a server: identification against the shipped model list,
// Basic and Digest authentication as the request log records it, keep-alive
// connections and binding to a chosen loopback address.
#include "tools/camsim/cameraSimulator.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/camsim/curlClient.h"

namespace kestrel {
namespace camsim {
namespace {

using test::CCurlClient;

// Bound for each wait on the request log; the log is filled as the answer goes out, so a test that
// read it at once could still miss the last request.
const std::chrono::milliseconds kLogWait{5000};

// A missing or unreadable list throws with the reader's own error text, so the test fails with
// that message instead of running on an empty list.
SModelListInfo shippedModelList() {
    std::string error;
    auto list = readModelListInfo(BRISA_DATA_DIR "/orvo_model_list.xml", error);
    if (!list) {
        throw std::runtime_error(error);
    }
    return *list;
}

// With no model set, applying the list picks its first model and the family's user and password;
// with a model already named, only its PTZ flag follows the list, and a model the list lacks ends
// up without PTZ rather than with an error.
TEST(CameraSimulatorTest, ShippedModelListGivesFamilyCredentialsAndFirstModel) {
    SModelListInfo list = shippedModelList();
    EXPECT_EQ(list.family, "Brisa");
    SSimulatorOptions options;
    applyModelList(list, options);
    EXPECT_EQ(options.model, "BX-2120");
    EXPECT_EQ(options.user, "admin");
    EXPECT_EQ(options.password, "brisa1234");
    EXPECT_FALSE(options.hasPtz);

    for (const char* model : {"DP-3320Z", "VE-4101"}) {
        SSimulatorOptions withPtz;
        withPtz.model = model;
        applyModelList(list, withPtz);
        EXPECT_TRUE(withPtz.hasPtz) << model;
    }
    // applyModelList returns nothing to check, so an unlisted model can only show up as
    // capabilities left at their defaults.
    SSimulatorOptions unlisted;
    unlisted.model = "BX-9999";
    applyModelList(list, unlisted);
    EXPECT_FALSE(unlisted.hasPtz);
}

// Each model has the alarm inputs its capability profile lists.
TEST(CameraSimulatorTest, AlarmInputsComeFromTheModelsProfile) {
    const SModelListInfo list = shippedModelList();
    // Each pair is a model and the alarm-input count its profile should give; a model the list
    // names without inputs and one it lacks entirely both end at zero.
    const std::pair<const char*, int> cases[] = {
        {"BX-2120", 1}, {"LC-212B", 1}, {"DP-3320Z", 2}, {"VE-4101", 2}, {"Generic", 0}, {"BX-9999", 0}};
    for (const auto& c : cases) {
        SSimulatorOptions options;
        options.model = c.first;
        applyModelList(list, options);
        EXPECT_EQ(options.alarmInputs, c.second) << c.first;
    }
}

// The serial comes from the options and the firmware version only from the list, so the three
// answers check both sources; each is the text form with quoted status and value, a trailing comma
// and a newline, served as text/plain.
TEST(CameraSimulatorTest, AnswersTheIdentificationQueriesOfTheModelList) {
    SSimulatorOptions options;
    options.model = "DP-3320Z";
    options.serial = "BR7731XK02";
    applyModelList(shippedModelList(), options);
    CCameraSimulator simulator(options);
    simulator.start();
    CCurlClient client;
    // CURLAUTH_ANY lets curl answer with whichever scheme the server's challenge offers.
    client.setAuth(CURLAUTH_ANY, "admin", "brisa1234");

    struct SCase {
        const char* query;
        const char* body;
    };
    const SCase cases[] = {
        {"cgi-bin/get?system.information.model_name", "\"ok\",\"DP-3320Z\",\n"},
        {"cgi-bin/get?system.information.serial_number", "\"ok\",\"BR7731XK02\",\n"},
        {"cgi-bin/get?system.information.fw_version", "\"ok\",\"V2.4.1 build 240812\",\n"},
    };
    for (const auto& c : cases) {
        auto result = client.get(simulator.baseUrl() + c.query);
        ASSERT_EQ(result.code, CURLE_OK) << c.query;
        EXPECT_EQ(result.status, 200) << c.query;
        EXPECT_EQ(result.contentType, "text/plain") << c.query;
        EXPECT_EQ(result.body, c.body) << c.query;
    }
}

// One authentication scenario: the scheme the camera demands, the curl method the client may use,
// the password it sends, the status it finally reads and the log the camera should have kept for
// it.
struct SAuthCase {
    const char* name;
    EAuthScheme server;
    unsigned long clientMethod;
    const char* password;
    long finalStatus;
    std::vector<std::pair<std::string, unsigned>> log;  // (scheme, status) of each request
};

// Gives gtest the case name instead of a byte dump of the struct in failure output.
void PrintTo(const SAuthCase& c, std::ostream* out) {
    *out << c.name;
}

class CameraSimulatorAuthTest : public ::testing::TestWithParam<SAuthCase> {};

TEST_P(CameraSimulatorAuthTest, AcceptsOnlyTheRightCredentialsInItsScheme) {
    const SAuthCase& c = GetParam();
    SSimulatorOptions options;
    options.model = "BX-2120";
    options.user = "admin";
    options.password = "brisa1234";
    options.auth = c.server;
    CCameraSimulator simulator(options);
    simulator.start();
    CCurlClient client;
    client.setAuth(c.clientMethod, "admin", c.password);

    auto result = client.get(simulator.baseUrl() + "cgi-bin/get?lens.focus_mode");
    ASSERT_EQ(result.code, CURLE_OK);
    EXPECT_EQ(result.status, c.finalStatus);
    if (c.finalStatus == 200) {
        EXPECT_EQ(result.body, "\"ok\",\"auto\",\n");
    }

    // Waits for the expected count first, then checks the exact size so a surplus entry fails too;
    // with Digest, curl's first request carries no credentials and draws the challenge, which is
    // why those cases log a "none" 401 before the digest entry.
    ASSERT_TRUE(simulator.requestLog().waitForSize(c.log.size(), kLogWait));
    auto entries = simulator.requestLog().entries();
    ASSERT_EQ(entries.size(), c.log.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].method, "GET");
        EXPECT_EQ(entries[i].target(), "/cgi-bin/get?lens.focus_mode");
        EXPECT_EQ(entries[i].authScheme, c.log[i].first) << "request " << i;
        EXPECT_EQ(entries[i].status, c.log[i].second) << "request " << i;
    }
}

// The name lambda makes each case's name the test suffix, so names must stay unique;
// DigestRefusesBasic logs a single entry because curl, held to Basic, sends credentials up front
// and cannot follow the digest challenge.
INSTANTIATE_TEST_SUITE_P(
    Schemes, CameraSimulatorAuthTest,
    ::testing::Values(
        SAuthCase{"DigestRight", EAuthScheme::Digest, CURLAUTH_DIGEST, "brisa1234", 200, {{"none", 401}, {"digest", 200}}},
        SAuthCase{"DigestByAnyAuth", EAuthScheme::Digest, CURLAUTH_ANY, "brisa1234", 200, {{"none", 401}, {"digest", 200}}},
        SAuthCase{"DigestWrong", EAuthScheme::Digest, CURLAUTH_DIGEST, "guess", 401, {{"none", 401}, {"digest", 401}}},
        SAuthCase{"DigestMissing", EAuthScheme::Digest, CURLAUTH_NONE, "", 401, {{"none", 401}}},
        SAuthCase{"DigestRefusesBasic", EAuthScheme::Digest, CURLAUTH_BASIC, "brisa1234", 401, {{"basic", 401}}},
        SAuthCase{"BasicRight", EAuthScheme::Basic, CURLAUTH_BASIC, "brisa1234", 200, {{"basic", 200}}},
        SAuthCase{"BasicWrong", EAuthScheme::Basic, CURLAUTH_BASIC, "guess", 401, {{"basic", 401}}},
        SAuthCase{"BasicMissing", EAuthScheme::Basic, CURLAUTH_NONE, "", 401, {{"none", 401}}},
        SAuthCase{"NoneNeedsNothing", EAuthScheme::None, CURLAUTH_NONE, "", 200, {{"none", 200}}}),
    [](const ::testing::TestParamInfo<SAuthCase>& info) { return std::string(info.param.name); });

// Once the log has settled it holds every request whose answer the client
// has read, those the authentication refused without reaching the handler
// included (the log follows the answer out, so without the in-flight count
// a test reading it at once would now and then miss the last entry).
TEST(CameraSimulatorTest, SettledLogHoldsEveryAnsweredRequestRefusedOrNot) {
    SSimulatorOptions options;
    options.model = "BX-2120";
    options.user = "admin";
    options.password = "brisa1234";
    options.auth = EAuthScheme::Digest;
    CCameraSimulator simulator(options);
    simulator.start();
    CCurlClient refused;
    refused.setAuth(CURLAUTH_DIGEST, "admin", "guess");
    CCurlClient unauthenticated;
    // Many rounds make a rare ordering visible; each round adds three entries, so after round 0
    // the size reads 1 and then 3, and after round 199 it reads 600.
    constexpr std::size_t kRounds = 200;
    std::size_t expected = 0;
    for (std::size_t i = 0; i < kRounds; ++i) {
        ASSERT_EQ(unauthenticated.get(simulator.baseUrl() + "cgi-bin/get?lens.focus_mode").status, 401);
        expected += 1;
        // Settling means no answered request is still being logged, so the size read next is final
        // for this round.
        ASSERT_TRUE(simulator.requestLog().waitSettled(kLogWait));
        ASSERT_EQ(simulator.requestLog().size(), expected) << "round " << i;
        ASSERT_EQ(refused.get(simulator.baseUrl() + "cgi-bin/get?lens.focus_mode").status, 401);
        expected += 2;  // the challenge, then the refused credentials
        ASSERT_TRUE(simulator.requestLog().waitSettled(kLogWait));
        ASSERT_EQ(simulator.requestLog().size(), expected) << "round " << i;
    }
}

// Both requests go through one CCurlClient; newConnections counts the connections curl opened for
// that request, so 1 then 0 means the second reused the first's connection.
TEST(CameraSimulatorTest, KeepsTheConnectionAliveBetweenRequests) {
    SSimulatorOptions options;
    options.model = "BX-2120";
    options.auth = EAuthScheme::None;
    CCameraSimulator simulator(options);
    simulator.start();
    CCurlClient client;
    auto first = client.get(simulator.baseUrl() + "cgi-bin/get?image.color.hue");
    auto second = client.get(simulator.baseUrl() + "cgi-bin/get?image.color.contrast");
    ASSERT_EQ(second.code, CURLE_OK);
    EXPECT_EQ(first.newConnections, 1);
    EXPECT_EQ(second.newConnections, 0);
    EXPECT_EQ(second.body, "\"ok\",\"128\",\n");
}

// Port 0 in the options lets the simulator pick a port; port() reports the one actually bound, and
// baseUrl() and address() are built from the given host and that port.
TEST(CameraSimulatorTest, BindsTheLoopbackAddressItIsGivenAndRefusesATakenOne) {
    SSimulatorOptions options;
    options.host = "127.0.0.23";
    options.model = "BX-2120";
    options.auth = EAuthScheme::None;
    CCameraSimulator simulator(options);
    simulator.start();
    ASSERT_NE(simulator.port(), 0u);
    EXPECT_EQ(simulator.baseUrl(), "http://127.0.0.23:" + std::to_string(simulator.port()) + "/");
    EXPECT_EQ(simulator.address(), "127.0.0.23:" + std::to_string(simulator.port()));
    CCurlClient client;
    EXPECT_EQ(client.get(simulator.baseUrl() + "cgi-bin/get?image.color.hue").status, 200);

    // The same host and the already-bound port must make start throw rather than share or steal
    // the socket.
    SSimulatorOptions taken = options;
    taken.port = simulator.port();
    CCameraSimulator second(taken);
    EXPECT_THROW(second.start(), std::runtime_error);
    // A host name, even one for loopback, is refused by start; only a numeric address is accepted
    // here.
    SSimulatorOptions named = options;
    named.host = "localhost";
    CCameraSimulator third(named);
    EXPECT_THROW(third.start(), std::runtime_error);

    // Still serving after the failed attempts; a second stop does nothing.
    EXPECT_EQ(client.get(simulator.baseUrl() + "cgi-bin/get?image.color.hue").status, 200);
    // Stopping twice must be harmless, since the destructor may stop again after the test has.
    simulator.stop();
    EXPECT_FALSE(simulator.isRunning());
    simulator.stop();
}

} // namespace
} // namespace camsim
} // namespace kestrel
