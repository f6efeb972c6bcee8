// Blocking camera transport against a real HTTP server on loopback.
#include "orvolib/httpInterface.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

#include "tests/support/closedPort.h"
#include "tests/support/soupTestServer.h"

using kestrel::http_utility::CHttpHandlePool;
using kestrel::http_utility::CHttpInterface;
using kestrel::http_utility::EasyPtr;
using kestrel::http_utility::SHandleKey;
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
    // Waits until `count` connections ended, whoever closed them.
    bool waitFinished(int count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_closedCv.wait_for(lock, timeout, [&] { return m_finished >= count; });
    }
    // Waits until the clients closed `count` connections; false when
    // `timeout` passed first.
    bool waitClosedByClient(int count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_closedCv.wait_for(lock, timeout, [&] { return m_closedByClient >= count; });
    }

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
            const bool closedByClient = serve(client);
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_client = -1;
            }
            close(client);
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_closedByClient += closedByClient ? 1 : 0;
                ++m_finished;
            }
            m_closedCv.notify_all();
        }
    }

    // True when the client closed the connection.
    bool serve(int client) {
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
                    return false;
            }
        }
        return got == 0;
    }

    bool m_drop;
    int m_fd = -1;
    unsigned m_port = 0;
    std::atomic<int> m_connections{0};
    std::mutex m_lock;
    int m_client = -1;
    bool m_stopping = false;
    int m_closedByClient = 0;
    int m_finished = 0;
    std::condition_variable m_closedCv;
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

// Answers are kept in memory, so their length is bounded, whether the
// camera announces it or not: the bound itself is taken, one byte more is
// refused with libcurl's code and text for an exceeded size.
TEST(HttpInterface, AnswersLongerThanTheBoundAreRefused) {
    const std::size_t bound = CHttpInterface::kMaxAnswerBytes;
    struct SCase {
        std::size_t length;
        bool chunked;
        int status;
    };
    const SCase cases[] = {
        {bound, false, 200},
        {bound + 1, false, CURLE_FILESIZE_EXCEEDED},
        {bound, true, 200},
        {bound + 1, true, CURLE_FILESIZE_EXCEEDED},
        {10 * 1024 * 1024, true, CURLE_FILESIZE_EXCEEDED},
    };
    CSoupTestServer server;
    CHttpInterface http;
    ASSERT_EQ(http.Initialize(), 0);
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + (c.chunked ? " chunked" : " with a length"));
        server.setReply("/big", {200, std::string("text/plain"), std::string(c.length, 'x'), false, false, c.chunked});
        std::string body;
        EXPECT_EQ(http.GetContent(body, url(server, "/big"), 10, false), c.status);
        if (c.status == 200)
            EXPECT_EQ(body.size(), c.length);
        else
            EXPECT_EQ(body, CHttpInterface::GetLastError(CURLE_FILESIZE_EXCEEDED));
    }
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
        // After the camera closed the connection (it may have restarted and
        // forgotten the nonce) the next request starts with a new challenge.
        {"secret", true, 200, {"", "Digest"}},
        {"secret", true, 200, {"Digest"}, "/closing"},
        {"secret", true, 200, {"", "Digest"}},
    };
    CSoupTestServer server(CSoupTestServer::EAuth::Digest, "admin", "secret");
    server.setReply("/cgi", {200, std::string("text/plain"), "ok", false});
    server.setReply("/denied", {401, std::string("text/plain"), "denied", false});
    server.setReply("/closing", {200, std::string("text/plain"), "ok", false, true});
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

// A camera whose password changed refuses the old one: over the connection
// the handle kept, that refusal is the camera's word on the credentials, so
// each request costs the camera one failed login, not two.
TEST(HttpInterface, ChangedPasswordCostsOneFailedLoginPerRequest) {
    CSoupTestServer server(CSoupTestServer::EAuth::Digest, "admin", "secret");
    server.setReply("/cgi", {200, std::string("text/plain"), "ok", false});
    const auto ask = [&server] {
        CHttpInterface http("admin", "secret");
        std::string body;
        return http.GetContent(body, url(server, "/cgi"), 5, true);
    };
    ASSERT_EQ(ask(), 200);
    server.setPassword("changed");
    for (int request = 0; request < 2; ++request) {
        SCOPED_TRACE("request " + std::to_string(request));
        server.clearLog();
        EXPECT_EQ(ask(), 401);
        int logins = 0;
        for (const auto& entry : server.log())
            logins += entry.authorization == "Digest" ? 1 : 0;
        EXPECT_EQ(logins, 1);
    }
}

// CURLOPT_WRITEFUNCTION: keeps nothing.
size_t discardBody(char*, size_t size, size_t count, void*) {
    return size * count;
}

// A handle that has talked to the counting server and kept its connection.
EasyPtr connectedHandle(const CCountingServer& server) {
    EasyPtr handle(curl_easy_init());
    curl_easy_setopt(handle.get(), CURLOPT_URL, server.url().c_str());
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &discardBody);
    curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
    EXPECT_EQ(curl_easy_perform(handle.get()), CURLE_OK);
    return handle;
}

// Handles are shared by origin: URLs of one camera share it whatever their
// path, and anything that names another endpoint does not. Each URL is asked
// twice, the second answer coming from what the first one remembered.
TEST(HttpHandlePool, OriginIsSchemeHostAndPort) {
    using kestrel::http_utility::urlOrigin;
    struct Case { const char* url; const char* origin; };
    for (const Case& c : {Case{"http://10.0.0.5/cgi-bin/get?a", "http://10.0.0.5:80"},
                          Case{"http://10.0.0.5/cgi-bin/set?b=1", "http://10.0.0.5:80"},
                          Case{"http://10.0.0.5:8080/x", "http://10.0.0.5:8080"},
                          Case{"http://10.0.0.5:8080?q", "http://10.0.0.5:8080"},
                          Case{"https://cam.example/x", "https://cam.example:443"},
                          Case{"HTTP://Cam.Example#top", "http://Cam.Example:80"},
                          Case{"http://user:pw@10.0.0.6/x", "http://10.0.0.6:80"},
                          Case{"http://10.0.0.5:99999/x", ""}, Case{"http:///x", "http://x:80"},
                          Case{"http:///y", "http://y:80"}, Case{"no url", ""},
                          Case{"", ""}}) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(urlOrigin(c.url), c.origin);
        EXPECT_EQ(urlOrigin(c.url), c.origin);
    }
}

// An idle connection is closed when its idle time ends, without waiting for
// a later request to look at the pool: an idle host keeps no socket open to
// a camera it asked once.
TEST(HttpHandlePool, IdleConnectionsCloseWhenTheirIdleTimeEnds) {
    CCountingServer server(false);
    CHttpHandlePool pool(std::chrono::milliseconds(100));
    const SHandleKey key{"http://127.0.0.1:1", "admin", "secret", true};
    pool.give(key, connectedHandle(server));
    EXPECT_TRUE(server.waitClosedByClient(1, std::chrono::seconds(10)));
    EXPECT_EQ(pool.idleCount(), 0u);

    // The pool starts over when it gets handles again.
    pool.give(key, connectedHandle(server));
    EXPECT_TRUE(server.waitClosedByClient(2, std::chrono::seconds(10)));
    EXPECT_EQ(pool.idleCount(), 0u);
}

// A handle whose connection the camera closed is not handed out again.
TEST(HttpHandlePool, HandleWhoseConnectionWasClosedIsNotReused) {
    CCountingServer server(true);
    CHttpHandlePool pool;
    const SHandleKey key{"http://127.0.0.1:1", "admin", "secret", true};
    pool.give(key, connectedHandle(server));
    ASSERT_TRUE(server.waitFinished(1, std::chrono::seconds(10)));
    EXPECT_FALSE(pool.take(key));
    EXPECT_EQ(pool.idleCount(), 0u);
}
