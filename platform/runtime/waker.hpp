// The wake-up behind every wait of the run time. A coroutine waits on its own strand; a
// notify from any thread posts the wake-up to that strand, so a notify that comes before the
// wait is kept and never lost. Sources keep the wakers of their waiters in a WaitSet.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "platform/runtime/scheduler.hpp"

namespace orderlens::runtime {

using Clock = std::chrono::steady_clock;

class Waker : public std::enable_shared_from_this<Waker> {
  public:
    explicit Waker(const Executor& executor) : timer_(executor) {}

    // Callable from any thread.
    void notify();

    // Suspends until notify() or the deadline. A cancelled task leaves by an exception.
    Task<void> wait(Clock::time_point deadline = Clock::time_point::max());

  private:
    std::mutex mutex_;
    bool notified_ = false;
    bool waiting_ = false;
    boost::asio::steady_timer timer_;
};

// The wakers of the tasks waiting on one source. Guarded by the source's own lock.
class WaitSet {
  public:
    void add(std::shared_ptr<Waker> waker) { wakers_.push_back(std::move(waker)); }
    void remove(const std::shared_ptr<Waker>& waker);
    void notify_all() const;
    bool empty() const { return wakers_.empty(); }

  private:
    std::vector<std::shared_ptr<Waker>> wakers_;
};

// Throws operation_aborted when the running task has been cancelled.
Task<void> throw_if_cancelled();

}  // namespace orderlens::runtime
