// An unbounded queue that any thread fills and one task drains, waiting on it with
// runtime::select. Tests and the command line steer a running session through it.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/runtime/waker.hpp"

namespace orderlens::relay_sim {

template <typename T>
class Outbox {
  public:
    void push(T item) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
        waiters_.notify_all();
    }

    std::optional<T> try_pop() {
        std::lock_guard lock(mutex_);
        if (items_.empty()) {
            return std::nullopt;
        }
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    bool ready() {
        std::lock_guard lock(mutex_);
        return !items_.empty();
    }
    void subscribe(const std::shared_ptr<runtime::Waker>& waker) {
        std::lock_guard lock(mutex_);
        waiters_.add(waker);
    }
    void unsubscribe(const std::shared_ptr<runtime::Waker>& waker) {
        std::lock_guard lock(mutex_);
        waiters_.remove(waker);
    }

  private:
    std::mutex mutex_;
    std::deque<T> items_;
    runtime::WaitSet waiters_;
};

}  // namespace orderlens::relay_sim
