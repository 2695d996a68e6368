/*
 * Receivers read the shared state under its mutex. For a receiver, a raise counts as a change
 * until it marks the raise seen by copying the value into seen_raise_. Closing the sender, through
 * the destructor or a move-assignment, clears sender_alive and wakes waiters, which makes every
 * receiver ready and raised from then on.
 */
#include "platform/runtime/stop_signal.hpp"

#include "platform/runtime/select.hpp"

namespace orderlens::runtime {

bool StopReceiver::is_raised() const {
    std::lock_guard lock(state_->mutex);
    return state_->value || !state_->sender_alive;
}

bool StopReceiver::value() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
}

Task<void> StopReceiver::changed() {
    // Returns once ready: on a raise not yet seen, or once the sender is gone.
    co_await select(*this);
    mark_seen();
}

void StopReceiver::mark_seen() {
    std::lock_guard lock(state_->mutex);
    // Copies the value instead of setting true, so a receiver that marks seen before the raise
    // still sees the raise later.
    seen_raise_ = state_->value;
}

bool StopReceiver::ready() {
    std::lock_guard lock(state_->mutex);
    return (state_->value && !seen_raise_) || !state_->sender_alive;
}

void StopReceiver::subscribe(const std::shared_ptr<Waker>& waker) {
    std::lock_guard lock(state_->mutex);
    state_->waiters.add(waker);
}

void StopReceiver::unsubscribe(const std::shared_ptr<Waker>& waker) {
    std::lock_guard lock(state_->mutex);
    state_->waiters.remove(waker);
}

StopSender::StopSender() : state_(std::make_shared<detail::StopState>()) {}

StopSender& StopSender::operator=(StopSender&& other) noexcept {
    if (this != &other) {
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

StopSender::~StopSender() {
    close();
}

void StopSender::raise() {
    std::lock_guard lock(state_->mutex);
    // A second raise wakes nobody, since the value is already true.
    if (!state_->value) {
        state_->value = true;
        state_->waiters.notify_all();
    }
}

void StopSender::close() {
    if (!state_) {
        return;
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->sender_alive = false;
        state_->waiters.notify_all();
    }
    state_.reset();
}

}  // namespace orderlens::runtime
