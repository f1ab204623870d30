// Stop requests from outside the program: the first runs the clean exit
// once; a clean exit that hangs is cut short after the grace; after the
// object is gone the signals have their default actions again.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/quit_signals.h"

namespace {

using namespace std::chrono_literals;

bool wait_for(const std::atomic<int>& value, int wanted) {
    for (int i = 0; i < 500 && value.load() < wanted; ++i)
        std::this_thread::sleep_for(10ms);
    return value.load() >= wanted;
}

TEST(QuitSignals, EachStopSignalRunsTheCleanExitOnce) {
    for (int s : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(s);
        std::atomic<int> calls{0};
        {
            MQuitSignals quit([&] { ++calls; }, 5s);
            raise(s);
            raise(s); // a second request does not run it again
            ASSERT_TRUE(wait_for(calls, 1));
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_EQ(calls.load(), 1);
    }
}

TEST(QuitSignalsDeathTest, AHangingCleanExitIsCutShort) {
    EXPECT_EXIT(
        {
            MQuitSignals quit([] {}, 200ms); // the clean exit never finishes
            raise(SIGTERM);
            std::this_thread::sleep_for(10s);
        },
        ::testing::ExitedWithCode(128 + SIGTERM), "");
}

TEST(QuitSignalsDeathTest, ACleanExitStuckOnItsFirstStepIsCutShortToo) {
    EXPECT_EXIT(
        {
            // Waits far longer than the grace before it would end the process.
            MQuitSignals quit(
                [] {
                    std::this_thread::sleep_for(3s);
                    _exit(3);
                },
                200ms);
            raise(SIGTERM);
            std::this_thread::sleep_for(10s);
        },
        ::testing::ExitedWithCode(128 + SIGTERM), "");
}

TEST(QuitSignalsDeathTest, AfterwardsTheDefaultActionsHoldAgain) {
    {
        MQuitSignals quit([] {});
    }
    EXPECT_EXIT(raise(SIGTERM), ::testing::KilledBySignal(SIGTERM), "");
}

} // namespace
