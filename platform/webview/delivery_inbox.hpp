// Events and answers on their way from any thread to the toolkit's, in the order given. They
// wait in one outbox, thinned by the event limits, and one posted drain takes all of them, so
// a feed faster than the main loop never makes the waiting grow. While every window waits for
// its page or its next delivery, the inbox is held: nothing is posted, and the windows take
// what waits when their turn comes, so a busy feed does not wake the main loop for each item.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/webview/main_thread_queue.hpp"
#include "platform/webview/page_outbox.hpp"

namespace orderlens::webview {

class DeliveryInbox : public std::enable_shared_from_this<DeliveryInbox> {
  public:
    // The posted drain calls `on_waiting` on the toolkit's thread, which takes what waits.
    DeliveryInbox(std::shared_ptr<MainThreadQueue> queue, std::vector<PendingEventLimit> limits,
                  std::function<void()> on_waiting);

    void add_event(std::string name, std::string payload_json);
    void add_answer(std::string window, std::string page, std::uint64_t id, bool ok,
                    std::string text);

    // Everything waiting, in order. Toolkit's thread only.
    std::vector<OutboxItem> take();
    // A held inbox posts no drain; released with items waiting, it posts one. Toolkit's
    // thread only.
    void set_held(bool held);

  private:
    void drain_soon();

    std::shared_ptr<MainThreadQueue> queue_;
    std::function<void()> on_waiting_;
    std::mutex mutex_;
    PageOutbox waiting_;
    bool drain_posted_ = false;
    bool held_ = false;
};

}  // namespace orderlens::webview
