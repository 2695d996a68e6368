// The stop signal: a boolean with change notification, false when made and raised once. One
// sender, any number of receivers. A signal whose sender is gone counts as raised, and every
// receiver, however late it was made, sees the raise at its first wait.
#pragma once

#include <memory>
#include <mutex>

#include "platform/runtime/waker.hpp"

namespace orderlens::runtime {

namespace detail {
struct StopState {
    std::mutex mutex;
    bool value = false;
    bool sender_alive = true;
    WaitSet waiters;
};
}  // namespace detail

class StopReceiver {
  public:
    StopReceiver(const StopReceiver& other) : state_(other.state_) {}
    StopReceiver& operator=(const StopReceiver& other) {
        state_ = other.state_;
        seen_raise_ = false;
        return *this;
    }
    StopReceiver(StopReceiver&&) noexcept = default;
    StopReceiver& operator=(StopReceiver&&) noexcept = default;

    // True when the value is true or the sender is gone.
    bool is_raised() const;
    // The value itself.
    bool value() const;
    // Waits for a change this receiver has not seen, or for the sender to go; marks it seen.
    Task<void> changed();
    // Marks the current change as seen, as changed() does when it returns.
    void mark_seen();

    // Source interface: ready on an unseen change or once the sender is gone.
    bool ready();
    void subscribe(const std::shared_ptr<Waker>& waker);
    void unsubscribe(const std::shared_ptr<Waker>& waker);

  private:
    friend class StopSender;
    explicit StopReceiver(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::StopState> state_;
    bool seen_raise_ = false;
};

class StopSender {
  public:
    StopSender();
    StopSender(StopSender&&) noexcept = default;
    StopSender& operator=(StopSender&& other) noexcept;
    StopSender(const StopSender&) = delete;
    StopSender& operator=(const StopSender&) = delete;
    ~StopSender();

    // Sets the value to true; only the first raise is a change.
    void raise();
    StopReceiver subscribe() const { return StopReceiver(state_); }

  private:
    void close();

    std::shared_ptr<detail::StopState> state_;
};

}  // namespace orderlens::runtime
