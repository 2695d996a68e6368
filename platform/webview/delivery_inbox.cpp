#include "platform/webview/delivery_inbox.hpp"

#include <utility>

namespace orderlens::webview {

DeliveryInbox::DeliveryInbox(std::shared_ptr<MainThreadQueue> queue,
                             std::vector<PendingEventLimit> limits,
                             std::function<void()> on_waiting)
    : queue_(std::move(queue)), on_waiting_(std::move(on_waiting)), waiting_(std::move(limits)) {}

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

std::vector<OutboxItem> DeliveryInbox::take() {
    const std::lock_guard lock(mutex_);
    return waiting_.take();
}

void DeliveryInbox::set_held(bool held) {
    const std::lock_guard lock(mutex_);
    held_ = held;
    if (!held_ && !waiting_.empty()) {
        drain_soon();
    }
}

// Called with the lock held. The drain runs after everything posted before it, and takes what
// waits when it runs, so nothing waiting is left behind by a drain already under way.
void DeliveryInbox::drain_soon() {
    if (drain_posted_ || held_) {
        return;
    }
    drain_posted_ = true;
    queue_->post([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        {
            const std::lock_guard lock(self->mutex_);
            self->drain_posted_ = false;
        }
        self->on_waiting_();
    });
}

}  // namespace orderlens::webview
