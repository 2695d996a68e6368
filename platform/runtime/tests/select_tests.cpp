/*
 * Tests select over several sources: it returns the zero-based position of the first ready source
 * in argument order, takes nothing from that source, suspends while none is ready, treats a source
 * wrapped in when(false, ...) as never ready, and wakes at the earliest deadline among its
 * sources.
 */
#include <gtest/gtest.h>

#include "platform/runtime/channel.hpp"
#include "platform/runtime/select.hpp"
#include "platform/runtime/stop_signal.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/timer.hpp"

namespace orderlens::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Select, FirstReadyInOrderWinsAndTheOthersKeepTheirItems) {
    StopSender stop;
    StopReceiver stop_rx = stop.subscribe();
    auto [tx, rx] = make_channel<int>(4);
    Interval tick(1h);  // first tick due at once, the next never within the test
    ASSERT_TRUE(tx.try_send(1).has_value());
    // The raised stop, the queued item and the due first tick make all three ready at once, so the
    // first argument wins with 0.
    stop.raise();

    EXPECT_EQ(block_on(select(stop_rx, rx, tick)), 0u);
    EXPECT_EQ(rx.try_receive(), 1);  // the item stayed in its channel
    // Marking the raise seen makes the stop receiver not ready, so the next select moves on to the
    // channel.
    stop_rx.mark_seen();

    ASSERT_TRUE(tx.try_send(2).has_value());
    EXPECT_EQ(block_on(select(stop_rx, rx, tick)), 1u);  // the row wins over the due tick
    EXPECT_EQ(rx.try_receive(), 2);
    EXPECT_EQ(block_on(select(stop_rx, rx, tick)), 2u);  // the tick stayed due
    // Taking the tick moves the next one an hour ahead, so the interval stops being ready.
    tick.take_tick();
    EXPECT_FALSE(tick.ready());
}

TEST(Select, WaitsUntilASourceBecomesReady) {
    auto [tx, rx] = make_channel<int>(4);
    StopSender stop;
    auto waiter = spawn_joinable([](StopReceiver stop, Receiver<int> rx) -> Task<void> {
        const auto winner = co_await select(stop, rx);
        EXPECT_EQ(winner, 1u);
        EXPECT_EQ(rx.try_receive(), 5);
    }(stop.subscribe(), std::move(rx)));
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(waiter.is_finished());
    ASSERT_TRUE(tx.try_send(5).has_value());
    block_on(waiter.join());
}

TEST(Select, DisabledSourceIsNeverReady) {
    auto [tx, rx] = make_channel<int>(4);
    tx.release();  // an ended channel is ready
    Deadline soon = Deadline::after(20ms);
    // The ended channel is ready, but disabled it is skipped and the 20 ms deadline at position 1
    // wins after waiting; enabled, the channel at position 0 wins at once.
    EXPECT_EQ(block_on(select(when(false, rx), soon)), 1u);
    EXPECT_EQ(block_on(select(when(true, rx), soon)), 0u);
}

TEST(Select, DeadlineWakesTheWait) {
    const auto start = Clock::now();
    StopSender stop;
    StopReceiver rx = stop.subscribe();
    // Nothing raises the stop signal, so only the deadline at position 1 can end the wait.
    EXPECT_EQ(block_on(select(rx, Deadline::after(30ms))), 1u);
    EXPECT_GE(Clock::now() - start, 30ms);
}

}  // namespace
}  // namespace orderlens::runtime
