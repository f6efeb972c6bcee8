// Worker service, deadline timer and epoll set.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <sys/eventfd.h>
#include <typeinfo>
#include <unistd.h>
#include <vector>

#include "handlerkit/dhiAsioTimer.h"
#include "handlerkit/dhiEpoll.h"
#include "tests/handlerkit/asyncTestSupport.h"

using namespace kestrel::handler_impl;
using asynctest::CCounter;
using asynctest::CTestService;
using boost::posix_time::milliseconds;

namespace {

// Records when the timer's callback ran.
struct SFirings {
    std::mutex mutex;
    std::vector<CAsioTimer::Time> times;
    CCounter count;

    std::function<void()> callback() {
        return [this] {
            {
                std::lock_guard<std::mutex> lock(mutex);
                times.push_back(CAsioTimer::Now());
            }
            count.add();
        };
    }
    CAsioTimer::Time first() {
        std::lock_guard<std::mutex> lock(mutex);
        return times.at(0);
    }
};

// Waits until `until` has passed on the timer's clock, using the firings
// counter as the thing waited on; true when a firing beyond `count` came.
bool FiresBeyond(SFirings& firings, int count, CAsioTimer::Time until) {
    auto remaining = until - CAsioTimer::Now();
    auto wait = std::chrono::milliseconds(std::max<long>(0, remaining.total_milliseconds()));
    return firings.count.waitFor(count + 1, wait);
}

} // namespace

TEST(AsioService, HandlerExceptionIsReportedAndEndsOneWorker) {
    std::mutex mutex;
    std::vector<std::string> texts;
    CCounter reported;
    {
        auto service = CreateAsioService(2, [&](const char* text) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                texts.emplace_back(text);
            }
            reported.add();
        });
        boost::asio::post(service->ioService(), [] { throw std::runtime_error("boom"); });
        ASSERT_TRUE(reported.waitFor(1));

        CCounter ran;
        boost::asio::post(service->ioService(), [&] { ran.add(); });
        EXPECT_TRUE(ran.waitFor(1)) << "the remaining worker still serves the pool";
    }
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], std::string("handler_impl::asio_worker caught exception of type ") +
                            typeid(std::runtime_error).name() + ": boom");
}

TEST(AsioService, UnknownExceptionAndWorkersLeaveOnDestruction) {
    CTestService service(2);
    boost::asio::post(service.get()->ioService(), [] { throw 42; });
    CCounter ran;
    boost::asio::post(service.get()->ioService(), [&] { ran.add(); });
    ASSERT_TRUE(ran.waitFor(1));
    ASSERT_TRUE(service.stop());
    ASSERT_EQ(service.errors().size(), 1u);
    EXPECT_EQ(service.errors()[0], "handler_impl::asio_worker caught unknown exception");
}

// Deadlines are multiples of this, long enough that a loaded machine's
// delay in running schedule() on the strand never passes a deadline the
// test means to lie ahead.
const auto kUnit = milliseconds(250);

class AsioTimer : public ::testing::Test {
protected:
    void TearDown() override {
        timer.reset();
        EXPECT_TRUE(service.stop());
        EXPECT_TRUE(service.errors().empty());
    }

    CTestService service{2};
    SFirings firings;
    std::shared_ptr<CAsioTimer> timer = CAsioTimer::Create(service.get(), firings.callback());
};

TEST_F(AsioTimer, PastTimeFiresAtOnce) {
    auto before = CAsioTimer::Now();
    timer->schedule(before - milliseconds(10));
    ASSERT_TRUE(firings.count.waitFor(1));
    EXPECT_LT(firings.first() - before, milliseconds(1000));
    EXPECT_FALSE(FiresBeyond(firings, 1, CAsioTimer::Now() + milliseconds(50)));
}

TEST_F(AsioTimer, MovedEarlierFiresOnceAtTheEarlierTime) {
    auto t = CAsioTimer::Now();
    timer->schedule(t + kUnit * 8);
    timer->schedule(t + kUnit * 2);
    ASSERT_TRUE(firings.count.waitFor(1));
    EXPECT_GE(firings.first(), t + kUnit * 2);
    EXPECT_LT(firings.first(), t + kUnit * 8);
    EXPECT_FALSE(FiresBeyond(firings, 1, t + kUnit * 9));
}

TEST_F(AsioTimer, MovedLaterFiresOnceAtTheLaterTime) {
    auto t = CAsioTimer::Now();
    timer->schedule(t + kUnit * 2);
    timer->schedule(t + kUnit * 4);
    ASSERT_TRUE(firings.count.waitFor(1));
    EXPECT_GE(firings.first(), t + kUnit * 4);
    EXPECT_FALSE(FiresBeyond(firings, 1, t + kUnit * 6));
}

TEST_F(AsioTimer, UnscheduleAndCancelPreventTheCallback) {
    auto t = CAsioTimer::Now();
    timer->cancel();  // idle: nothing happens
    timer->schedule(t + kUnit * 2);
    timer->unschedule();
    auto other = CAsioTimer::Create(service.get(), firings.callback());
    other->schedule(t + kUnit * 2);
    other->cancel();
    EXPECT_FALSE(FiresBeyond(firings, 0, t + kUnit * 4));

    // Both still work afterwards.
    timer->schedule(CAsioTimer::Now() + milliseconds(20));
    other->schedule(CAsioTimer::Now() + milliseconds(20));
    EXPECT_TRUE(firings.count.waitFor(2));
}

// Moving a wait earlier cancels it; a further move before that cancelled
// wait has completed must not start a second wait, or the two waits keep
// cancelling each other until the requested time.
TEST_F(AsioTimer, RescheduleDuringCancelledWaitDoesNotSpin) {
    auto t = CAsioTimer::Now();
    timer->schedule(t + kUnit * 8);
    timer->schedule(t + kUnit * 2);
    timer->schedule(t + kUnit * 4);
    ASSERT_TRUE(firings.count.waitFor(1));
    EXPECT_GE(firings.first(), t + kUnit * 4);
    // The cancelled first wait, at most one re-arm for the second time, the
    // wait for the third: two waits cancelling each other would count
    // thousands.
    EXPECT_LE(timer->wakeUps(), 3u);
    EXPECT_FALSE(FiresBeyond(firings, 1, t + kUnit * 9));
}

TEST_F(AsioTimer, CallbackMayRescheduleItself) {
    int remaining = 3;
    timer = CAsioTimer::Create(service.get(), [&] {
        firings.count.add();
        if (--remaining > 0) {
            timer->schedule(CAsioTimer::Now() + milliseconds(10));
        }
    });
    timer->schedule(CAsioTimer::Now());
    EXPECT_TRUE(firings.count.waitFor(3));
    EXPECT_FALSE(FiresBeyond(firings, 3, CAsioTimer::Now() + milliseconds(100)));
}

TEST(Epoll, RegistrationReadinessAndErrors) {
    CEpoll epoll(8);
    ASSERT_GE(epoll.getFd(), 0);
    int fd = eventfd(0, EFD_NONBLOCK);
    ASSERT_GE(fd, 0);

    EXPECT_EQ(epoll.rmFd(fd), std::optional<int>(ENOENT));
    EXPECT_EQ(epoll.modFd(fd, EPOLLIN), std::optional<int>(ENOENT));
    EXPECT_EQ(epoll.addFd(fd, EPOLLIN), std::nullopt);
    EXPECT_EQ(epoll.addFd(fd, EPOLLIN), std::optional<int>(EEXIST));

    epoll_event events[4];
    EXPECT_EQ(epoll.wait(events, 4, 0), 0);
    EXPECT_EQ(epoll.flush(), std::nullopt);
    std::uint64_t one = 1;
    ASSERT_EQ(write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    ASSERT_EQ(epoll.wait(events, 4, 0), 1);
    EXPECT_EQ(static_cast<int>(events[0].data.u64), fd);
    EXPECT_TRUE(events[0].events & EPOLLIN);
    // Level-triggered readiness nobody consumes: the drain gives up.
    EXPECT_EQ(epoll.flush(), std::optional<int>(EAGAIN));

    EXPECT_EQ(epoll.modFd(fd, EPOLLOUT), std::nullopt);
    EXPECT_EQ(epoll.rmFd(fd), std::nullopt);
    EXPECT_EQ(epoll.wait(events, 4, 0), 0);
    close(fd);
}
