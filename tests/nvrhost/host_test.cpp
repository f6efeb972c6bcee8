/*
 * Unit tests for the host tool's own pieces, run in one process without a plug-in: the thread
 * pool's drain on shutdown, the logger's level filter and line format, the device context's view
 * of its device, and the callback waiter's first-report rule. Output goes to string streams, so
 * each test checks the exact text written. Waits on the pool's threads are bounded by kWaitBound,
 * so a hang fails the test instead of blocking it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tools/nvrhost/callbackWaiter.h"
#include "tools/nvrhost/hostDeviceContext.h"
#include "tools/nvrhost/hostLogger.h"
#include "tools/nvrhost/hostThreadPool.h"

using namespace kestrel::nvrhost;
using kestrel::device_handler::CAuthentication;
using kestrel::device_handler::CFamilyId;

namespace {

// Bound on any wait for the pool's threads.
constexpr auto kWaitBound = std::chrono::seconds(30);

} // namespace

TEST(HostThreadPool, RunsEverythingPostedBeforeAndDuringShutdown) {
    constexpr int kQueued = 50;
    std::atomic<int> ran{0};
    std::atomic<int> failures{0};
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    // The second argument receives the text of each task that throws; here it only counts them.
    CHostThreadPool pool(2, [&](const std::string&) { ++failures; });

    // Hold both threads so that the rest piles up in the queue.
    for (int i = 0; i < 2; ++i) pool.post([opened] { opened.wait_for(kWaitBound); });
    // These tasks can start only after the gate opens, so all 50 sit in the queue when shutdown
    // begins.
    for (int i = 0; i < kQueued; ++i) pool.post([&] { ++ran; });
    pool.post([] { throw std::runtime_error("boom"); });
    // The inner post may come while shutdown is already under way; the expected count of 50 + 1 =
    // 51 needs shutdown to run it as well.
    pool.post([&] { pool.post([&] { ++ran; }); });  // work that posts work
    gate.set_value();
    // shutdown returns only after the queue is drained, so the counters read below are final.
    pool.shutdown();
    EXPECT_EQ(ran.load(), kQueued + 1);
    // The throwing task stops neither the pool nor the other tasks; it is reported once to the
    // failure handler and never counts in ran.
    EXPECT_EQ(failures.load(), 1);

    // With every thread gone, posted work runs on the caller's thread.
    std::thread::id where;
    pool.post([&] { where = std::this_thread::get_id(); });
    // Since the task ran inline, where was written before post returned, so no wait is needed
    // here.
    EXPECT_EQ(where, std::this_thread::get_id());
}

TEST(HostLogger, FiltersByLevelAndVerbosity) {
    const struct {
        int verbosity;
        int level;
        bool shown;
    } cases[] = {
        {0, kLogTrace, false}, {0, kLogNotice, false}, {0, kLogFailure, true}, {0, kLogPipeline, true},
        {1, kLogTrace, false}, {1, kLogNotice, true},  {2, kLogTrace, true},
    };
    // Read from the table: verbosity 0 shows only failure and pipeline lines, 1 adds notice, and 2
    // adds trace.
    for (const auto& c : cases) {
        std::ostringstream sink;
        CHostLogger logger(sink, c.verbosity);
        logger.logf(c.level, "src", "value %d", 42);
        EXPECT_EQ(!sink.str().empty(), c.shown) << "verbosity " << c.verbosity << " level " << c.level;
    }
    std::ostringstream sink;
    CHostLogger logger(sink, 0);
    const std::string longText(5000, 'x');
    // A 5000-character argument checks that a long formatted line is written whole, after the
    // prefix "nvrhost: <level>: <source>: " and ending in one newline.
    logger.logf(kLogFailure, "10.0.0.5", "%s|%s", longText.c_str(), "end");
    EXPECT_EQ(sink.str(), "nvrhost: failure: 10.0.0.5: " + longText + "|end\n");
}

TEST(HostDeviceContext, SeesTheHostsCredentialsAndLogsUnderItsAddress) {
    std::ostringstream sink;
    auto logger = std::make_shared<CHostLogger>(sink, 1);
    auto device = std::make_shared<CHostDevice>("10.0.0.7");
    CHostDeviceContext context(device, nullptr, logger);

    EXPECT_FALSE(context.getAuthentication().isSet());
    // Credentials and family set after the context was made are still seen, so the context reads
    // the shared device rather than a copy taken at construction.
    device->setAuthentication(CAuthentication("admin", "pw"));
    device->setFamily(CFamilyId(std::string("brisa")));
    EXPECT_TRUE(context.getAuthentication().isSet());
    EXPECT_EQ(context.getAuthentication().getPassword(), "pw");
    EXPECT_EQ(context.getFamily().str(), "brisa");

    context.log(kLogNotice, "%s:: started %d", "init", 3);
    // The device's address stands as the source in the line prefix.
    EXPECT_NE(sink.str().find("nvrhost: notice: 10.0.0.7: init:: started 3\n"), std::string::npos) << sink.str();

    // Without a database the factories give null and say why.
    EXPECT_EQ(context.createDeviceDbProxy(), nullptr);
    EXPECT_NE(sink.str().find("no configuration database for device 10.0.0.7"), std::string::npos) << sink.str();
}

TEST(CallbackWaiter, ReturnsTheFirstReportAndCountsRepeats) {
    CCallbackWaiter waiter;
    // With no report yet, wait returns empty once its timeout passes.
    EXPECT_FALSE(waiter.wait(std::chrono::milliseconds(1)).has_value());

    kestrel::device_handler::CCallback cb = waiter.callback();
    std::thread reporter([cb] {
        // Two reports from another thread: the first, code 10, is the one wait returns, and the
        // success after it only raises the count.
        Call(cb, kestrel::device_handler::CError(10, 3, "Bad Authentication"));
        Call(cb, kestrel::device_handler::CError::Success());
    });
    std::optional<CError> outcome = waiter.wait(kWaitBound);
    // Joining before calls() makes sure both reports have been counted.
    reporter.join();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->getCode(), 10);
    EXPECT_EQ(waiter.calls(), 2);
}
