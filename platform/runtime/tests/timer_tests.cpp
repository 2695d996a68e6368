#include <gtest/gtest.h>

#include <thread>

#include "platform/runtime/task.hpp"
#include "platform/runtime/timer.hpp"

namespace orderlens::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Interval, FirstTickIsDueAtOnce) {
    Interval tick(100ms);
    EXPECT_TRUE(tick.ready());
    const auto start = Clock::now();
    block_on(tick.tick());
    EXPECT_LT(Clock::now() - start, 50ms);
    EXPECT_FALSE(tick.ready());
}

TEST(Interval, MissedTicksAreSkippedAndTheGridIsKept) {
    const auto start = Clock::now();
    Interval tick(100ms);
    tick.take_tick();                              // the tick at 0
    std::this_thread::sleep_until(start + 350ms);  // ticks at 100, 200 and 300 are overdue
    EXPECT_TRUE(tick.ready());
    tick.take_tick();                           // one overdue tick fires
    EXPECT_FALSE(tick.ready());                 // the others are dropped
    EXPECT_GE(tick.deadline(), start + 400ms);  // the next one is on the grid
    EXPECT_LT(tick.deadline(), start + 400ms + 5ms);
}

TEST(Sleep, WaitsAtLeastTheTime) {
    const auto start = Clock::now();
    block_on(sleep(30ms));
    EXPECT_GE(Clock::now() - start, 30ms);
}

}  // namespace
}  // namespace orderlens::runtime
