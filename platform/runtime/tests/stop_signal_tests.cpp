/*
 * Tests the stop signal: a receiver becomes ready for a raise it has not seen, a sender dropped
 * without raising counts as raised and stays ready for every later wait, and a receiver cloned or
 * subscribed after the raise still sees it. changed() waits for readiness and marks the change
 * seen, while value() reports whether a real raise happened.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/runtime/stop_signal.hpp"
#include "platform/runtime/task.hpp"

namespace orderlens::runtime {
namespace {

using namespace std::chrono_literals;

TEST(StopSignal, RaiseWakesAWaitingReceiver) {
    StopSender sender;
    std::atomic<bool> waiting{false};
    auto waiter = spawn_joinable([](StopReceiver rx, std::atomic<bool>& waiting) -> Task<void> {
        EXPECT_FALSE(rx.is_raised());
        waiting = true;
        co_await rx.changed();
        EXPECT_TRUE(rx.value());
        EXPECT_TRUE(rx.is_raised());
    }(sender.subscribe(), waiting));
    // The raise must come after the task's first look, however late the task starts.
    while (!waiting) {
        std::this_thread::sleep_for(1ms);
    }
    // The extra wait gives the task time to reach changed(); its not finishing shows changed()
    // suspends while nothing has been raised.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(waiter.is_finished());
    sender.raise();
    block_on(waiter.join());
}

TEST(StopSignal, ClosedWithoutARaiseCountsAsRaised) {
    auto sender = std::make_unique<StopSender>();
    StopReceiver rx = sender->subscribe();
    auto waiter = spawn_joinable([](StopReceiver rx) -> Task<void> {
        co_await rx.changed();
        // value() is false because no raise happened, while is_raised() reports true because a
        // closed sender counts as a raise.
        EXPECT_FALSE(rx.value());
        EXPECT_TRUE(rx.is_raised());
        co_await rx.changed();  // a closed signal stays ready: no second wait hangs
    }(rx));
    std::this_thread::sleep_for(20ms);
    sender.reset();
    block_on(waiter.join());
    EXPECT_TRUE(rx.is_raised());
}

TEST(StopSignal, ReceiverMadeAfterTheRaiseSeesItAtItsFirstWait) {
    StopSender sender;
    StopReceiver original = sender.subscribe();
    sender.raise();
    block_on(original.changed());
    StopReceiver clone = original;  // cloned after the original saw the raise
    StopReceiver fresh = sender.subscribe();
    // The clone was copied after its original had seen the raise, yet it is expected to be ready,
    // so a copy starts without the original's seen mark.
    EXPECT_TRUE(clone.ready());
    EXPECT_TRUE(fresh.ready());
    EXPECT_FALSE(original.ready());  // already seen, sender still alive
    block_on(clone.changed());
    EXPECT_TRUE(clone.value());
}

TEST(StopSignal, OnlyTheFirstRaiseIsAChange) {
    StopSender sender;
    StopReceiver rx = sender.subscribe();
    sender.raise();
    block_on(rx.changed());
    // A second raise on an already raised sender gives rx nothing new to see.
    sender.raise();
    EXPECT_FALSE(rx.ready());
}

}  // namespace
}  // namespace orderlens::runtime
