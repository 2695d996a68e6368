/*
 * Tests the bounded channel: it ends only when every Sender copy is gone, delivers buffered items
 * before reporting the end, hands the item back to a sender whose receiver has gone, holds a
 * producer back at capacity without dropping anything, and neither loses nor adds an item when a
 * waiting send or receive is cancelled. Consumers drain with a loop that stops at the first empty
 * optional from receive(), which is how the end of the channel is reported.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/runtime/channel.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/timer.hpp"

namespace orderlens::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Channel, EndsAfterTheLastSenderWithBufferedItemsFirst) {
    auto [tx, rx] = make_channel<int>(8);
    // Copying the sender makes two senders; the channel ends only after both have released.
    Sender<int> second = tx;
    EXPECT_TRUE(tx.try_send(1).has_value());
    EXPECT_TRUE(second.try_send(2).has_value());
    tx.release();
    // The drain that follows still sees 1 and 2 before the empty result, so buffered items outlive
    // the last sender.
    EXPECT_FALSE(rx.is_ended());  // one sender left
    second.release();
    const auto received = block_on([](Receiver<int> rx) -> Task<std::vector<int>> {
        std::vector<int> out;
        while (auto item = co_await rx.receive()) {
            out.push_back(*item);
        }
        co_return out;
    }(std::move(rx)));
    EXPECT_EQ(received, (std::vector<int>{1, 2}));
}

TEST(Channel, ReceiverWaitingWakesWhenTheLastSenderGoes) {
    auto [tx, rx] = make_channel<int>(1);
    auto waiter = spawn_joinable([](Receiver<int> rx) -> Task<void> {
        auto item = co_await rx.receive();
        EXPECT_FALSE(item.has_value());
    }(std::move(rx)));
    // The sleep gives the task time to reach its receive; not having finished shows receive waits
    // on an empty open channel instead of returning empty.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(waiter.is_finished());
    tx.release();
    block_on(waiter.join());
}

TEST(Channel, SendFailsWithTheItemOnceTheReceiverIsGone) {
    auto [tx, rx] = make_channel<std::string>(1);
    { auto gone = std::move(rx); }
    // With the receiver gone the send fails at once with the item itself as the error, so "kept"
    // comes back instead of being dropped.
    auto result = block_on(tx.send("kept"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "kept");
    EXPECT_TRUE(tx.is_closed());
}

TEST(Channel, WaitingSendFailsWhenTheReceiverGoes) {
    auto [tx, rx] = make_channel<std::string>(1);
    // Capacity 1 with one item already in, so the spawned send("second") has to wait for room.
    ASSERT_TRUE(tx.try_send("first").has_value());
    std::atomic<bool> failed_with_item{false};
    auto producer =
        spawn_joinable([](Sender<std::string> tx, std::atomic<bool>& failed) -> Task<void> {
            auto result = co_await tx.send("second");
            // True only when the send ended with an error that carries "second" back.
            failed = !result.has_value() && result.error() == "second";
        }(tx, failed_with_item));
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(producer.is_finished());  // held back by the full channel
    { auto gone = std::move(rx); }
    block_on(producer.join());
    EXPECT_TRUE(failed_with_item);
}

TEST(Channel, FullChannelHoldsBackTheProducerAndDropsNothing) {
    constexpr int kItems = 10'000;
    auto [tx, rx] = make_channel<int>(16);
    std::atomic<int> sent{0};
    auto producer = spawn_joinable([](Sender<int> tx, std::atomic<int>& sent) -> Task<void> {
        for (int i = 0; i < kItems; ++i) {
            auto ok = co_await tx.send(i);
            EXPECT_TRUE(ok.has_value());
            ++sent;
        }
    }(std::move(tx), sent));
    // Waits up to about 5 s for the producer to fill the 16 slots, then 30 ms more so that any
    // send beyond capacity would have time to show up in sent.
    for (int i = 0; i < 5000 && sent < 16; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(sent.load(), 16);  // exactly the capacity went in, then the producer waits
    const auto received = block_on([](Receiver<int> rx) -> Task<std::vector<int>> {
        std::vector<int> out;
        while (auto item = co_await rx.receive()) {
            out.push_back(*item);
        }
        co_return out;
    }(std::move(rx)));
    block_on(producer.join());
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kItems));
    for (int i = 0; i < kItems; ++i) {
        ASSERT_EQ(received[i], i);
    }
}

TEST(Channel, ManyProducersDeliverEveryItem) {
    constexpr int kProducers = 4;
    constexpr int kEach = 5'000;
    auto [tx, rx] = make_channel<int>(32);
    std::vector<JoinHandle> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.push_back(spawn_joinable([](Sender<int> tx, int p) -> Task<void> {
            for (int i = 0; i < kEach; ++i) {
                (void)co_await tx.send(p * kEach + i);
            }
        }(tx, p)));
    }
    // Releasing the test's own sender leaves only the producers' copies, so the drain ends once
    // all four producers have finished.
    tx.release();
    const auto received = block_on([](Receiver<int> rx) -> Task<std::vector<int>> {
        std::vector<int> out;
        while (auto item = co_await rx.receive()) {
            out.push_back(*item);
        }
        co_return out;
    }(std::move(rx)));
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kProducers * kEach));
    std::vector<int> last(kProducers, -1);
    for (int v : received) {
        // Producer p sends p*kEach up to p*kEach+4999, so dividing recovers it; e.g. 12000 / 5000
        // = 2. Producers may interleave freely, but each one's values must keep rising.
        const int p = v / kEach;
        ASSERT_GT(v, last[p]);  // each producer's items keep their order
        last[p] = v;
    }
}

TEST(Channel, CancelledReceiveLosesNoItem) {
    auto [tx, rx] = make_channel<int>(4);
    // The receiver lives in a shared_ptr so the test still owns it after the waiting task is
    // cancelled and can check where the next item goes.
    auto receiver = std::make_shared<Receiver<int>>(std::move(rx));
    auto waiting = spawn_joinable([](std::shared_ptr<Receiver<int>> rx) -> Task<void> {
        co_await rx->receive();
        ADD_FAILURE() << "the cancelled receive returned";
    }(receiver));
    std::this_thread::sleep_for(20ms);
    waiting.cancel();
    block_on(waiting.join());
    ASSERT_TRUE(tx.try_send(7).has_value());
    // The 7 sent after the cancellation must be waiting for try_receive, not swallowed by the
    // cancelled receive.
    EXPECT_EQ(receiver->try_receive(), 7);
}

TEST(Channel, CancelledSendPutsNothingIn) {
    auto [tx, rx] = make_channel<int>(1);
    ASSERT_TRUE(tx.try_send(1).has_value());
    auto waiting = spawn_joinable([](Sender<int> tx) -> Task<void> {
        (void)co_await tx.send(2);
        ADD_FAILURE() << "the cancelled send returned";
    }(tx));
    std::this_thread::sleep_for(20ms);
    waiting.cancel();
    block_on(waiting.join());
    // The channel holds the 1 and nothing else, so the cancelled send(2) left no item behind.
    EXPECT_EQ(rx.try_receive(), 1);
    EXPECT_EQ(rx.try_receive(), std::nullopt);
}

}  // namespace
}  // namespace orderlens::runtime
