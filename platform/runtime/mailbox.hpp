// An unbounded queue that any thread fills without waiting and one task drains. It is a source
// for `select`: ready while items wait or once it is closed. Pushing never waits, so it suits
// senders that must not block, such as a destructor queueing a cancel.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/runtime/waker.hpp"

namespace orderlens::runtime {

template <typename T>
class Mailbox {
  public:
    // False once closed; the item is then dropped.
    bool push(T item) {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return false;
        }
        items_.push_back(std::move(item));
        waiters_.notify_all();
        return true;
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

    // Everything queued so far, in order.
    std::deque<T> take_all() {
        std::lock_guard lock(mutex_);
        return std::exchange(items_, {});
    }

    // Refuses every later push; what waits stays to be taken. Ready from now on, as once closed.
    void seal() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        waiters_.notify_all();
    }

    // Drops what waits and refuses every later push.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        items_.clear();
        waiters_.notify_all();
    }

    bool is_closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    bool ready() {
        std::lock_guard lock(mutex_);
        return closed_ || !items_.empty();
    }
    void subscribe(const std::shared_ptr<Waker>& waker) {
        std::lock_guard lock(mutex_);
        waiters_.add(waker);
    }
    void unsubscribe(const std::shared_ptr<Waker>& waker) {
        std::lock_guard lock(mutex_);
        waiters_.remove(waker);
    }

  private:
    mutable std::mutex mutex_;
    std::deque<T> items_;
    bool closed_ = false;
    WaitSet waiters_;
};

}  // namespace orderlens::runtime
