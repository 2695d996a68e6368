/*
 * Grants the lock at once when it is free and nobody queues, otherwise queues a waiter with its
 * own waker and suspends until unlock marks it granted. Because locked_ stays true while unlock
 * hands the lock to the next waiter, a newcomer cannot overtake the queue.
 */
#include "platform/runtime/async_mutex.hpp"

#include <boost/asio/this_coro.hpp>

namespace orderlens::runtime {

Task<AsyncMutex::Guard> AsyncMutex::lock() {
    {
        std::lock_guard lock(mutex_);
        if (!locked_ && waiters_.empty()) {
            locked_ = true;
            co_return Guard(this);
        }
    }
    auto waker = std::make_shared<Waker>(co_await boost::asio::this_coro::executor);
    std::list<Waiter>::iterator entry;
    {
        std::lock_guard lock(mutex_);
        // Checked again because the mutex was released while the executor was awaited, and the
        // lock may have been freed meanwhile.
        if (!locked_ && waiters_.empty()) {
            locked_ = true;
            co_return Guard(this);
        }
        entry = waiters_.insert(waiters_.end(), Waiter{std::move(waker)});
    }
    // Leaves the queue if the wait ends by cancellation; a lock granted meanwhile goes on.
    struct Leave {
        AsyncMutex* self;
        std::list<Waiter>::iterator entry;
        bool armed = true;
        ~Leave() {
            if (!armed) {
                return;
            }
            std::unique_lock lock(self->mutex_);
            const bool granted = entry->granted;
            self->waiters_.erase(entry);
            lock.unlock();
            // A waiter that was granted but cancelled before it resumed holds the lock, so it
            // passes the lock on.
            if (granted) {
                self->unlock();
            }
        }
    } leave{this, entry};
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (entry->granted) {
                waiters_.erase(entry);
                leave.armed = false;
                co_return Guard(this);
            }
        }
        co_await entry->waker->wait();
    }
}

std::size_t AsyncMutex::queued() {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

void AsyncMutex::unlock() {
    std::lock_guard lock(mutex_);
    for (Waiter& waiter : waiters_) {
        if (!waiter.granted) {
            waiter.granted = true;
            waiter.waker->notify();
            return;
        }
    }
    // No waiter is left to take the lock, so it becomes free.
    locked_ = false;
}

}  // namespace orderlens::runtime
