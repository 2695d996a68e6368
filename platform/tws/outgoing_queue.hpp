// The frames waiting to be written to the gateway. Any thread may push (a subscription that is
// released pushes its cancel from a destructor, so pushing never waits); the connection's
// writer takes them in order. A run-time source: ready when frames wait or it is closed.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/runtime/waker.hpp"

namespace orderlens::tws::detail {

class OutgoingQueue {
  public:
    // False once closed; the frame is then dropped.
    bool push(std::string frame) {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return false;
        }
        frames_.push_back(std::move(frame));
        waiters_.notify_all();
        return true;
    }

    // Everything queued so far, in order.
    std::deque<std::string> take_all() {
        std::lock_guard lock(mutex_);
        return std::exchange(frames_, {});
    }

    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        frames_.clear();
        waiters_.notify_all();
    }

    bool is_closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    bool ready() {
        std::lock_guard lock(mutex_);
        return closed_ || !frames_.empty();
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
    mutable std::mutex mutex_;
    std::deque<std::string> frames_;
    bool closed_ = false;
    runtime::WaitSet waiters_;
};

}  // namespace orderlens::tws::detail
