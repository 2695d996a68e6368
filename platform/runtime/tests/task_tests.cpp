/*
 * Tests spawned tasks and their handles: join waits for the end, cancel unwinds a task at its next
 * suspension point running its destructors, an exception escaping a task ends only that task,
 * dropping a handle leaves its task running, and cancel after the end does nothing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "platform/runtime/stop_signal.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/timer.hpp"

namespace orderlens::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Task, JoinWaitsForANormalEnd) {
    std::atomic<bool> done{false};
    auto handle = spawn_joinable([](std::atomic<bool>& done) -> Task<void> {
        co_await sleep(20ms);
        done = true;
    }(done));
    block_on(handle.join());
    EXPECT_TRUE(done);
    EXPECT_TRUE(handle.is_finished());
}

TEST(Task, CancelDropsTheTaskAtItsNextSuspensionPoint) {
    struct Flags {
        std::atomic<bool> started{false};
        std::atomic<bool> passed_wait{false};
        std::atomic<bool> unwound{false};
    } flags;
    auto handle = spawn_joinable([](Flags& flags) -> Task<void> {
        struct OnUnwind {
            Flags& flags;
            ~OnUnwind() { flags.unwound = true; }
        } on_unwind{flags};
        flags.started = true;
        co_await sleep(10s);
        flags.passed_wait = true;
    }(flags));
    while (!flags.started) {
        std::this_thread::sleep_for(1ms);
    }
    handle.cancel();
    block_on(handle.join());
    // passed_wait stays false, so the 10 s sleep ended by cancellation rather than by running out.
    EXPECT_FALSE(flags.passed_wait);
    EXPECT_TRUE(flags.unwound);
}

TEST(Task, CancelBeforeTheFirstSuspensionStopsThere) {
    std::atomic<int> steps{0};
    StopSender never;
    auto handle = spawn_joinable([](std::atomic<int>& steps, StopReceiver rx) -> Task<void> {
        ++steps;
        co_await rx.changed();
        ++steps;
    }(steps, never.subscribe()));
    // The cancel may land before the task starts or after its first step, so steps is 0 or 1; it
    // cannot reach 2 because the never-raised signal ends the wait only through cancellation.
    handle.cancel();
    block_on(handle.join());
    EXPECT_LE(steps.load(), 1);
}

TEST(Task, EscapedExceptionEndsOnlyThatTask) {
    auto failing = spawn_joinable([]() -> Task<void> {
        co_await sleep(1ms);
        throw std::runtime_error("boom");
    }());
    block_on(failing.join());
    EXPECT_TRUE(failing.is_finished());
    // A later block_on returning 42 shows the run time keeps working after the exception.
    EXPECT_EQ(block_on([]() -> Task<int> { co_return 42; }()), 42);
}

TEST(Task, DroppedHandleLeavesTheTaskRunning) {
    std::atomic<bool> done{false};
    {
        auto handle = spawn_joinable([](std::atomic<bool>& done) -> Task<void> {
            co_await sleep(20ms);
            done = true;
        }(done));
    }
    const auto give_up = Clock::now() + 10s;  // a limit for a busy machine, not a speed test
    while (!done && Clock::now() < give_up) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(done);
}

TEST(Task, CancelAfterTheEndIsHarmless) {
    auto handle = spawn_joinable([]() -> Task<void> { co_return; }());
    block_on(handle.join());
    // Cancelling a finished task changes nothing, and joining it again returns at once.
    handle.cancel();
    block_on(handle.join());
}

}  // namespace
}  // namespace orderlens::runtime
