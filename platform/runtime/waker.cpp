#include "platform/runtime/waker.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

namespace orderlens::runtime {

void Waker::notify() {
    Parked parked;
    bool cancel_timer = false;
    {
        std::lock_guard lock(mutex_);
        if (notified_) {
            return;
        }
        notified_ = true;
        parked.swap(parked_);
        cancel_timer = timer_waiting_;
    }
    if (parked) {
        resume(std::move(parked));
    } else if (cancel_timer) {
        boost::asio::post(executor_, [self = shared_from_this()] { self->timer_->cancel(); });
    }
}

Task<void> Waker::wait(Clock::time_point deadline) {
    const bool timed = deadline != Clock::time_point::max();
    if (timed && !timer_) {
        timer_.emplace(executor_);
    }
    {
        std::lock_guard lock(mutex_);
        if (notified_) {
            notified_ = false;
            co_return;
        }
        timer_waiting_ = timed;
    }
    if (timed) {
        // A notify after this point posts its cancel behind the wait started here on our strand.
        timer_->expires_at(deadline);
        co_await timer_->async_wait(use_result);
    } else {
        auto parking = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void()>(
            [this](Parked handler) { park(std::move(handler)); }, boost::asio::use_awaitable);
        co_await std::move(parking);
    }
    {
        std::lock_guard lock(mutex_);
        timer_waiting_ = false;
        notified_ = false;
    }
    co_await throw_if_cancelled();
}

// Runs on the waiting task's strand, as the cancellation of the task does.
void Waker::park(Parked handler) {
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    std::unique_lock lock(mutex_);
    if (notified_) {
        lock.unlock();
        resume(std::move(handler));
        return;
    }
    if (slot.is_connected()) {
        slot.assign([this](boost::asio::cancellation_type) { unpark(); });
    }
    parked_.swap(handler);
}

void Waker::unpark() {
    Parked parked;
    {
        std::lock_guard lock(mutex_);
        parked.swap(parked_);
    }
    if (parked) {
        resume(std::move(parked));
    }
}

// The cancellation handler goes before the wait ends, on the strand, where the task's
// cancellation is emitted too.
void Waker::resume(Parked handler) {
    boost::asio::post(executor_, [handler = std::move(handler)]() mutable {
        boost::asio::get_associated_cancellation_slot(handler).clear();
        std::move(handler)();
    });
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
