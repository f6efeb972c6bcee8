#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "orvolib/orvoCmdLoop.h"

using namespace kestrel::orvo_utility;
using kestrel::device_handler::CAsyncOp;
using kestrel::device_handler::CCallback;
using kestrel::device_handler::CError;
using kestrel::device_handler::CFunction;

namespace {

constexpr auto kDeadline = std::chrono::seconds(10);

const CError kCanceled(4, 3, "Operation Canceled from application");
const CError kDestroyed(4, 3, "Operation Canceled due to object destroy");
const CError kProblem(2, 0, "Operation resulted in a problem");

// A one-shot event a test can wait on with a deadline.
class CLatch {
public:
    void open() {
        std::lock_guard<std::mutex> g(m_mutex);
        m_open = true;
        m_cond.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> l(m_mutex);
        return m_cond.wait_for(l, kDeadline, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_open = false;
};

// Opens when every one of `n` parties has counted down.
class CCountdown {
public:
    explicit CCountdown(int n) : m_left(n) {}
    void countDown() {
        std::lock_guard<std::mutex> g(m_mutex);
        if (--m_left == 0)
            m_cond.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> l(m_mutex);
        return m_cond.wait_for(l, kDeadline, [this] { return m_left <= 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    int m_left;
};

// Collects callback results in arrival order, tagged by command name.
class CRecorder {
public:
    CCallback callback(const std::string& name) {
        return CCallback([this, name](const CError& e) {
            std::lock_guard<std::mutex> g(m_mutex);
            m_events.push_back(name + ": " + e.getDetails().str() + " (" + std::to_string(e.getCode()) + "," +
                               std::to_string(e.getOrigin()) + ")");
            m_cond.notify_all();
        });
    }
    bool waitForCount(std::size_t n) {
        std::unique_lock<std::mutex> l(m_mutex);
        return m_cond.wait_for(l, kDeadline, [&] { return m_events.size() >= n; });
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<std::string> m_events;
};

std::string text(const std::string& name, const CError& e) {
    return name + ": " + e.getDetails().str() + " (" + std::to_string(e.getCode()) + "," +
           std::to_string(e.getOrigin()) + ")";
}

// A small owner of a queue and its worker, built the way a controller is.
class CTestOwner {
public:
    explicit CTestOwner(CCmdFailureLog log = {}) : m_queue(CCmdQueue::Create()), m_log(std::move(log)) {
        m_thread = std::thread([this] { runCommandLoop(m_running, *m_queue, m_log); });
    }
    ~CTestOwner() {
        stopCommandLoop(m_running, *m_queue);
        if (onStop)
            onStop();
        m_thread.join();
    }
    CAsyncOp request(CFunction op, const CCallback& cb) { return pushCommand(*m_queue, op, cb); }

    std::function<void()> onStop;  // runs after the stop request, before the join

private:
    std::atomic<bool> m_running{true};
    std::shared_ptr<CCmdQueue> m_queue;
    CCmdFailureLog m_log;
    std::thread m_thread;
};

// A command that reports success under `name`, after running `body`.
CFunction succeeding(CRecorder& rec, const std::string& name, std::function<void()> body = {}) {
    CCallback cb = rec.callback(name);
    return CFunction([cb, body] {
        if (body)
            body();
        Call(cb, CError::Success());
    });
}

} // namespace

TEST(AsyncQueue, RunsCommandsOneAtATimeInArrivalOrder) {
    CRecorder rec;
    std::vector<int> order;
    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlight{0};
    constexpr int kCommands = 200;
    {
        CTestOwner owner;
        for (int i = 0; i < kCommands; ++i) {
            const std::string name = std::to_string(i);
            owner.request(succeeding(rec, name,
                                     [&, i] {
                                         int now = ++inFlight;
                                         int seen = maxInFlight.load();
                                         while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
                                         }
                                         order.push_back(i);  // only the worker writes
                                         --inFlight;
                                     }),
                          rec.callback(name));
        }
        ASSERT_TRUE(rec.waitForCount(kCommands));
    }
    ASSERT_EQ(order.size(), std::size_t(kCommands));
    for (int i = 0; i < kCommands; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_EQ(maxInFlight.load(), 1);
}

// Each case holds the worker on a gate so that the command under test is in
// a known state when it is cancelled; cancels come twice to show that only
// one notice can result.
TEST(AsyncQueue, CancelReportsAtMostOnce) {
    // Pending: withdrawn with one notice before cancel returns, never runs.
    {
        CRecorder rec;
        CLatch gate;
        bool ran = false;
        CTestOwner owner;
        CAsyncOp blocker = owner.request(succeeding(rec, "blocker", [&] { gate.wait(); }), rec.callback("blocker"));
        CAsyncOp a = owner.request(succeeding(rec, "A", [&] { ran = true; }), rec.callback("A"));
        a.cancel();
        EXPECT_EQ(rec.events(), std::vector<std::string>{text("A", kCanceled)});
        a.cancel();
        gate.open();
        ASSERT_TRUE(rec.waitForCount(2));
        CAsyncOp after = owner.request(succeeding(rec, "C"), rec.callback("C"));
        ASSERT_TRUE(rec.waitForCount(3));
        after.cancel();  // finished already: no effect
        blocker.cancel();
        EXPECT_FALSE(ran);
        EXPECT_EQ(rec.events(), (std::vector<std::string>{text("A", kCanceled), text("blocker", CError::Success()),
                                                          text("C", CError::Success())}));
    }
    // Running: not interrupted, reports only its own completion.
    {
        CRecorder rec;
        CLatch started, gate;
        CTestOwner owner;
        CAsyncOp a = owner.request(succeeding(rec, "A",
                                              [&] {
                                                  started.open();
                                                  gate.wait();
                                              }),
                                   rec.callback("A"));
        ASSERT_TRUE(started.wait());
        a.cancel();
        a.cancel();
        gate.open();
        ASSERT_TRUE(rec.waitForCount(1));
        CAsyncOp b = owner.request(succeeding(rec, "B"), rec.callback("B"));
        ASSERT_TRUE(rec.waitForCount(2));
        EXPECT_EQ(rec.events(), (std::vector<std::string>{text("A", CError::Success()), text("B", CError::Success())}));
    }
}

// Without a worker the entries stay pending; dropping the queue withdraws
// them oldest first, and cancel handles kept afterwards do nothing.
TEST(AsyncQueue, DestructionNotifiesPendingOldestFirstThenCancelIsHarmless) {
    CRecorder rec;
    std::vector<CAsyncOp> ops;
    auto queue = CCmdQueue::Create();
    for (const char* name : {"A", "B", "C"})
        ops.push_back(pushCommand(*queue, CFunction([] { FAIL() << "must not run"; }), rec.callback(name)));
    ops[1].cancel();
    queue.reset();
    for (const CAsyncOp& op : ops)
        op.cancel();
    EXPECT_EQ(rec.events(),
              (std::vector<std::string>{text("B", kCanceled), text("A", kDestroyed), text("C", kDestroyed)}));
}

// The owner stops while its worker is busy: the command in progress
// completes, the ones behind it are withdrawn in order.
TEST(AsyncQueue, OwnerDestroyedWithWorkInProgress) {
    CRecorder rec;
    CLatch started, gate;
    {
        CTestOwner owner;
        owner.request(succeeding(rec, "busy",
                                 [&] {
                                     started.open();
                                     gate.wait();
                                 }),
                      rec.callback("busy"));
        for (const char* name : {"A", "B", "C"})
            owner.request(succeeding(rec, name), rec.callback(name));
        ASSERT_TRUE(started.wait());
        owner.onStop = [&] { gate.open(); };
    }
    EXPECT_EQ(rec.events(), (std::vector<std::string>{text("busy", CError::Success()), text("A", kDestroyed),
                                                      text("B", kDestroyed), text("C", kDestroyed)}));
}

TEST(AsyncQueue, ThrowingCommandReportsAProblemOnceAndTheNextRuns) {
    CRecorder rec;
    std::vector<std::string> logged;
    {
        CTestOwner owner([&](const char* what) { logged.push_back(what ? what : "<unknown>"); });
        owner.request(CFunction([] { throw std::runtime_error("boom"); }), rec.callback("std"));
        owner.request(CFunction([] { throw 42; }), rec.callback("other"));
        // The host's callback itself throws inside the problem notice.
        owner.request(CFunction([] { throw std::logic_error("again"); }),
                      CCallback([](const CError&) { throw std::runtime_error("host"); }));
        owner.request(succeeding(rec, "next"), rec.callback("next"));
        ASSERT_TRUE(rec.waitForCount(3));
    }
    EXPECT_EQ(rec.events(), (std::vector<std::string>{text("std", kProblem), text("other", kProblem),
                                                      text("next", CError::Success())}));
    EXPECT_EQ(logged, (std::vector<std::string>{"boom", "<unknown>", "again"}));
}

TEST(AsyncQueue, DeviceFailureLogFormats) {
    struct CLogContext : kestrel::device_handler::IDeviceContext {
        std::vector<std::string> lines;
        void log(int level, const char* format, ...) override {
            char buf[256];
            va_list args;
            va_start(args, format);
            vsnprintf(buf, sizeof buf, format, args);
            va_end(args);
            lines.push_back(std::to_string(level) + " " + buf);
        }
        kestrel::device_handler::CAuthentication getAuthentication() override { return {}; }
        kestrel::device_handler::CFamilyId getFamily() override { return {}; }
        kestrel::device_handler::IConfigDbProxy* createDeviceDbProxy() override { return nullptr; }
        kestrel::device_handler::IConfigDbProxy* createInputDbProxy(kestrel::device_handler::InputClass,
                                                                     int) override {
            return nullptr;
        }
    } context;
    CCmdFailureLog log = deviceFailureLog(context);
    log("bad thing");
    log(nullptr);
    EXPECT_EQ(context.lines, (std::vector<std::string>{"2 threadRun: standard exception (bad thing)",
                                                       "2 threadRun: Unknown exception"}));
}

// A cancel between the worker taking a command and starting it withdraws the
// command with the cancel notice; the worker then skips it.
TEST(AsyncQueue, CancelAfterTakeBeforeStartNotifiesOnce) {
    CRecorder rec;
    bool ran = false;
    auto queue = CCmdQueue::Create();
    CAsyncOp a = pushCommand(*queue, succeeding(rec, "A", [&] { ran = true; }), rec.callback("A"));
    CCmdQueue::EntryPtr taken = queue->take();
    ASSERT_TRUE(taken);
    a.cancel();
    EXPECT_EQ(rec.events(), std::vector<std::string>{text("A", kCanceled)});
    EXPECT_FALSE(runTakenCommand(*queue, taken, {}));
    a.cancel();
    queue.reset();
    EXPECT_FALSE(ran);
    EXPECT_EQ(rec.events().size(), 1u);
}

// Notices are delivered with the queue unlocked, so a callback may cancel on
// or append to the same queue.
TEST(AsyncQueue, NoticeCallbacksMayUseTheSameQueue) {
    CRecorder rec;
    auto queue = CCmdQueue::Create();
    CAsyncOp b = CAsyncOp::Noncancelable();
    CAsyncOp x = pushCommand(*queue, CFunction(), CCallback([&](const CError& e) {
                                 Call(rec.callback("X"), e);
                                 b.cancel();  // B is withdrawn by the dying queue, once
                             }));
    CAsyncOp a = pushCommand(*queue, CFunction(), CCallback([&](const CError& e) {
                                 Call(rec.callback("A"), e);
                                 pushCommand(*queue, CFunction(), rec.callback("D"));
                             }));
    b = pushCommand(*queue, CFunction(), rec.callback("B"));
    a.cancel();
    queue.reset();
    EXPECT_EQ(rec.events(), (std::vector<std::string>{text("A", kCanceled), text("X", kDestroyed),
                                                      text("B", kDestroyed), text("D", kDestroyed)}));
}

// Host threads append and cancel while the owner is destroyed part-way:
// every command reports exactly once, whichever way it ends.
TEST(AsyncQueue, StressEveryCommandReportsExactlyOnce) {
    constexpr int kRounds = 25;
    constexpr int kHosts = 4;
    constexpr int kPerHost = 1000;
    constexpr int kPerRound = kHosts * kPerHost;
    std::vector<std::atomic<int>> reports(std::size_t(kRounds) * kPerRound);
    std::atomic<long> ran{0}, canceled{0}, destroyed{0}, other{0};

    auto callbackFor = [&](std::size_t id) {
        return CCallback([&, id](const CError& e) {
            reports[id].fetch_add(1);
            if (e.isSuccess())
                ran.fetch_add(1);
            else if (e == kCanceled)
                canceled.fetch_add(1);
            else if (e == kDestroyed)
                destroyed.fetch_add(1);
            else
                other.fetch_add(1);
        });
    };

    for (int round = 0; round < kRounds; ++round) {
        auto owner = std::make_unique<CTestOwner>();
        CCountdown pushing(kHosts);
        std::vector<std::thread> hosts;
        for (int h = 0; h < kHosts; ++h) {
            hosts.emplace_back([&, h] {
                std::mt19937 rng(round * kHosts + h);
                std::vector<CAsyncOp> ops;
                ops.reserve(kPerHost);
                for (int i = 0; i < kPerHost; ++i) {
                    const std::size_t id = std::size_t(round) * kPerRound + h * kPerHost + i;
                    CCallback cb = callbackFor(id);
                    ops.push_back(owner->request(CFunction([cb] { Call(cb, CError::Success()); }), cb));
                    if (rng() % 4 == 0)
                        ops[rng() % ops.size()].cancel();
                }
                pushing.countDown();
                // Keep cancelling while the owner goes away.
                for (int i = 0; i < kPerHost / 2; ++i)
                    ops[rng() % ops.size()].cancel();
            });
        }
        // The host stops calling the owner before deleting it, but its
        // cancels race with the destruction.
        ASSERT_TRUE(pushing.wait());
        owner.reset();
        for (std::thread& t : hosts)
            t.join();
    }

    long wrong = 0;
    for (std::size_t id = 0; id < reports.size(); ++id)
        if (reports[id].load() != 1)
            ++wrong;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(ran + canceled + destroyed, long(reports.size()));
    EXPECT_GT(ran.load(), 0);
    EXPECT_GT(canceled.load(), 0);
    RecordProperty("ran", std::to_string(ran.load()));
    RecordProperty("canceled", std::to_string(canceled.load()));
    RecordProperty("destroyed", std::to_string(destroyed.load()));
}

// A stop asked just before the worker goes to wait must not be slept through:
// with the stop recorded under the queue's lock, even a long wait returns at
// once. The wait runs beside the test, so a regression fails the assertion
// instead of hanging until ctest's limit.
TEST(AsyncQueue, StopRequestedBeforeTheWaitIsNotMissed) {
    auto queue = CCmdQueue::Create();
    std::atomic<bool> running{true};
    stopCommandLoop(running, *queue);
    EXPECT_FALSE(running.load());
    auto waited = std::async(std::launch::async, [&] {
        queue->waitForWork(std::chrono::seconds(30));
        runCommandLoop(running, *queue, CCmdFailureLog());
    });
    EXPECT_EQ(waited.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "the worker slept through a stop asked before its wait";
}
