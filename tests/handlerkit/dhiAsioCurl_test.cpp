// libcurl multi driver: easy-handle owners driven by the worker service
// against the loopback test server (tests/handlerkit/testRoutes.h).
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "handlerkit/dhiAsioCurl.h"
#include "handlerkit/dhiUri.h"
#include "tests/handlerkit/asyncTestSupport.h"
#include "tests/handlerkit/testRoutes.h"

using namespace kestrel::handler_impl;
using asynctest::CCounter;
using asynctest::CTestService;
using testhttp::CSoupTestServer;

namespace {

// CURLOPT_WRITEFUNCTION
size_t AppendBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

class AsioCurl : public ::testing::Test {
protected:
    void SetUp() override {
        testhttp::AddTestRoutes(server);
        client->setopt_throw(CURLOPT_WRITEFUNCTION, &AppendBody);
        client->setopt_throw(CURLOPT_WRITEDATA, static_cast<void*>(&body));
        client->setopt_throw(CURLOPT_NOSIGNAL, 1L);
    }

    void TearDown() override {
        release();
        EXPECT_TRUE(service.stop());
        EXPECT_TRUE(service.errors().empty()) << service.errors().front();
    }

    // Like the HTTP client: the easy-handle owner goes on the strand, then
    // the driver shuts down.
    void release() {
        if (curl) {
            curl->post([c = std::move(client)] {});
            curl.reset();
        }
    }

    // A completion that records the result.
    CCurlClient::Completion recorder() {
        return [this](std::optional<CURLcode> result) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                results.push_back(result);
            }
            done.add();
        };
    }

    // Starts a transfer of `url`; its completion records the result.
    void start(const std::string& url) {
        client->setopt_throw(CURLOPT_URL, url.c_str());
        CCurlClient* c = client.get();
        curl->post([this, c] { c->activate(recorder()); });
    }

    std::optional<CURLcode> result(std::size_t i) {
        std::lock_guard<std::mutex> lock(mutex);
        return results.at(i);
    }

    // Runs `f` on the strand and waits for it.
    template <class F>
    void onStrand(F f) {
        CCounter ran;
        curl->post([&] {
            f();
            ran.add();
        });
        ASSERT_TRUE(ran.waitFor(1));
    }

    CSoupTestServer server;
    CTestService service{2};
    std::unique_ptr<CAsioCurl> curl = std::make_unique<CAsioCurl>(service.get());
    std::shared_ptr<CCurlClient> client = std::make_shared<CCurlClient>(GetCurlGlobals(), curl->getMulti());
    std::string body;
    std::mutex mutex;
    std::vector<std::optional<CURLcode>> results;
    CCounter done;
};

} // namespace

TEST_F(AsioCurl, TransfersCompleteOnceAndAdvanceTheNumber) {
    EXPECT_EQ(client->getNextXfer(), 0u);
    start(server.url("/hello?driver-1"));
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_EQ(result(0), std::optional<CURLcode>(CURLE_OK));
    EXPECT_EQ(body, "GET /hello");
    EXPECT_EQ(client->getNextXfer(), 1u);

    body.clear();
    start(server.url("/hello?driver-2"));
    ASSERT_TRUE(done.waitFor(2));
    EXPECT_EQ(result(1), std::optional<CURLcode>(CURLE_OK));
    EXPECT_EQ(client->getNextXfer(), 2u);
    EXPECT_EQ(server.requestsWithQuery("driver-2").size(), 1u);
}

// These transfers end inside the very action that starts them, so libcurl's
// running count never rises: the completion must still arrive, and the
// owner must be free for the next transfer.
TEST_F(AsioCurl, TransferEndingInItsFirstActionCompletes) {
    const struct {
        std::string url;
        CURLcode expected;
    } cases[] = {
        {"nosuchscheme://127.0.0.1/", CURLE_UNSUPPORTED_PROTOCOL},
        {"http://[::1", CURLE_URL_MALFORMAT},
    };
    int count = 0;
    for (const auto& c : cases) {
        start(c.url);
        ASSERT_TRUE(done.waitFor(++count)) << c.url;
        EXPECT_EQ(result(count - 1), std::optional<CURLcode>(c.expected)) << c.url;
    }
    start(server.url("/hello?driver-after-failure"));
    ASSERT_TRUE(done.waitFor(++count));
    EXPECT_EQ(result(count - 1), std::optional<CURLcode>(CURLE_OK));
    EXPECT_EQ(client->getNextXfer(), 3u);
}

TEST_F(AsioCurl, CancelMatchesOnlyThePendingNumber) {
    unsigned long number = client->getNextXfer();
    start(server.url("/hang?driver-cancel"));
    bool staleCancelled = true;
    bool cancelled = false;
    bool again = true;
    onStrand([&] {
        EXPECT_EQ(client->getNextXfer(), number + 1);
        staleCancelled = client->cancel(number + 1);
        cancelled = client->cancel(number);
        again = client->cancel(number);
    });
    EXPECT_FALSE(staleCancelled);
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(again);
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_EQ(result(0), std::nullopt);
    EXPECT_EQ(client->getNextXfer(), number) << "a cancelled transfer does not advance the number";

    // The number of the next transfer cancels it until it completes.
    start(server.url("/hello?driver-after-cancel"));
    ASSERT_TRUE(done.waitFor(2));
    EXPECT_EQ(result(1), std::optional<CURLcode>(CURLE_OK));
    onStrand([&] { again = client->cancel(number); });
    EXPECT_FALSE(again);
}

// The handle is out of the multi before the completion runs, so the
// completion may start the owner's next transfer from inside cancel.
TEST_F(AsioCurl, CompletionMayStartTheNextTransferFromInsideCancel) {
    const unsigned long number = client->getNextXfer();
    const std::string next = server.url("/hello?driver-from-cancel");
    client->setopt_throw(CURLOPT_URL, server.url("/hang?driver-cancel-restart").c_str());
    bool cancelled = false;
    onStrand([&] {
        CCurlClient* c = client.get();
        c->activate([this, c, next](std::optional<CURLcode> result) {
            recorder()(result);
            c->setopt_throw(CURLOPT_URL, next.c_str());
            c->activate(recorder());
        });
        cancelled = c->cancel(number);
    });
    EXPECT_TRUE(cancelled);
    ASSERT_TRUE(done.waitFor(2));
    EXPECT_EQ(result(0), std::nullopt);
    EXPECT_EQ(result(1), std::optional<CURLcode>(CURLE_OK));
    EXPECT_EQ(body, "GET /hello");
    EXPECT_EQ(client->getNextXfer(), number + 1);
}

// A removal from the multi that throws still ends the transfer through its
// completion, once, and leaves the owner free for the next transfer.
TEST_F(AsioCurl, FailingRemovalStillCompletesTheTransfer) {
    const struct {
        const char* name;
        std::function<void(CCurlClient&)> end;
        std::optional<CURLcode> expected;
    } rows[] = {
        {"cancel", [](CCurlClient& c) { c.cancel(c.getNextXfer() - 1); }, std::nullopt},
        {"done", [](CCurlClient& c) { c.notifyDone(CURLE_OK); }, CURLE_OK},
    };
    int count = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        start(server.url("/hang?driver-failing-removal"));
        onStrand([&] {
            // Taken out of the multi behind the owner's back: the owner's own
            // removal then throws.
            curl->getMulti()->removeHandle(client->get());
            EXPECT_THROW(row.end(*client), std::runtime_error);
        });
        ASSERT_TRUE(done.waitFor(++count));
        EXPECT_EQ(result(count - 1), row.expected);
    }
    start(server.url("/hello?driver-after-failing-removal"));
    ASSERT_TRUE(done.waitFor(++count));
    EXPECT_EQ(result(count - 1), std::optional<CURLcode>(CURLE_OK));
}

TEST_F(AsioCurl, OwnerReleasedWithATransferPendingCancelsIt) {
    start(server.url("/hang?driver-release"));
    curl->post([c = std::move(client)] {});
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_EQ(result(0), std::nullopt);
}

TEST_F(AsioCurl, ShutdownIsIdempotentAndSurvivesPendingWork) {
    curl->shutdown();
    curl->shutdown();
    bool ran = false;
    onStrand([&] { ran = true; });
    EXPECT_TRUE(ran);
}

// The I/O service only watches the epoll descriptor: shutting the driver
// down leaves it open for the epoll set, which closes it when it goes.
TEST_F(AsioCurl, EpollDescriptorIsClosedByItsOwnerOnly) {
    int fd = curl->getMulti()->getFd();
    curl->shutdown();
    onStrand([] {});
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "closed while the multi still owns it";
    release();
    ASSERT_TRUE(service.stop());
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(CurlMulti, SocketCallbackFailureReturnsAnErrorCode) {
    CCurlMulti multi(GetCurlGlobals());
    // Neither known to libcurl nor in the epoll set: both paths fail
    // without throwing through libcurl.
    EXPECT_EQ(CCurlMulti::SocketFunction(nullptr, 12345, CURL_POLL_IN, &multi, nullptr), -1);
    int known = 1;
    EXPECT_EQ(CCurlMulti::SocketFunction(nullptr, 12345, CURL_POLL_OUT, &multi, &known), -1);
    EXPECT_EQ(CCurlMulti::SocketFunction(nullptr, 12345, CURL_POLL_REMOVE, &multi, &known), 0);
    EXPECT_EQ(CCurlMulti::SocketFunction(nullptr, 12345, CURL_POLL_IN, nullptr, nullptr), 0);
}

// Sockets stay in the epoll set after libcurl stops watching them, so the
// set must learn when one is closed (a new socket may get its number) and
// drop one that turns ready while nobody watches it.
class WatchedSockets : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0); }
    void TearDown() override {
        for (int fd : pair) {
            close(fd);
        }
    }

    int watch(int what) { return CCurlMulti::SocketFunction(nullptr, pair[0], what, &multi, &known); }
    // Events the multi's epoll set reports within `ms`.
    int ready(int ms) {
        epoll_event events[4];
        return epoll_wait(multi.getFd(), events, 4, ms);
    }

    CCurlMulti multi{GetCurlGlobals()};
    int pair[2] = {-1, -1};
    int known = 1;
};

TEST_F(WatchedSockets, ClosedSocketsNumberIsWatchedAfresh) {
    ASSERT_EQ(watch(CURL_POLL_IN), 0);
    ASSERT_EQ(watch(CURL_POLL_REMOVE), 0);
    const int number = pair[0];
    EXPECT_EQ(CCurlMulti::CloseSocketFunction(&multi, number), 0);
    close(pair[1]);
    int fresh[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fresh), 0);
    if (fresh[0] != number) {
        ASSERT_EQ(dup2(fresh[0], number), number);
        close(fresh[0]);
    }
    pair[1] = fresh[1];

    ASSERT_EQ(watch(CURL_POLL_IN), 0) << "the same number and events as the closed socket";
    ASSERT_EQ(write(pair[1], "x", 1), 1);
    EXPECT_EQ(ready(5000), 1) << "the new socket is not in the epoll set";
}

// libcurl closes a socket still connecting when its transfer is cancelled
// without the close function and without reporting its removal, and may
// then open the next transfer's socket on the same number without asking
// to watch it again: the stress test's clients hung when the new socket was
// left out of the epoll set.
TEST_F(WatchedSockets, SocketClosedUnannouncedHandsItsWatchToTheNextOfItsNumber) {
    ASSERT_EQ(watch(CURL_POLL_OUT), 0);
    const int number = pair[0];
    close(number);
    pair[0] = -1;
    curl_sockaddr address{};
    address.family = AF_INET;
    address.socktype = SOCK_STREAM;
    address.protocol = IPPROTO_TCP;
    pair[0] = CCurlMulti::OpenSocketFunction(&multi, CURLSOCKTYPE_IPCXN, &address);
    ASSERT_EQ(pair[0], number) << "the new socket takes the lowest free number";
    // An unconnected socket reports a hang-up to any watch.
    EXPECT_EQ(ready(5000), 1) << "the new socket is not in the epoll set";
}

TEST_F(WatchedSockets, IdleSocketTurningReadyLeavesTheSet) {
    ASSERT_EQ(watch(CURL_POLL_IN), 0);
    ASSERT_EQ(watch(CURL_POLL_REMOVE), 0);
    EXPECT_EQ(ready(0), 0);
    close(pair[1]);  // the server closes an idle connection
    pair[1] = -1;
    ASSERT_EQ(ready(5000), 1);
    multi.perform();
    EXPECT_EQ(ready(0), 0) << "readiness nobody consumes would wake the driver for ever";
    ASSERT_EQ(watch(CURL_POLL_IN), 0) << "watched again when libcurl asks";
    EXPECT_EQ(ready(0), 1);
}

TEST(SharedDriver, OnePerServiceWhileHeld) {
    CTestService first(1);
    CTestService second(1);
    std::shared_ptr<CAsioCurl> a = CAsioCurl::Shared(first.get());
    EXPECT_EQ(CAsioCurl::Shared(first.get()), a);
    std::shared_ptr<CAsioCurl> b = CAsioCurl::Shared(second.get());
    EXPECT_NE(b, a);
    EXPECT_NE(b->getMulti(), a->getMulti());

    std::weak_ptr<CAsioCurl> released = a;
    a.reset();
    EXPECT_TRUE(released.expired()) << "the registry must not keep a driver alive";
    a = CAsioCurl::Shared(first.get());
    EXPECT_TRUE(a);
    a.reset();
    b.reset();
    EXPECT_TRUE(first.stop());
    EXPECT_TRUE(second.stop());
}

TEST(CurlMulti, HandleTableErrors) {
    auto multi = std::make_shared<CCurlMulti>(GetCurlGlobals());
    CCurlClient client(GetCurlGlobals(), multi);
    EXPECT_THROW(multi->removeHandle(client.get()), std::runtime_error);
    multi->addHandle(client.get(), &client);
    EXPECT_THROW(multi->addHandle(client.get(), &client), std::runtime_error);
    multi->removeHandle(client.get());
    EXPECT_THROW(client.notifyDone(CURLE_OK), std::runtime_error);
}

TEST(Uri, EncodeAndDecode) {
    const struct {
        std::string plain;
        std::string encoded;
    } rows[] = {
        {"abc-_.~XYZ09", "abc-_.~XYZ09"},
        {"a b&c=d/e?", "a%20b%26c%3Dd%2Fe%3F"},
        {"\xC3\xA9", "%C3%A9"},
        {"", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(UriEncode(row.plain.c_str()), row.encoded);
        EXPECT_EQ(UriEncode(row.plain.data(), row.plain.data() + row.plain.size()), row.encoded);
        EXPECT_EQ(UriDecode(row.encoded.c_str()), row.plain);
        EXPECT_EQ(UriDecode(GetCurlGlobals(), row.encoded.c_str(), 0), row.plain);
    }
    std::string withZero("a\0b", 3);
    EXPECT_EQ(UriEncode(withZero.data(), withZero.data() + withZero.size()), "a%00b");
    EXPECT_EQ(UriDecode("a%00b"), withZero);
    EXPECT_EQ(UriEncode("abcdef", 3 + static_cast<const char*>("abcdef")), "abc");
    auto multi = std::make_shared<CCurlMulti>(GetCurlGlobals());
    CCurlClient client(GetCurlGlobals(), multi);
    EXPECT_EQ(client.uriEncode("x y", 0), "x%20y");
    EXPECT_EQ(client.uriDecode("x%20yz", 5), "x y");
}
