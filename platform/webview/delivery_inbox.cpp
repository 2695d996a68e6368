#include "platform/webview/delivery_inbox.hpp"

#include <utility>

namespace orderlens::webview {

DeliveryInbox::DeliveryInbox(std::shared_ptr<MainThreadQueue> queue,
                             std::vector<PendingEventLimit> limits,
                             std::function<void(std::vector<OutboxItem>)> deliver)
    : queue_(std::move(queue)), deliver_(std::move(deliver)), waiting_(std::move(limits)) {}

void DeliveryInbox::add_event(std::string name, std::string payload_json) {
    const std::lock_guard lock(mutex_);
    waiting_.add_event(std::move(name), std::move(payload_json));
    drain_soon();
}

void DeliveryInbox::add_answer(std::string window, std::string page, std::uint64_t id, bool ok,
                               std::string text) {
    const std::lock_guard lock(mutex_);
    waiting_.add_answer(std::move(page), id, ok, std::move(text), std::move(window));
    drain_soon();
}

// Called with the lock held. The drain runs after everything posted before it, and takes what
// waits when it runs, so nothing waiting is left behind by a drain already under way.
void DeliveryInbox::drain_soon() {
    if (drain_posted_) {
        return;
    }
    drain_posted_ = true;
    queue_->post([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        std::vector<OutboxItem> items;
        {
            const std::lock_guard lock(self->mutex_);
            items = self->waiting_.take();
            self->drain_posted_ = false;
        }
        self->deliver_(std::move(items));
    });
}

}  // namespace orderlens::webview
