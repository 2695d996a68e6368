// Events and answers on their way from any thread to the toolkit's, in the order given. They
// wait in one outbox, thinned by the event limits, and one posted drain takes all of them, so
// a feed faster than the main loop never makes the waiting grow.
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
    // The drain hands each item, on the toolkit's thread, to `deliver`.
    DeliveryInbox(std::shared_ptr<MainThreadQueue> queue, std::vector<PendingEventLimit> limits,
                  std::function<void(std::vector<OutboxItem>)> deliver);

    void add_event(std::string name, std::string payload_json);
    void add_answer(std::string window, std::string page, std::uint64_t id, bool ok,
                    std::string text);

  private:
    void drain_soon();

    std::shared_ptr<MainThreadQueue> queue_;
    std::function<void(std::vector<OutboxItem>)> deliver_;
    std::mutex mutex_;
    PageOutbox waiting_;
    bool drain_posted_ = false;
};

}  // namespace orderlens::webview
