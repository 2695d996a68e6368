#include <gtest/gtest.h>

#include <thread>

#include "platform/runtime/task.hpp"
#include "platform/runtime/timer.hpp"

namespace orderlens::runtime {
namespace {

using namespace std::chrono_literals;

// The times below are compared with the clock readings around each step, so a busy machine
// that delays a step cannot make them fail.

TEST(Interval, FirstTickIsDueAtOnce) {
    constexpr auto kPeriod = 10s;
    const auto before = Clock::now();
    Interval tick(kPeriod);
    const auto after = Clock::now();
    EXPECT_TRUE(tick.ready());
    EXPECT_GE(tick.deadline(), before);  // due at the moment it was made
    EXPECT_LE(tick.deadline(), after);
    block_on(tick.tick());
    EXPECT_LT(Clock::now() - before, kPeriod);     // the tick did not wait for a period
    EXPECT_GE(tick.deadline(), before + kPeriod);  // the next one is a period later
    EXPECT_LE(tick.deadline(), after + kPeriod);
    EXPECT_FALSE(tick.ready());
}

TEST(Interval, MissedTicksAreSkippedAndTheGridIsKept) {
    constexpr auto kPeriod = 100ms;
    Interval tick(kPeriod);
    const auto origin = tick.deadline();            // the grid starts at the first tick
    tick.take_tick();                               // the tick at 0
    std::this_thread::sleep_until(origin + 350ms);  // ticks at 100, 200 and 300 are overdue
    EXPECT_TRUE(tick.ready());
    const auto before = Clock::now();
    tick.take_tick();  // one overdue tick fires, the others are dropped
    const auto after = Clock::now();
    const auto next = tick.deadline();
    EXPECT_EQ((next - origin) % kPeriod, Clock::duration::zero());  // on the grid
    EXPECT_GE(next, origin + 400ms);
    EXPECT_GT(next, before);           // not yet due when the tick was taken
    EXPECT_LE(next - kPeriod, after);  // and the first grid point after that
}

TEST(Sleep, WaitsAtLeastTheTime) {
    const auto start = Clock::now();
    block_on(sleep(30ms));
    EXPECT_GE(Clock::now() - start, 30ms);
}

}  // namespace
}  // namespace orderlens::runtime
