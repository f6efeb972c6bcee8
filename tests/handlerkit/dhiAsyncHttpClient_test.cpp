// Asynchronous HTTP client against the loopback test server: what crosses
// the wire, how outcomes are reported, and that every completion arrives
// exactly once whatever the caller does meanwhile.
#include <gtest/gtest.h>


#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "handlerkit/dhiAsyncHttpClient.h"
#include "handlerkit/dhiErrorCategory.h"
#include "tests/handlerkit/asyncTestSupport.h"
#include "tests/handlerkit/testRoutes.h"
#include "tests/support/closedPort.h"

using namespace kestrel::handler_impl;
using asynctest::CCounter;
using asynctest::CTestService;
using boost::system::error_code;
using testhttp::CSoupTestServer;
using testhttp::SRequest;

namespace {

const unsigned int kRefused = 4294967295u;

// Collects the codes completions receive.
class CResults {
public:
    // Each call makes a new completion that stores the code under the mutex before bumping the
    // counter, so once waitFor(n) returns, at(n - 1) is already there. Completions run on the
    // service's threads, hence the lock.
    IAsyncHttpClient::Completion completion() {
        return [this](const error_code& code) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_codes.push_back(code);
            }
            m_done.add();
        };
    }
    // Returns false if fewer than `count` completions have arrived when the timeout runs out; the
    // default is the shared event timeout.
    bool waitFor(int count, std::chrono::milliseconds timeout = asynctest::kEventTimeout) const {
        return m_done.waitFor(count, timeout);
    }
    // Reads the counter, not the vector. Since each code is stored before the counter moves,
    // count() never exceeds the number of stored codes.
    int count() const { return m_done.get(); }
    // Throws std::out_of_range for an index that has not arrived yet, so callers wait with waitFor
    // first.
    error_code at(std::size_t i) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_codes.at(i);
    }

private:
    // Mutable so the const at() can lock it.
    mutable std::mutex m_mutex;
    std::vector<error_code> m_codes;
    CCounter m_done;
};

// The error_code each kind of outcome must equal: an HTTP status, a libcurl result, or one of the
// client's own errors in its own category.
error_code Http(int status) { return Http_MakeErrorCode(static_cast<HttpStatus>(status)); }
error_code Curl(CURLcode code) { return Curl_MakeErrorCode(code); }
error_code Own(AsyncHttpError code) { return error_code(code, CAsyncHttpCategory::instance); }

// Plain HTTP to the loopback address on the test server's port, with no user or password.
SHttpConnectParams LoopbackParams(const CSoupTestServer& server) {
    SHttpConnectParams params(HttpConnectType_HTTP, "127.0.0.1");
    params.port = server.port();
    return params;
}

// The single request `server` saw with `query`.
SRequest OnlyRequest(const CSoupTestServer& server, const std::string& query) {
    // Throws instead of asserting so it can be used inside expressions; the message gives the
    // count found, e.g. "0 requests with query m-get" or "2 requests with query m-get".
    std::vector<SRequest> found = server.requestsWithQuery(query);
    if (found.size() != 1) {
        throw std::runtime_error(std::to_string(found.size()) + " requests with query " + query);
    }
    return found[0];
}

class AsyncHttpClient : public ::testing::Test {
protected:
    // The routes are added in the body, after `client` already exists, which is fine because no
    // request is made until a test runs.
    AsyncHttpClient() { testhttp::AddTestRoutes(server); }

    // The client goes first: its destructor waits for a transfer in progress, which needs the
    // service's workers still running. Only then is the service stopped and checked for handler
    // errors.
    void TearDown() override {
        client.reset();
        EXPECT_TRUE(service.stop());
        EXPECT_TRUE(service.errors().empty()) << service.errors().front();
    }

    // Create returns a raw pointer; wrapping it here ties it to the fixture. Without options the
    // client uses the defaults.
    std::unique_ptr<IAsyncHttpClient> makeClient(const SHttpConnectParams& params,
                                                 const CHttpOptions& options = CHttpOptions()) {
        return std::unique_ptr<IAsyncHttpClient>(IAsyncHttpClient::Create(service.get(), params, options));
    }

    // Members are destroyed in reverse order, so the server outlives the service and the client,
    // and is declared first because `client` reads its port.
    CSoupTestServer server;
    CTestService service{2};
    std::unique_ptr<IAsyncHttpClient> client = makeClient(LoopbackParams(server));
    CResults results;
};

} // namespace

TEST_F(AsyncHttpClient, MethodsSendTheirBodies) {
    std::string got = "kept:";
    // The returned number identifies the transfer for cancel. The next number is one higher only
    // because this transfer completed normally before the next was queued.
    unsigned int first = client->get("/hello?m-get", got, results.completion());
    ASSERT_TRUE(results.waitFor(1));
    EXPECT_EQ(results.at(0), Http(200));
    EXPECT_EQ(got, "kept:GET /hello") << "the body is appended to what the string held";

    const std::string postBody = "name=value&x=1";
    std::string echoed;
    unsigned int second = client->post("/echo?m-post", postBody.data(), postBody.data() + postBody.size(), echoed,
                                       results.completion());
    EXPECT_EQ(second, first + 1);
    ASSERT_TRUE(results.waitFor(2));
    EXPECT_EQ(echoed, postBody);

    std::string emptyEcho;
    // An empty range, begin equal to end, still sends a POST, with an empty body and a
    // content-length of 0, as the table below checks.
    client->post("/echo?m-post-empty", postBody.data(), postBody.data(), emptyEcho, results.completion());
    ASSERT_TRUE(results.waitFor(3));

    const std::string putBody = "static body";
    client->put("/echo?m-put", putBody.data(), putBody.data() + putBody.size(), results.completion());
    ASSERT_TRUE(results.waitFor(4));

    // A body larger than one read, produced piecewise by the fill function.
    const unsigned long size = 100000;
    unsigned long produced = 0;
    // The fill function is called with a buffer and its capacity and returns how many bytes it
    // wrote; 0 ends the body. Letters are chosen by absolute offset, so the body runs on across
    // calls: byte 26 is 'a' again and byte 99999 is 'd' (99999 % 26 = 3).
    client->put("/echo?m-put-fill", size, [&](char* buffer, unsigned long capacity) {
        unsigned long n = std::min(capacity, size - produced);
        for (unsigned long i = 0; i < n; ++i) {
            buffer[i] = static_cast<char>('a' + (produced + i) % 26);
        }
        produced += n;
        return n;
    }, results.completion());
    ASSERT_TRUE(results.waitFor(5));
    // Index 0 was already checked right after the GET.
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ(results.at(i), Http(200)) << i;
    }

    // The filled PUT is left out here because its 100000-byte body is checked piecewise below.
    struct {
        const char* query;
        const char* method;
        std::string body;
    } expected[] = {
        {"m-get", "GET", ""},
        {"m-post", "POST", postBody},
        {"m-post-empty", "POST", ""},
        {"m-put", "PUT", putBody},
    };
    for (const auto& e : expected) {
        SRequest request = OnlyRequest(server, e.query);
        EXPECT_EQ(request.method, e.method) << e.query;
        EXPECT_EQ(request.body, e.body) << e.query;
        // A GET sends no body, so its content-length is not checked.
        if (request.method != "GET") {
            EXPECT_EQ(request.header("content-length"), std::to_string(e.body.size())) << e.query;
        }
    }
    EXPECT_FALSE(OnlyRequest(server, "m-get").hasHeader("authorization")) << "no credentials, no empty ones either";
    SRequest filled = OnlyRequest(server, "m-put-fill");
    EXPECT_EQ(filled.method, "PUT");
    ASSERT_EQ(filled.body.size(), size);
    EXPECT_EQ(filled.body.substr(0, 3), "abc");
    EXPECT_EQ(filled.body[size - 1], static_cast<char>('a' + (size - 1) % 26));
}

TEST_F(AsyncHttpClient, StatusesMapToHostErrors) {
    // A copy of the loopback parameters with the test credentials, used only by the second client,
    // so that one route can be tried with and without them.
    SHttpConnectParams withCredentials = LoopbackParams(server);
    withCredentials.user = testhttp::kAuthUser;
    withCredentials.password = testhttp::kAuthPassword;
    auto authorised = makeClient(withCredentials);

    struct {
        IAsyncHttpClient* client;
        std::string path;
        int status;
        bool isError;
        CError translated;
    } rows[] = {
        {client.get(), "/status/200?s", 200, false, CError(1, 2, "HTTP status 200: OK")},
        {client.get(), "/status/404?s", 404, true, CError(7, 0, "HTTP error 404: Not Found")},
        {client.get(), "/auth?s-none", 401, true, CError(11, 2, "HTTP error 401: Unauthorized")},
        {authorised.get(), "/auth?s-user", 200, false, CError(1, 2, "HTTP status 200: OK")},
        {client.get(), "/status/500?s", 500, true, CError(6, 4, "HTTP error 500: Internal Server Error")},
    };
    int count = 0;
    for (const auto& row : rows) {
        std::string body;
        // Each row waits for its completion before the next starts, because a client refuses a
        // second transfer while one is in progress.
        row.client->get(row.path, body, results.completion());
        ASSERT_TRUE(results.waitFor(++count)) << row.path;
        error_code code = results.at(count - 1);
        EXPECT_EQ(code, Http(row.status)) << row.path;
        EXPECT_EQ(IsError(code), row.isError) << row.path;
        EXPECT_EQ(TranslateError(code), row.translated) << row.path;
    }
    // Only the row sent by the authorised client carries the header; its value is compared as a
    // literal.
    EXPECT_EQ(OnlyRequest(server, "s-user").header("authorization"), "Basic dXNlcjpzZWNyZXQ=");
}

TEST_F(AsyncHttpClient, SecondTransferWhileBusyIsRefused) {
    std::string first;
    std::string second;
    unsigned int number = client->get("/slow?busy-1", first, results.completion());
    // The refusal is immediate. The refused transfer's completion still arrives, and it arrives
    // before the busy transfer's.
    EXPECT_EQ(client->get("/hello?busy-2", second, results.completion()), kRefused);
    ASSERT_TRUE(results.waitFor(2));
    EXPECT_EQ(results.at(0), Own(AsyncHttpError_Busy)) << "the refusal is reported first";
    EXPECT_EQ(TranslateError(results.at(0)),
              CError(8, 3, "Attempted to queue xfer while one still in progress"));
    EXPECT_EQ(results.at(1), Http(200));
    EXPECT_EQ(first, "slow");
    EXPECT_TRUE(server.requestsWithQuery("busy-2").empty());
    // The refused transfer used no number, so the next transfer gets the one after the slow
    // transfer's.
    EXPECT_EQ(client->get("/hello?busy-3", second, results.completion()), number + 1);
    ASSERT_TRUE(results.waitFor(3));
}

TEST_F(AsyncHttpClient, CancelCurrentAndStaleTransfers) {
    std::string body;
    unsigned int hung = client->get("/hang?cancel-1", body, results.completion());
    // cancel returns nothing; the outcome is seen only through the completion, which gets
    // Canceled.
    client->cancel(hung);
    ASSERT_TRUE(results.waitFor(1));
    EXPECT_EQ(results.at(0), Own(AsyncHttpError_Canceled));
    EXPECT_EQ(TranslateError(results.at(0)), CError(4, 3, "Canceled by caller"));

    // A cancelled transfer does not advance the number.
    unsigned int slow = client->get("/slow?cancel-2", body, results.completion());
    EXPECT_EQ(slow, hung);
    // Neither a number that is not pending nor the refusal value affects the slow transfer, which
    // still completes with 200.
    client->cancel(slow + 1);
    client->cancel(kRefused);
    ASSERT_TRUE(results.waitFor(2));
    EXPECT_EQ(results.at(1), Http(200));

    client->get("/hang?cancel-3", body, results.completion());
    client->cancelAll();
    ASSERT_TRUE(results.waitFor(3));
    EXPECT_EQ(results.at(2), Own(AsyncHttpError_Canceled));
    // Exactly three: none of the cancels above produced a completion of its own.
    EXPECT_EQ(results.count(), 3);
}

TEST_F(AsyncHttpClient, DestructionWaitsForTheTransferInProgress) {
    std::string body;
    client->get("/slow?destroy-wait", body, results.completion());
    // reset blocks until the slow transfer completes, so its result is checked without waiting.
    client.reset();
    EXPECT_EQ(results.count(), 1);
    EXPECT_EQ(results.at(0), Http(200));
    EXPECT_EQ(body, "slow");
}

TEST_F(AsyncHttpClient, CompletionQueuedDuringDestructionIsRefused) {
    std::string body;
    std::string next;
    IAsyncHttpClient* raw = client.get();
    client->get("/slow?destroy-queue", body, [&](const error_code& code) {
        results.completion()(code);
        // Runs inside the destructor through `raw`. The new get is refused with Shutdown, and its
        // completion still arrives.
        raw->get("/hello?destroy-queue-next", next, results.completion());
    });
    client.reset();
    ASSERT_TRUE(results.waitFor(2));
    EXPECT_EQ(results.at(0), Http(200));
    EXPECT_EQ(results.at(1), Own(AsyncHttpError_Shutdown));
    EXPECT_EQ(TranslateError(results.at(1)), CError(8, 3, "Attempted operation is not allowed at shutdown"));
}

TEST_F(AsyncHttpClient, ServerThatNeverAnswersTimesOut) {
    // The timeout is client-wide; the hang route never answers, so libcurl ends the transfer after
    // 200 ms.
    client = makeClient(LoopbackParams(server), SCurlOption(CURLOPT_TIMEOUT_MS, 200L));
    std::string body;
    client->get("/hang?timeout", body, results.completion());
    ASSERT_TRUE(results.waitFor(1));
    EXPECT_EQ(results.at(0), Curl(CURLE_OPERATION_TIMEDOUT));
    EXPECT_EQ(TranslateError(results.at(0)).getCode(), 5);
}

// A transfer that libcurl fails inside its first action must still complete,
// and the client must take the next one.
TEST_F(AsyncHttpClient, TransfersFailingAtOnceCompleteAndFreeTheClient) {
    // Connect type 2 has no scheme ("<invalid>", per UriForms), so libcurl fails both transfers at
    // once. Only the category and IsError are checked, not the exact libcurl code. The second get
    // shows the client was freed after the first failure.
    auto invalid = makeClient(SHttpConnectParams(static_cast<HttpConnectType>(2), "127.0.0.1"));
    std::string body;
    invalid->get("/", body, results.completion());
    ASSERT_TRUE(results.waitFor(1));
    invalid->get("/", body, results.completion());
    ASSERT_TRUE(results.waitFor(2));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(&results.at(i).category(), &Curl_GetCategory());
        EXPECT_TRUE(IsError(results.at(i)));
    }

    client = makeClient(SHttpConnectParams(HttpConnectType_HTTP, "127.0.0.1"));
    kestrel::test::CClosedPort closed;
    // The port is given per transfer and points at a port with nothing listening, so the
    // connection is refused.
    client->get("/hello?refused", body, results.completion(), SCurlOption(CURLOPT_PORT, long(closed.port())));
    ASSERT_TRUE(results.waitFor(3));
    EXPECT_EQ(results.at(2), Curl(CURLE_COULDNT_CONNECT));
    // CURLOPT_PORT takes a long, hence the conversion from the server's port.
    long port = server.port();
    client->get("/hello?after-refused", body, results.completion(), SCurlOption(CURLOPT_PORT, port));
    ASSERT_TRUE(results.waitFor(4));
    EXPECT_EQ(results.at(3), Http(200));
}

// Options given for one transfer must not reach the next: a custom method
// would change the following GET, and a header list its caller has freed
// would be read after free.
TEST_F(AsyncHttpClient, PerTransferOptionsDoNotLeak) {
    curl_slist* headers = curl_slist_append(nullptr, "X-Only-Once: yes");
    std::vector<SCurlOption> options = {SCurlOption(CURLOPT_CUSTOMREQUEST, "DELETE"),
                                        SCurlOption(CURLOPT_HTTPHEADER, static_cast<void*>(headers))};
    std::string body;
    client->get("/hello?leak-1", body, results.completion(), CHttpOptions(options));
    ASSERT_TRUE(results.waitFor(1));
    // The list is freed once the first transfer completes; the second transfer must not read it.
    curl_slist_free_all(headers);
    client->get("/hello?leak-2", body, results.completion());
    ASSERT_TRUE(results.waitFor(2));

    SRequest first = OnlyRequest(server, "leak-1");
    SRequest second = OnlyRequest(server, "leak-2");
    EXPECT_EQ(first.method, "DELETE");
    EXPECT_EQ(first.header("x-only-once"), "yes");
    EXPECT_EQ(second.method, "GET");
    EXPECT_FALSE(second.hasHeader("x-only-once"));
    // Both GETs append to the same string, and the first went out as DELETE.
    EXPECT_EQ(body, "DELETE /helloGET /hello");
}

TEST_F(AsyncHttpClient, FailingBodyFunctionAbortsTheTransfer) {
    // The body function throws instead of filling; an empty Fill aborts too. Both end as aborted
    // by callback, and the client still takes the GET after them.
    client->put("/echo?fill-throws", 10, [](char*, unsigned long) -> unsigned long {
        throw std::runtime_error("no body today");
    }, results.completion());
    ASSERT_TRUE(results.waitFor(1));
    client->put("/echo?fill-empty", 10, IAsyncHttpClient::Fill(), results.completion());
    ASSERT_TRUE(results.waitFor(2));
    EXPECT_EQ(results.at(0), Curl(CURLE_ABORTED_BY_CALLBACK));
    EXPECT_EQ(results.at(1), Curl(CURLE_ABORTED_BY_CALLBACK));

    std::string body;
    client->get("/hello?fill-after", body, results.completion());
    ASSERT_TRUE(results.waitFor(3));
    EXPECT_EQ(results.at(2), Http(200));
}

TEST_F(AsyncHttpClient, CompletionMayQueueTheNextTransfer) {
    std::string body;
    IAsyncHttpClient* raw = client.get();
    // After a normal completion and after a cancellation.
    raw->get("/hello?chain-1", body, [&](const error_code& code) {
        results.completion()(code);
        // Queued from chain-1's completion and cancelled at once; its own completion then queues
        // chain-3.
        unsigned int hung = raw->get("/hang?chain-2", body, [&](const error_code& code) {
            results.completion()(code);
            raw->get("/hello?chain-3", body, results.completion());
        });
        raw->cancel(hung);
    });
    ASSERT_TRUE(results.waitFor(3));
    EXPECT_EQ(results.at(0), Http(200));
    EXPECT_EQ(results.at(1), Own(AsyncHttpError_Canceled));
    EXPECT_EQ(results.at(2), Http(200));
    // Only chain-1 and chain-3 reached the route; the cancelled chain-2 added nothing to the
    // shared body.
    EXPECT_EQ(body, "GET /helloGET /hello");
}

TEST_F(AsyncHttpClient, CompletionMayDestroyTheClient) {
    std::string body;
    // Ownership is given up so the completion can delete the client. The delete comes before the
    // recording, so once waitFor returns the destructor has finished.
    IAsyncHttpClient* raw = client.release();
    raw->get("/hello?self-destroy-1", body, [&](const error_code& code) {
        delete raw;
        results.completion()(code);
    });
    ASSERT_TRUE(results.waitFor(1));

    raw = makeClient(LoopbackParams(server)).release();
    unsigned int hung = raw->get("/hang?self-destroy-2", body, [&](const error_code& code) {
        delete raw;
        results.completion()(code);
    });
    // The cancel comes from outside, so the completion that deletes the client runs for a
    // cancelled transfer.
    raw->cancel(hung);
    ASSERT_TRUE(results.waitFor(2));
    EXPECT_EQ(results.at(0), Http(200));
    EXPECT_EQ(results.at(1), Own(AsyncHttpError_Canceled));
    // Waits 200 ms to see that deleting from inside a completion does not produce a stray
    // completion.
    EXPECT_FALSE(results.waitFor(3, std::chrono::milliseconds(200))) << "no second completion";
}

// Clients of one service share one strand, so a completion that destroys
// another client cannot wait for that client's transfer: the transfer
// completes as cancelled before the destructor returns, whether libcurl had
// started it or its start was still queued behind the completion.
TEST_F(AsyncHttpClient, CompletionMayDestroyAnotherBusyClient) {
    const struct {
        const char* name;
        bool queuedByTheCompletion;
    } rows[] = {{"started", false}, {"queued behind the completion", true}};
    int count = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        IAsyncHttpClient* other = makeClient(LoopbackParams(server)).release();
        std::string otherBody;
        std::string body;
        CResults otherResults;
        if (!row.queuedByTheCompletion) {
            // In the started row, the other client's hung transfer is queued before this client's
            // GET, so libcurl has it running when the completion deletes its owner.
            other->get("/hang?destroy-other", otherBody, otherResults.completion());
        }
        client->get("/hello?destroy-other", body, [&](const error_code& code) {
            if (row.queuedByTheCompletion) {
                // Queued from inside the completion, so its start waits on the shared strand
                // behind this completion.
                other->get("/hang?destroy-other-queued", otherBody, otherResults.completion());
            }
            delete other;
            // Checked right after delete: the destructor has already delivered the other
            // transfer's Canceled.
            EXPECT_EQ(otherResults.count(), 1);
            results.completion()(code);
        });
        ASSERT_TRUE(results.waitFor(++count));
        EXPECT_EQ(results.at(count - 1), Http(200));
        ASSERT_TRUE(otherResults.waitFor(1));
        EXPECT_EQ(otherResults.at(0), Own(AsyncHttpError_Canceled));
    }
    // In the queued row the start never ran, so the server saw no such request.
    EXPECT_TRUE(server.requestsWithQuery("destroy-other-queued").empty());
}

TEST(HttpConnectParams, UriForms) {
    SHttpConnectParams withUser(HttpConnectType_HTTP, "cam.local");
    withUser.user = "admin";
    SHttpConnectParams withPort(HttpConnectType_HTTPS, "10.0.0.7");
    withPort.port = 8443;
    SHttpConnectParams full(HttpConnectType_HTTP, "h");
    full.user = "u";
    full.password = "p";
    full.port = 80;
    // A user without a password still gets the colon. With no port set, the port part is left out.
    EXPECT_EQ(withUser.getUri(), "http://admin:@cam.local");
    EXPECT_EQ(withPort.getUri(), "https://10.0.0.7:8443");
    std::ostringstream text;
    text << full;
    EXPECT_EQ(text.str(), "http://u:p@h:80");
    // The same invalid connect type as the failing transfers above.
    EXPECT_EQ(SHttpConnectParams(static_cast<HttpConnectType>(2), "h").getUriScheme(), "<invalid>");
}

// Many clients on several threads queue, cancel and destroy at once; every
// completion must arrive exactly once.
TEST(AsyncHttpClientStress, EveryCompletionArrivesOnce) {
    const int kThreads = 4;
    const int kRoundsPerThread = 40;
    CSoupTestServer server;
    testhttp::AddTestRoutes(server);
    CTestService service(2);
    std::atomic<int> queued{0};
    std::atomic<int> duplicates{0};
    CCounter completed;

    auto worker = [&](unsigned seed) {
        std::mt19937 random(seed);
        for (int round = 0; round < kRoundsPerThread; ++round) {
            // One client per round, destroyed at the end of the round with its transfers possibly
            // still pending.
            std::unique_ptr<IAsyncHttpClient> c(IAsyncHttpClient::Create(service.get(), LoopbackParams(server)));
            // Shared with each completion, so the body strings outlive the client and this round
            // if a completion comes late. Three strings cover the most transfers a round queues.
            auto bodies = std::make_shared<std::vector<std::string>>(3);
            // From one to three GETs. After the first, the client is usually busy and refuses, yet
            // each refused GET must still complete once.
            int transfers = 1 + static_cast<int>(random() % 3);
            for (int i = 0; i < transfers; ++i) {
                auto calls = std::make_shared<std::atomic<int>>(0);
                const char* path = (random() % 2) ? "/hello?stress" : "/slow?stress";
                // Each transfer has its own call counter, so a second call of the same completion
                // shows up as a duplicate.
                unsigned int number = c->get(path, (*bodies)[i], [&, calls, bodies](const error_code&) {
                    if (calls->fetch_add(1) > 0) {
                        duplicates.fetch_add(1);
                    }
                    completed.add();
                });
                ++queued;
                // About a third cancel this transfer, a third cancel all, and a third let it run.
                switch (random() % 3) {
                case 0: c->cancel(number); break;
                case 1: c->cancelAll(); break;
                default: break;
                }
            }
            // Destroyed right away, or kept for a while so completions
            // race the destruction.
            if (random() % 2) {
                std::this_thread::yield();
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(worker, 1234u + static_cast<unsigned>(t));
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Waits for every queued completion, then checks the count again after the service stops so
    // that no completion came late.
    EXPECT_TRUE(completed.waitFor(queued.load()));
    EXPECT_TRUE(service.stop());
    EXPECT_EQ(completed.get(), queued.load());
    EXPECT_EQ(duplicates.load(), 0);
    EXPECT_TRUE(service.errors().empty());
}

namespace {

struct STally {
    std::atomic<int> queued{0};
    std::atomic<int> duplicates{0};
    CCounter completed;
};

// Queues a GET on `client` whose completion counts itself and, unless the
// transfer was refused (a refusal may arrive after the client is gone),
// queues `chain` more GETs one after another on the same client.
unsigned int QueueCounted(IAsyncHttpClient* client, const std::string& path, int chain, STally& tally) {
    // The body and call counter live on the heap because the completion holds them after this
    // function returns.
    auto body = std::make_shared<std::string>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    // Counted before get, so the tally already includes the transfer if its completion runs before
    // get returns.
    ++tally.queued;
    return client->get(path, *body, [client, chain, body, calls, &tally](const error_code& code) {
        if (calls->fetch_add(1) > 0) {
            ++tally.duplicates;
        }
        bool refused = code == Own(AsyncHttpError_Busy) || code == Own(AsyncHttpError_Shutdown);
        if (chain > 0 && !refused) {
            // The chained GET goes through QueueCounted as well, so it counts itself and may chain
            // further, with one step less each time.
            QueueCounted(client, "/hello?shared-chain", chain - 1, tally);
        }
        tally.completed.add();
    });
}

} // namespace

// Many clients alive at once on one service, so on one shared driver:
// threads queue, cancel, destroy and recreate them while completions queue
// further transfers; every completion must arrive exactly once.
TEST(AsyncHttpClientStress, ClientsSharingOneDriverCompleteOnce) {
    const int kThreads = 4;
    const int kClientsPerThread = 8;
    const int kStepsPerThread = 150;
    CSoupTestServer server;
    testhttp::AddTestRoutes(server);
    CTestService service(2);
    STally tally;
    auto create = [&] {
        return std::unique_ptr<IAsyncHttpClient>(IAsyncHttpClient::Create(service.get(), LoopbackParams(server)));
    };
    // A client may hold a transfer that never ends: cancel it first.
    auto destroy = [](std::unique_ptr<IAsyncHttpClient>& c) {
        c->cancelAll();
        c.reset();
    };

    auto worker = [&](unsigned seed) {
        std::mt19937 random(seed);
        std::vector<std::unique_ptr<IAsyncHttpClient>> clients(kClientsPerThread);
        // Starting at the refusal value means a cancel before anything was queued on that client
        // targets no transfer.
        std::vector<unsigned int> last(kClientsPerThread, kRefused);
        for (auto& c : clients) {
            c = create();
        }
        for (int step = 0; step < kStepsPerThread; ++step) {
            std::size_t i = random() % kClientsPerThread;
            IAsyncHttpClient* c = clients[i].get();
            // Of the six outcomes: two queue a GET that may chain up to twice, one queues a hang,
            // one cancels the last number, one cancels everything, and one destroys and recreates
            // the client.
            switch (random() % 6) {
            case 0:
            case 1: last[i] = QueueCounted(c, "/hello?shared", static_cast<int>(random() % 3), tally); break;
            case 2: last[i] = QueueCounted(c, "/hang?shared", 0, tally); break;
            case 3: c->cancel(last[i]); break;
            case 4: c->cancelAll(); break;
            default:
                destroy(clients[i]);
                clients[i] = create();
                break;
            }
        }
        // At the end every client is cancelled and destroyed, so no hung transfer is left to keep
        // the final wait from ending.
        for (auto& c : clients) {
            destroy(c);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(worker, 4321u + static_cast<unsigned>(t));
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_TRUE(tally.completed.waitFor(tally.queued.load()));
    EXPECT_TRUE(service.stop());
    EXPECT_EQ(tally.completed.get(), tally.queued.load());
    EXPECT_EQ(tally.duplicates.load(), 0);
    EXPECT_TRUE(service.errors().empty());
}
