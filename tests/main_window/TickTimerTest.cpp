#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "main_window/TickTimer.h"

#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace zal::window {
namespace {

using Kind = TickTimer::Kind;

// How many 1 ms intervals a hold-up lets pass unseen: so many that a burst of the missed ticks
// stands far apart from the one or two ticks a busy machine may deliver.
constexpr int kHeldIntervals = 30;

// Holds the thread without running its event loop, so that kHeldIntervals intervals (at least)
// pass unseen.
void HoldUp() {
    std::this_thread::sleep_for(std::chrono::milliseconds(kHeldIntervals));
}

struct KindCase {
    std::string name;
    Kind asked;
    Kind used;  // where the platform has the kernel timer
};

class TickTimerKinds : public ::testing::TestWithParam<KindCase> {
protected:
    TickTimer timer{1, GetParam().asked, nullptr};
    int ticks = 0;

    void SetUp() override {
        QObject::connect(&timer, &TickTimer::timeout, [this] { ++ticks; });
    }
};

TEST_P(TickTimerKinds, StartsStoppedAndTicksOnlyWhileStarted) {
#ifdef __linux__
    EXPECT_EQ(timer.kind(), GetParam().used);
#endif
    EXPECT_EQ(timer.interval(), 1);
    EXPECT_FALSE(timer.isActive());
    HoldUp();
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks, 0);

    timer.start();
    EXPECT_TRUE(timer.isActive());
    ASSERT_TRUE(QTest::qWaitFor([this] { return ticks >= 3; }, 5000));
    timer.stop();
    EXPECT_FALSE(timer.isActive());
}

TEST_P(TickTimerKinds, NoTickAfterStopEvenWithExpirationsPending) {
    timer.start();
    HoldUp();
    timer.stop();
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(ticks, 0);

    // Started again, it ticks again.
    timer.start();
    ASSERT_TRUE(QTest::qWaitFor([this] { return ticks >= 1; }, 5000));
}

// One pass of the event loop after the hold-up delivers the tick that is due, once; a loaded
// machine may let one more interval end during that pass, but never the thirty that passed.
TEST_P(TickTimerKinds, AHeldUpLoopGetsOneTickNotABurst) {
    timer.start();
    HoldUp();
    QCoreApplication::processEvents();
    EXPECT_GE(ticks, 1);
    EXPECT_LE(ticks, 2);
    if (timer.kind() == Kind::TimerFd) {
        // At least thirty intervals passed, and at most two ticks were delivered.
        EXPECT_GE(timer.missedTicks(), static_cast<std::uint64_t>(kHeldIntervals - 2));
    }
    timer.stop();
}

INSTANTIATE_TEST_SUITE_P(TickTimer, TickTimerKinds,
                         ::testing::Values(KindCase{"Best", Kind::Best, Kind::TimerFd},
                                           KindCase{"TimerFd", Kind::TimerFd, Kind::TimerFd},
                                           KindCase{"QtTimer", Kind::QtTimer, Kind::QtTimer}),
                         [](const ::testing::TestParamInfo<KindCase>& kind) {
                             return kind.param.name;
                         });

#ifdef __linux__
// With no file descriptor left to the process, the kernel timer cannot be made: the timer is a
// QTimer instead, and still ticks.
TEST(TickTimer, FallsBackToTheQtTimerWhenNoTimerFdCanBeMade) {
#ifdef ZAL_SANITIZED
    // The sanitizers check memory through a pipe of their own, which cannot be made either.
    GTEST_SKIP() << "needs a process that can run with no free file descriptor";
#endif
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowestFree = dup(0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit none = saved;
    none.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    TickTimer timer(1, Kind::TimerFd, nullptr);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_EQ(timer.kind(), Kind::QtTimer);
    int ticks = 0;
    QObject::connect(&timer, &TickTimer::timeout, [&ticks] { ++ticks; });
    timer.start();
    ASSERT_TRUE(QTest::qWaitFor([&ticks] { return ticks >= 3; }, 5000));
    timer.stop();
}

TEST(TickTimer, FinestSlackIsOneNanosecond) {
    const long before = CurrentTimerSlackNs();
    ASSERT_GT(before, 0);
    ASSERT_TRUE(UseFinestTimerSlack());
    EXPECT_EQ(CurrentTimerSlackNs(), 1);
}
#endif

}  // namespace
}  // namespace zal::window
