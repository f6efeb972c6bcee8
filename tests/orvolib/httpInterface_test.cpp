// Blocking camera transport against a real HTTP server on loopback.
#include "orvolib/httpInterface.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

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

// A bare HTTP/1.1 server on loopback that answers every request with 200 and
// counts the connections it accepted. In dropping mode it closes each
// connection after one answer without announcing it (no "Connection: close"),
// as a camera that drops idle connections does.
class CCountingServer {
public:
    explicit CCountingServer(bool dropAfterAnswer) : m_drop(dropAfterAnswer) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && listen(m_fd, 4) == 0)
            m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~CCountingServer() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stopping = true;
            if (m_client >= 0)
                shutdown(m_client, SHUT_RDWR);
        }
        shutdown(m_fd, SHUT_RDWR);  // wakes accept
        m_thread.join();
        close(m_fd);
    }
    CCountingServer(const CCountingServer&) = delete;
    CCountingServer& operator=(const CCountingServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/cgi"; }
    int connections() const { return m_connections.load(); }

private:
    void run() {
        while (true) {
            const int client = accept(m_fd, nullptr, nullptr);
            if (client < 0)
                return;
            ++m_connections;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                if (m_stopping) {
                    close(client);
                    return;
                }
                m_client = client;
            }
            serve(client);
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_client = -1;
            }
            close(client);
        }
    }

    void serve(int client) {
        static const std::string kAnswer =
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";
        std::string received;
        char chunk[1024];
        ssize_t got = 0;
        while ((got = recv(client, chunk, sizeof(chunk), 0)) > 0) {
            received.append(chunk, static_cast<size_t>(got));
            size_t end = 0;
            while ((end = received.find("\r\n\r\n")) != std::string::npos) {
                received.erase(0, end + 4);
                if (send(client, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL) < 0 || m_drop)
                    return;
            }
        }
    }

    bool m_drop;
    int m_fd = -1;
    unsigned m_port = 0;
    std::atomic<int> m_connections{0};
    std::mutex m_lock;
    int m_client = -1;
    bool m_stopping = false;
    std::thread m_thread;
};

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

// Consecutive requests to one camera: one connection while it stays open, and
// a camera that drops the connection between requests still answers the next.
TEST(HttpInterface, ConsecutiveRequestsShareOneConnection) {
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "camera drops connections" : "camera keeps connections");
        CCountingServer server(drop);
        for (int i = 0; i < 3; ++i) {
            CHttpInterface http("admin", "secret");
            ASSERT_EQ(http.Initialize(), 0);
            std::string body;
            EXPECT_EQ(http.GetContent(body, server.url(), 5, true), 200);
            EXPECT_EQ(body, "ok");
        }
        EXPECT_EQ(server.connections(), drop ? 3 : 1);
    }
}

// Under Digest a handle reused with the same credentials answers without a
// new challenge; other credentials and a Basic-only request never inherit
// the negotiated state. Each step uses a new instance, as the CGI library does.
TEST(HttpInterface, AuthenticationStateStaysWithItsCredentials) {
    struct SStep {
        std::string password;
        bool anyAuth;
        int status;
        std::vector<std::string> schemes;  // Authorization schemes the server saw for this step
        std::string path = "/cgi";
    };
    const std::vector<SStep> steps = {
        {"secret", true, 200, {"", "Digest"}},
        {"secret", true, 200, {"Digest"}},
        {"wrong", true, 401, {"", "Digest"}},
        {"secret", false, 401, {"Basic"}},
        {"secret", true, 200, {"Digest"}},
        // A CGI the camera itself refuses, without a new challenge: asked once.
        {"secret", true, 401, {"Digest"}, "/denied"},
    };
    CSoupTestServer server(CSoupTestServer::EAuth::Digest, "admin", "secret");
    server.setReply("/cgi", {200, std::string("text/plain"), "ok", false});
    server.setReply("/denied", {401, std::string("text/plain"), "denied", false});
    for (size_t i = 0; i < steps.size(); ++i) {
        const SStep& step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        server.clearLog();
        CHttpInterface http("admin", step.password);
        ASSERT_EQ(http.Initialize(), 0);
        std::string body;
        EXPECT_EQ(http.GetContent(body, url(server, step.path), 5, step.anyAuth), step.status);
        std::vector<std::string> schemes;
        for (const auto& entry : server.log())
            schemes.push_back(entry.authorization);
        EXPECT_EQ(schemes, step.schemes);
    }
}

// A POST and a GET alternating on the same camera and credentials: neither
// carries the other's method, body or headers.
TEST(HttpInterface, PostAndGetDoNotLeakIntoEachOther) {
    CSoupTestServer server(CSoupTestServer::EAuth::Basic);
    server.setReply("/config", {200, std::string("text/plain"), "stored", false});
    const std::string xml = "<Config/>";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        server.clearLog();
        CHttpInterface post("admin", "secret");
        EXPECT_EQ(post.SetContent(xml, url(server, "/config")), 200);
        CHttpInterface get("admin", "secret");
        std::string body;
        EXPECT_EQ(get.GetContent(body, url(server, "/config"), 5, false), 200);
        EXPECT_EQ(body, "stored");
        const auto log = server.log();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].method, "POST");
        EXPECT_EQ(log[0].body, xml);
        EXPECT_EQ(log[0].contentType, "application/xml");
        EXPECT_EQ(log[1].method, "GET");
        EXPECT_EQ(log[1].body, "");
        EXPECT_EQ(log[1].contentType, "");
        EXPECT_EQ(log[1].authorization, "Basic");
    }
}

// Many threads on one Digest camera, half of them with a wrong password:
// every request gets the answer its own credentials deserve.
TEST(HttpInterface, ParallelCredentialsStayApart) {
    CSoupTestServer server(CSoupTestServer::EAuth::Digest, "admin", "secret");
    server.setReply("/cgi", {200, std::string("text/plain"), "ok", false});
    constexpr int kThreads = 8;
    constexpr int kRounds = 15;
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const bool good = t % 2 == 0;
            for (int i = 0; i < kRounds; ++i) {
                CHttpInterface http("admin", good ? "secret" : "wrong");
                std::string body;
                const int status = http.GetContent(body, url(server, "/cgi"), 5, true);
                if (good ? (status == 200 && body == "ok") : status == 401)
                    ++right;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(right.load(), kThreads * kRounds);
    EXPECT_EQ(CHttpInterface::liveInstances(), 0);
}
