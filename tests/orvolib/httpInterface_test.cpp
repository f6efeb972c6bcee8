// Blocking camera transport against a real HTTP server on loopback.
#include "orvolib/httpInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "soupTestServer.h"

using kestrel::http_utility::CHttpInterface;
using kestrel::test::CClosedPort;
using kestrel::test::CSoupTestServer;

namespace {

std::string url(const CSoupTestServer& server, const std::string& path) {
    return "http://" + server.address() + path;
}

} // namespace

TEST(HttpInterface, InstanceCountFollowsLifetimes) {
    ASSERT_EQ(CHttpInterface::liveInstances(), 0);
    {
        CHttpInterface first;
        EXPECT_EQ(CHttpInterface::liveInstances(), 1);
        {
            CHttpInterface second("u", "p");
            EXPECT_EQ(CHttpInterface::liveInstances(), 2);
        }
        EXPECT_EQ(CHttpInterface::liveInstances(), 1);
    }
    EXPECT_EQ(CHttpInterface::liveInstances(), 0);
}

// Instances created, used and destroyed on several threads at once: every
// request succeeds and the count (and with it libcurl's global state) ends
// where it started, so the next instance initialises libcurl afresh.
TEST(HttpInterface, ConcurrentInstancesKeepGlobalInitBalanced) {
    CSoupTestServer server;
    server.setReply("/ping", {200, std::string("text/plain"), "pong", false});
    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                CHttpInterface http;
                std::string body;
                if (http.Initialize() == 0 && http.GetContent(body, url(server, "/ping"), 5, false) == 200 &&
                    body == "pong")
                    ++answered;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(answered.load(), kThreads * kRounds);
    EXPECT_EQ(CHttpInterface::liveInstances(), 0);

    CHttpInterface again;
    std::string body;
    ASSERT_EQ(again.Initialize(), 0);
    EXPECT_EQ(again.GetContent(body, url(server, "/ping"), 5, false), 200);
}

TEST(HttpInterface, GetReturnsStatusTypeAndBody) {
    struct SCase {
        std::string path;
        CSoupTestServer::SReply reply;
        std::string expectedType;
    };
    const std::vector<SCase> cases = {
        {"/ok", {200, std::string("text/plain"), "model=X100", false}, "text/plain"},
        {"/xml", {200, std::string("text/xml; charset=utf-8"), "<a/>", false}, "text/xml; charset=utf-8"},
        {"/untyped", {200, std::nullopt, "raw", false}, ""},
        {"/denied", {401, std::string("text/html"), "<h1>401 Unauthorized</h1>", false}, "text/html"},
        {"/broken", {500, std::string("text/plain"), "internal", false}, "text/plain"},
    };
    CSoupTestServer server;
    for (const auto& c : cases)
        server.setReply(c.path, c.reply);

    CHttpInterface http("admin", "secret");
    ASSERT_EQ(http.Initialize(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string type = "stale", body = "stale";
        EXPECT_EQ(http.GetContentWithType(type, body, url(server, c.path), 5, true), static_cast<int>(c.reply.status));
        EXPECT_EQ(type, c.expectedType);
        EXPECT_EQ(body, c.reply.body);
    }
    // The response buffer starts empty for each request on the same instance.
    std::string body;
    EXPECT_EQ(http.GetContent(body, url(server, "/ok"), 5, true), 200);
    EXPECT_EQ(body, "model=X100");
}

TEST(HttpInterface, UnreachableCameraGivesCurlCodeAndText) {
    CClosedPort closed;
    CHttpInterface http;
    ASSERT_EQ(http.Initialize(), 0);
    std::string type = "kept", body;
    const int code = http.GetContentWithType(type, body, "http://" + closed.address() + "/x", 5, true);
    EXPECT_GT(code, 0);
    EXPECT_LT(code, 100);
    EXPECT_EQ(body, CHttpInterface::GetLastError(code));
    EXPECT_EQ(type, "kept");
}

TEST(HttpInterface, SilentCameraTimesOut) {
    CSoupTestServer server;
    server.setReply("/hang", {200, std::string("text/plain"), "", true});
    CHttpInterface http;
    ASSERT_EQ(http.Initialize(), 0);
    std::string body;
    EXPECT_EQ(http.GetContent(body, url(server, "/hang"), 1, true), CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(body, CHttpInterface::GetLastError(CURLE_OPERATION_TIMEDOUT));
}

// Which schemes are offered: Basic only unless any scheme is allowed, in
// which case libcurl answers a Digest challenge with Digest.
TEST(HttpInterface, AuthenticationSchemes) {
    struct SCase {
        CSoupTestServer::EAuth serverAuth;
        std::string password;
        bool anyAuth;
        int status;
        std::string lastScheme;  // scheme of the last request the server saw
    };
    const std::vector<SCase> cases = {
        {CSoupTestServer::EAuth::Basic, "secret", false, 200, "Basic"},
        {CSoupTestServer::EAuth::Basic, "secret", true, 200, "Basic"},
        {CSoupTestServer::EAuth::Basic, "wrong", false, 401, "Basic"},
        {CSoupTestServer::EAuth::Digest, "secret", false, 401, "Basic"},
        {CSoupTestServer::EAuth::Digest, "secret", true, 200, "Digest"},
        {CSoupTestServer::EAuth::Digest, "wrong", true, 401, "Digest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lastScheme + " " + c.password + (c.anyAuth ? " any" : " basic-only"));
        CSoupTestServer server(c.serverAuth, "admin", "secret");
        server.setReply("/cgi", {200, std::string("text/plain"), "ok", false});
        CHttpInterface http("admin", c.password);
        ASSERT_EQ(http.Initialize(), 0);
        std::string body;
        EXPECT_EQ(http.GetContent(body, url(server, "/cgi"), 5, c.anyAuth), c.status);
        const auto log = server.log();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().authorization, c.lastScheme);
        if (c.status == 200) {
            EXPECT_EQ(body, "ok");
        }
    }
}

TEST(HttpInterface, PostSendsXmlWithFixedHeaders) {
    CSoupTestServer server(CSoupTestServer::EAuth::Basic);
    server.setReply("/config", {200, std::string("text/plain"), "stored", false});
    CHttpInterface http("admin", "secret");
    ASSERT_EQ(http.Initialize(), 0);
    const std::string xml = "<Config><Name>cam</Name></Config>";
    EXPECT_EQ(http.SetContent(xml, url(server, "/config")), 200);
    const auto log = server.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].authorization, "Basic");
    EXPECT_EQ(log[0].contentType, "application/xml");
    EXPECT_EQ(log[0].body, xml);

    CHttpInterface stranger("admin", "wrong");
    ASSERT_EQ(stranger.Initialize(), 0);
    EXPECT_EQ(stranger.SetContent(xml, url(server, "/config")), 401);
}
