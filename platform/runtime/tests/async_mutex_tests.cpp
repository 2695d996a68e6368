/*
 * Tests that the coroutine mutex hands the lock to queued lockers in the order they queued, and
 * that cancelling a holder or a queued waiter neither leaves the lock held nor leaves a dead entry
 * ahead of live waiters. Each test holds the lock from the test thread through block_on, spawns
 * tasks that queue on it, and polls queued() so that each task is known to be waiting before the
 * next step.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/runtime/async_mutex.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/timer.hpp"

namespace orderlens::runtime {
namespace {

using namespace std::chrono_literals;

TEST(AsyncMutex, WaitersAreServedInArrivalOrder) {
    Mutex<std::vector<int>> order;
    auto held = block_on(order.lock());
    std::vector<JoinHandle> waiters;
    for (int i = 0; i < 8; ++i) {
        waiters.push_back(spawn_joinable([](Mutex<std::vector<int>>& m, int i) -> Task<void> {
            auto guard = co_await m.lock();
            guard->push_back(i);
        }(order, i)));
        // Waiting for queued() to grow before spawning the next task fixes the queue order;
        // without it two tasks could race to queue and 0..7 would not be guaranteed.
        while (order.queued() < static_cast<std::size_t>(i + 1)) {  // queued before the next
            std::this_thread::sleep_for(1ms);
        }
    }
    { auto release = std::move(held); }
    for (auto& w : waiters) {
        block_on(w.join());
    }
    // Locking again after every join reads the vector under the mutex, so it shows the order in
    // which the guard was handed out.
    auto guard = block_on(order.lock());
    EXPECT_EQ(*guard, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(AsyncMutex, GuardOfACancelledTaskIsReleased) {
    Mutex<int> value(0);
    std::atomic<bool> locked{false};
    auto holder = spawn_joinable([](Mutex<int>& m, std::atomic<bool>& locked) -> Task<void> {
        auto guard = co_await m.lock();
        *guard = 1;
        locked = true;
        co_await sleep_forever();
    }(value, locked));
    while (!locked) {
        std::this_thread::sleep_for(1ms);
    }
    // sleep_forever ends only by cancellation, so the guard is dropped while the task unwinds; a
    // later lock that succeeds and reads 1 shows the lock was released and the write before it
    // kept.
    holder.cancel();
    block_on(holder.join());
    auto guard = block_on(value.lock());
    EXPECT_EQ(*guard, 1);
}

TEST(AsyncMutex, CancelledWaiterLeavesTheQueue) {
    Mutex<std::vector<int>> order;
    auto held = block_on(order.lock());
    auto cancelled = spawn_joinable([](Mutex<std::vector<int>>& m) -> Task<void> {
        auto guard = co_await m.lock();
        guard->push_back(-1);
    }(order));
    while (order.queued() < 1) {
        std::this_thread::sleep_for(1ms);
    }
    auto next = spawn_joinable([](Mutex<std::vector<int>>& m) -> Task<void> {
        auto guard = co_await m.lock();
        guard->push_back(2);
    }(order));
    while (order.queued() < 2) {
        std::this_thread::sleep_for(1ms);
    }
    // The cancelled task queued first, so if its entry stayed in the queue the release would go to
    // a dead task and next would never run; the expected {2} also shows -1 was never pushed.
    cancelled.cancel();
    block_on(cancelled.join());
    { auto release = std::move(held); }
    block_on(next.join());
    auto guard = block_on(order.lock());
    EXPECT_EQ(*guard, (std::vector<int>{2}));
}

}  // namespace
}  // namespace orderlens::runtime
