// Device identification and the credential test of the generic handler,
// through its host interface, against a real HTTP camera on loopback that
// answers in plain text. The model list (tests/data/devicequery_model_list.xml)
// has two families, Alpha and Beta, with their own query scripts.
#include "orvolib/orvoHandler.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "tests/support/closedPort.h"
#include "tests/support/soupTestServer.h"
#include "tests/support/tempDir.h"
#include "testContexts.h"

using namespace kestrel::device_handler;
using kestrel::orvo_handler::COrvoHandler;
using kestrel::test::CCallbackProbe;
using kestrel::test::CClosedPort;
using kestrel::test::CSoupTestServer;
using kestrel::test::CTempDir;
using kestrel::test::CTestHandlerContext;
using kestrel::test::requestCauses;
using kestrel::test::withoutRequestCauses;

namespace {

using SReply = CSoupTestServer::SReply;

// Builds a 200 text/plain answer with the fourth field false; in the transport tests that field
// set to true is what makes a reply hang until the client times out.
SReply text(const std::string& body, unsigned status = 200) {
    return SReply{status, std::string("text/plain"), body, false};
}

// A handler over a data directory holding the test model list (or nothing).
struct SHandlerUnderTest {
    // The model list is copied in before the context is built over the directory. With false the
    // directory stays empty and the handler has no families to query.
    explicit SHandlerUnderTest(bool withModelList = true) {
        if (withModelList)
            dir.copy(std::string(BRISA_TEST_DATA_DIR) + "/devicequery_model_list.xml", "orvo_model_list.xml");
        context = new CTestHandlerContext(dir.path());
        // Members are destroyed in reverse order of declaration, so the handler, and with it its
        // context, goes before `dir` removes the directory it was reading.
        handler = std::make_unique<COrvoHandler>(context);
    }
    CTempDir dir;
    CTestHandlerContext* context;  // owned by the handler
    std::unique_ptr<IDeviceHandler> handler;
};

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Targets ("path?query") of the requests that carried credentials.
std::vector<std::string> authorizedTargets(const CSoupTestServer& server) {
    // Requests without an Authorization header are skipped. A query string is appended after "?",
    // giving targets such as "/beta/model.cgi?what=model".
    std::vector<std::string> targets;
    for (const auto& entry : server.log())
        if (!entry.authorization.empty())
            targets.push_back(entry.query.empty() ? entry.path : entry.path + "?" + entry.query);
    return targets;
}

} // namespace

// Each row: the camera's answers by path, the credentials given, and what the
// host gets back, what it logs and which requests crossed the wire.
TEST(DeviceQuery, IdentificationScenarios) {
    const std::string alphaModel = "/alpha/model.cgi", alphaSerial = "/alpha/serial.cgi";
    const std::string betaModel = "/beta/model.cgi", betaSerial = "/beta/serial.cgi";
    // "Query: 0/2" and "1/2" are the indexes of the Alpha and Beta families among the two in the
    // model list; "{addr}" is filled in per case.
    const std::string failed0 = "2: queryOrvoDevice:: device IP: {addr}, Query: 0/2, Error: CGI request failed !!";
    const std::string failed1 = "2: queryOrvoDevice:: device IP: {addr}, Query: 1/2, Error: CGI request failed !!";
    // Serial failures share this prefix and differ only in the text appended in each case.
    const std::string serialFailed = "2: queryOrvoDevice:: device IP: {addr}, Query Error: ";
    const CError badAuth(10, 3, "Bad Authentication");
    // `id` is nullopt when the query must leave the id unset. `requests` lists the authorized
    // targets in the order the camera saw them.
    struct SCase {
        std::string name;
        std::map<std::string, SReply> replies;
        CAuthentication auth;
        CError result;
        std::optional<std::pair<std::string, std::string>> id;
        std::vector<std::string> logs;
        std::vector<std::string> requests;
    };
    const CAuthentication right("admin", "secret");
    // Paths with no reply fail, so an empty map means no family answers. Serial "SN-1\r\n" comes
    // back as "SN-1" without the line ending. The 40-character serial keeps its first 32
    // characters. Empty credentials still succeed against a camera expecting admin/secret. A 401
    // on the serial query yields badAuth, while a 500 yields success with no id. Wrong credentials
    // make both model queries fail, so both failure lines appear along with badAuth.
    const std::vector<SCase> cases = {
        {"first family fails, second answers",
         {{betaModel, text("model=X100")}, {betaSerial, text("serial=SN-1\r\n")}}, right, CError(),
         std::make_pair("Beta", "SN-1"), {failed0},
         {"/alpha/model.cgi", "/beta/model.cgi?what=model", "/beta/serial.cgi"}},
        {"model listed under another family names that family",
         {{alphaModel, text("model=X100")}, {alphaSerial, text("serial=7")}}, right, CError(),
         std::make_pair("Beta", "7"), {}, {"/alpha/model.cgi", "/alpha/serial.cgi"}},
        {"unlisted model keeps the family tried",
         {{alphaModel, text("model=Z9")}, {alphaSerial, text("serial=7")}}, right, CError(),
         std::make_pair("Alpha", "7"), {}, {"/alpha/model.cgi", "/alpha/serial.cgi"}},
        {"serial cut to 32 characters",
         {{alphaModel, text("model=A-1")}, {alphaSerial, text("serial=0123456789abcdefghijABCDEFGHIJ0123456789")}},
         right, CError(), std::make_pair("Alpha", "0123456789abcdefghijABCDEFGHIJ01"), {},
         {"/alpha/model.cgi", "/alpha/serial.cgi"}},
        {"default credentials when none are given",
         {{alphaModel, text("model=A-1")}, {alphaSerial, text("serial=7")}}, CAuthentication(), CError(),
         std::make_pair("Alpha", "7"), {}, {"/alpha/model.cgi", "/alpha/serial.cgi"}},
        {"serial query answered 401", {{alphaModel, text("model=A-1")}, {alphaSerial, text("denied", 401)}}, right,
         badAuth, std::nullopt, {serialFailed + "CGI request failed !!"}, {"/alpha/model.cgi", "/alpha/serial.cgi"}},
        {"serial query fails otherwise", {{alphaModel, text("model=A-1")}, {alphaSerial, text("oops", 500)}}, right,
         CError(), std::nullopt, {serialFailed + "CGI request failed !!"}, {"/alpha/model.cgi", "/alpha/serial.cgi"}},
        {"serial key missing", {{alphaModel, text("model=A-1")}, {alphaSerial, text("nothing")}}, right, CError(),
         std::nullopt, {serialFailed + "Unable to get serial=; Invalid response from the camera."},
         {"/alpha/model.cgi", "/alpha/serial.cgi"}},
        {"last family's model query answered 401", {{betaModel, text("denied", 401)}}, right, badAuth, std::nullopt,
         {failed0, failed1}, {"/alpha/model.cgi", "/beta/model.cgi?what=model"}},
        {"no family answers", {}, right, CError(), std::nullopt, {failed0, failed1},
         {"/alpha/model.cgi", "/beta/model.cgi?what=model"}},
        {"wrong credentials", {{alphaModel, text("model=A-1")}, {betaModel, text("model=X100")}},
         CAuthentication("admin", "wrong"), badAuth, std::nullopt, {failed0, failed1},
         {"/alpha/model.cgi", "/beta/model.cgi?what=model"}},
    };
    // Each case gets a fresh camera and handler, so neither the server log nor the handler's log
    // lines carry over between rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSoupTestServer camera(CSoupTestServer::EAuth::Basic, "admin", "secret");
        for (const auto& reply : c.replies)
            camera.setReply(reply.first, reply.second);
        SHandlerUnderTest under;
        // The id starts out set to "stale" so the isSet check shows that a failed query clears it
        // rather than leaving it untouched.
        COptional<CDeviceId> id(CDeviceId(CFamilyId(std::string("stale")), CSerialId(std::string("stale"))));
        CCallbackProbe probe;
        // The query runs on the host's thread; wait() blocks until the callback delivers the
        // result.
        under.handler->queryDevice(camera.address().c_str(), c.auth, id, probe.callback());
        EXPECT_EQ(probe.wait(), c.result);
        ASSERT_EQ(id.isSet(), c.id.has_value());
        if (c.id) {
            EXPECT_EQ(id->getFamily().str(), c.id->first);
            EXPECT_EQ(id->getSerial().str(), c.id->second);
        }
        std::vector<std::string> logs;
        for (const auto& line : c.logs)
            logs.push_back(replaceAll(line, "{addr}", camera.address()));
        // Lines explaining why a request failed are filtered out here; NoFamiliesNoCamera checks
        // them separately.
        EXPECT_EQ(withoutRequestCauses(under.context->logLines()), logs);
        EXPECT_EQ(authorizedTargets(camera), c.requests);
        // The host thread is joined before counting callbacks, so a second, late callback would
        // show up as 2.
        under.handler.reset();  // joins the host thread that ran the query
        EXPECT_EQ(probe.calls(), 1u);
    }
}

TEST(DeviceQuery, NoFamiliesNoCamera) {
    // Without a model list there is nothing to ask: success, no id, no request.
    CSoupTestServer camera;
    // Built without a model list.
    SHandlerUnderTest empty(false);
    // This id starts unset and is reused for the unreachable case below, so that case must also
    // leave it unset.
    COptional<CDeviceId> id;
    CCallbackProbe probe;
    empty.handler->queryDevice(camera.address().c_str(), CAuthentication("a", "b"), id, probe.callback());
    EXPECT_EQ(probe.wait(), CError());
    EXPECT_FALSE(id.isSet());
    EXPECT_TRUE(camera.log().empty());

    // Nobody listening: success with no id, one log line per family, each
    // after the line that says why its request failed.
    CClosedPort closed;
    SHandlerUnderTest under;
    CCallbackProbe unreachable;
    // Nothing listens on the closed port, so every family's model request fails to connect.
    under.handler->queryDevice(closed.address().c_str(), CAuthentication("a", "b"), id, unreachable.callback());
    EXPECT_EQ(unreachable.wait(), CError());
    EXPECT_FALSE(id.isSet());
    const std::vector<std::string> lines = under.context->logLines();
    // Two families in the model list produce two failure lines.
    EXPECT_EQ(withoutRequestCauses(lines).size(), 2u);
    const std::vector<std::string> causes = requestCauses(lines);
    ASSERT_EQ(causes.size(), 2u);
    for (const std::string& cause : causes) {
        // Each cause names the request URL, libcurl's connect error 7 and an elapsed time in
        // milliseconds.
        EXPECT_NE(cause.find("GET http://" + closed.address() + "/"), std::string::npos) << cause;
        EXPECT_NE(cause.find("Couldn't connect to server (libcurl error 7)"), std::string::npos) << cause;
        EXPECT_NE(cause.find(" ms"), std::string::npos) << cause;
    }
}

TEST(DeviceQuery, CredentialTest) {
    // The camera uses Digest, and only Beta's test CGI answers; a result of CError() therefore
    // means the credential test reached that path and negotiated Digest.
    CSoupTestServer camera(CSoupTestServer::EAuth::Digest, "admin", "secret");
    camera.setReply("/beta/test.cgi", text("ok"));
    struct SCase {
        std::string name;
        std::string address;
        CAuthentication auth;
        CError result;
    };
    CClosedPort closed;
    // A refusal gives code 10 and an unreachable camera gives libcurl's connect code 7, both with
    // the same text and the same second field, 4. Empty user and password are still sent to the
    // camera and refused there, unlike default-constructed credentials.
    const std::vector<SCase> cases = {
        {"accepted", camera.address(), CAuthentication("admin", "secret"), CError()},
        {"rejected", camera.address(), CAuthentication("admin", "wrong"), CError(10, 4, "CGI request failed !!")},
        {"empty credentials are still credentials", camera.address(), CAuthentication("", ""),
         CError(10, 4, "CGI request failed !!")},
        {"no camera", closed.address(), CAuthentication("admin", "secret"), CError(7, 4, "CGI request failed !!")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SHandlerUnderTest under;
        CCallbackProbe probe;
        under.handler->testAuthentication(c.address.c_str(), c.auth, probe.callback());
        EXPECT_EQ(probe.wait(), c.result);
        // Each test posts exactly one task to the host context, whatever the outcome.
        EXPECT_EQ(under.context->postedCount(), 1);
    }
    // The last request carried Digest, so the credential test does not restrict itself to Basic.
    EXPECT_EQ(camera.log().back().authorization, "Digest");
}

// Refusals answer before the call returns, on the caller's thread.
TEST(DeviceQuery, ImmediateRefusals) {
    SHandlerUnderTest under;
    CCallbackProbe noAuth;
    // Default-constructed credentials are refused without any request.
    under.handler->testAuthentication("127.0.0.1", CAuthentication(), noAuth.callback());
    // calls() is checked before wait(), so the callback must already have run inside
    // testAuthentication.
    EXPECT_EQ(noAuth.calls(), 1u);
    EXPECT_EQ(noAuth.wait(), CError(11, 3, "No auth set!"));

    CCallbackProbe discovery;
    CVector<CDiscovered> found;
    under.handler->findDevices(CTime(), CAuthentication("a", "b"), found, discovery.callback());
    EXPECT_EQ(discovery.calls(), 1u);
    EXPECT_EQ(discovery.wait(), CError(3, 3, "Feature not supported yet"));
    // Neither refusal posted anything to the host.
    EXPECT_EQ(under.context->postedCount(), 0);
}
