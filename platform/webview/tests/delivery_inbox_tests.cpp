// The inbox between the emitting threads and the toolkit's: one posted drain for what waits,
// none while held, and what waits taken in order and thinned.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/webview/delivery_inbox.hpp"
#include "platform/webview/main_thread_queue.hpp"
#include "platform/webview/tests/shell_test_support.hpp"

namespace orderlens::webview {
namespace {

using testing::item_texts;
using testing::run_until;

struct Fixture {
    std::shared_ptr<MainThreadQueue> queue = std::make_shared<MainThreadQueue>();
    int drains = 0;
    std::vector<std::string> taken;
    std::shared_ptr<DeliveryInbox> inbox = std::make_shared<DeliveryInbox>(
        queue, std::vector<PendingEventLimit>{{"depth", 1}}, [this] {
            ++drains;
            for (std::string& text : item_texts(inbox->take())) {
                taken.push_back(std::move(text));
            }
        });

    // Runs the loop until everything posted so far has run.
    void settle() {
        bool reached = false;
        queue->post([&] { reached = true; });
        ASSERT_TRUE(run_until([&] { return reached; }));
    }
};

TEST(DeliveryInbox, HeldPostsNothingAndReleasedDrainsWhatWaits) {
    Fixture f;
    f.inbox->set_held(true);
    f.inbox->add_event("depth", "1");
    f.inbox->add_event("depth", "2");
    f.inbox->add_event("status", "s");
    f.inbox->add_event("depth", "3");
    f.inbox->add_answer("main", "page", 7, true, "done");
    f.settle();
    EXPECT_EQ(f.drains, 0);

    // Taken at a window's turn: in order, limited events thinned since the last barrier.
    EXPECT_EQ(item_texts(f.inbox->take()),
              (std::vector<std::string>{"depth:2", "status:s", "depth:3", "A:done"}));

    f.inbox->add_event("depth", "4");
    f.settle();
    EXPECT_EQ(f.drains, 0);
    f.inbox->set_held(false);
    f.settle();
    EXPECT_EQ(f.drains, 1);
    EXPECT_EQ(f.taken, (std::vector<std::string>{"depth:4"}));

    // Released with nothing waiting, and unheld items: one drain each time something arrives.
    f.inbox->set_held(true);
    f.inbox->set_held(false);
    f.settle();
    EXPECT_EQ(f.drains, 1);
    f.inbox->add_event("status", "t");
    f.settle();
    EXPECT_EQ(f.drains, 2);
    EXPECT_EQ(f.taken, (std::vector<std::string>{"depth:4", "status:t"}));
}

TEST(DeliveryInbox, ManyThreadsShareOneDrainAndLoseNoBarrier) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    Fixture f;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                f.inbox->add_event("status", std::to_string(t) + "." + std::to_string(i));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(run_until([&] { return f.taken.size() == kThreads * kPerThread; }));
    EXPECT_LT(f.drains, kThreads * kPerThread);
    std::vector<int> next(kThreads, 0);
    for (const std::string& text : f.taken) {
        const int t = text[7] - '0';
        ASSERT_EQ(text, "status:" + std::to_string(t) + "." + std::to_string(next[t]));
        ++next[t];
    }
}

}  // namespace
}  // namespace orderlens::webview
