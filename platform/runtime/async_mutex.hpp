// The fair asynchronous mutex: waiting tasks are suspended, not threads, and get the lock in
// the order in which they asked for it. A guard is released when it is dropped, also while a
// cancelled task unwinds. Mutex<T> keeps a value behind one.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/runtime/waker.hpp"

namespace orderlens::runtime {

class AsyncMutex {
  public:
    class Guard {
      public:
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                unlock();
                mutex_ = std::exchange(other.mutex_, nullptr);
            }
            return *this;
        }
        ~Guard() { unlock(); }
        void unlock() {
            if (mutex_ != nullptr) {
                std::exchange(mutex_, nullptr)->unlock();
            }
        }

      private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
        AsyncMutex* mutex_;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    Task<Guard> lock();
    // The number of tasks waiting for the lock.
    std::size_t queued();

  private:
    struct Waiter {
        std::shared_ptr<Waker> waker;
        bool granted = false;
    };

    // Hands the lock to the first waiter, or frees it.
    void unlock();

    std::mutex mutex_;
    bool locked_ = false;
    std::list<Waiter> waiters_;
};

template <typename T>
class Mutex {
  public:
    class Guard {
      public:
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

      private:
        friend class Mutex;
        Guard(AsyncMutex::Guard guard, T* value) : guard_(std::move(guard)), value_(value) {}
        AsyncMutex::Guard guard_;
        T* value_;
    };

    template <typename... Args>
    explicit Mutex(Args&&... args) : value_(std::forward<Args>(args)...) {}

    Task<Guard> lock() { co_return Guard(co_await mutex_.lock(), &value_); }
    std::size_t queued() { return mutex_.queued(); }

  private:
    AsyncMutex mutex_;
    T value_;
};

}  // namespace orderlens::runtime
