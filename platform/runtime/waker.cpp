/*
 * Implements Waker, whose notify and wait share notified_ and waiting_ under one mutex: a notify
 * before a wait is kept in notified_ and consumed at once, while a notify during a wait cancels
 * the steady timer on its executor. WaitSet keeps wakers without any order.
 */
#include "platform/runtime/waker.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

namespace orderlens::runtime {

void Waker::notify() {
    {
        std::lock_guard lock(mutex_);
        // A repeated notify before a wait has consumed the first posts nothing more.
        if (notified_) {
            return;
        }
        notified_ = true;
        // With no wait in progress the flag is enough: the next wait sees it and returns at once.
        if (!waiting_) {
            return;
        }
    }
    boost::asio::post(timer_.get_executor(),
                      [self = shared_from_this()] { self->timer_.cancel(); });
}

Task<void> Waker::wait(Clock::time_point deadline) {
    {
        std::lock_guard lock(mutex_);
        if (notified_) {
            notified_ = false;
            co_return;
        }
        waiting_ = true;
    }
    // A notify after this point posts its cancel behind the wait started here on our strand.
    timer_.expires_at(deadline);
    co_await timer_.async_wait(use_result);
    {
        std::lock_guard lock(mutex_);
        waiting_ = false;
        // Clearing the flag consumes the notify that cancelled the timer, whether the wait ended
        // by it or by the deadline.
        notified_ = false;
    }
    // Checked after waking so that a cancelled task leaves by operation_aborted instead of
    // returning as if notified.
    co_await throw_if_cancelled();
}

void WaitSet::remove(const std::shared_ptr<Waker>& waker) {
    auto found = std::find(wakers_.begin(), wakers_.end(), waker);
    if (found != wakers_.end()) {
        *found = std::move(wakers_.back());
        wakers_.pop_back();
    }
}

void WaitSet::notify_all() const {
    for (const auto& waker : wakers_) {
        waker->notify();
    }
}

Task<void> throw_if_cancelled() {
    const auto state = co_await boost::asio::this_coro::cancellation_state;
    if (state.cancelled() != boost::asio::cancellation_type::none) {
        throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
}

}  // namespace orderlens::runtime
