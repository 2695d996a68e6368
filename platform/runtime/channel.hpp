// The bounded multi-producer channel: counted, copyable senders and one receiver. A send waits
// while the channel is full and fails, handing the item back, once the receiver is gone. A
// receive yields the next item, or the end once every sender is gone and the buffer is drained.
// A cancelled send or receive takes nothing out and puts nothing in.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/runtime/select.hpp"
#include "platform/runtime/waker.hpp"

namespace orderlens::runtime {

namespace detail {

template <typename T>
struct ChannelState {
    explicit ChannelState(std::size_t capacity) : slots(capacity) {}

    std::mutex mutex;
    std::vector<std::optional<T>> slots;
    std::size_t head = 0;
    std::size_t count = 0;
    std::size_t senders = 1;
    bool receiver_alive = true;
    WaitSet receiver_waiters;
    WaitSet sender_waiters;

    bool has_room() const { return count < slots.size(); }
};

}  // namespace detail

template <typename T>
class Receiver;

template <typename T>
class Sender {
  public:
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { release(); }

    // Waits for room, then puts the item in. Fails with the item when the receiver is gone,
    // also while it waits.
    Task<std::expected<void, T>> send(T item) const {
        for (;;) {
            {
                std::lock_guard lock(state_->mutex);
                if (!state_->receiver_alive) {
                    co_return std::unexpected(std::move(item));
                }
                if (state_->has_room()) {
                    push(std::move(item));
                    co_return std::expected<void, T>{};
                }
            }
            RoomSource room{state_.get()};
            co_await select(room);
        }
    }

    // Puts the item in if there is room now; otherwise hands it back.
    std::expected<void, T> try_send(T item) const {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive || !state_->has_room()) {
            return std::unexpected(std::move(item));
        }
        push(std::move(item));
        return {};
    }

    // True once the receiver is gone.
    bool is_closed() const {
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }

    // Drops this sender now; the channel ends for the receiver after the last one.
    void release() {
        if (!state_) {
            return;
        }
        {
            std::lock_guard lock(state_->mutex);
            if (--state_->senders == 0) {
                state_->receiver_waiters.notify_all();
            }
        }
        state_.reset();
    }

  private:
    friend class Receiver<T>;
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);

    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    // Called with the lock held and room in the buffer.
    void push(T&& item) const {
        auto& s = *state_;
        s.slots[(s.head + s.count) % s.slots.size()].emplace(std::move(item));
        ++s.count;
        if (s.count == 1) {
            s.receiver_waiters.notify_all();
        }
    }

    // Ready when there is room or the receiver is gone.
    struct RoomSource {
        detail::ChannelState<T>* state;
        bool ready() {
            std::lock_guard lock(state->mutex);
            return !state->receiver_alive || state->has_room();
        }
        void subscribe(const std::shared_ptr<Waker>& waker) {
            std::lock_guard lock(state->mutex);
            state->sender_waiters.add(waker);
        }
        void unsubscribe(const std::shared_ptr<Waker>& waker) {
            std::lock_guard lock(state->mutex);
            state->sender_waiters.remove(waker);
        }
    };

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
  public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        close();
        state_ = std::move(other.state_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // The next item, or nothing once every sender is gone and the buffer is empty.
    Task<std::optional<T>> receive() {
        for (;;) {
            if (ready()) {
                co_return try_receive();
            }
            co_await select(*this);
        }
    }

    // The next item if one is buffered now.
    std::optional<T> try_receive() {
        std::lock_guard lock(state_->mutex);
        auto& s = *state_;
        if (s.count == 0) {
            return std::nullopt;
        }
        std::optional<T> item = std::move(s.slots[s.head]);
        s.slots[s.head].reset();
        s.head = (s.head + 1) % s.slots.size();
        if (s.count-- == s.slots.size()) {
            s.sender_waiters.notify_all();
        }
        return item;
    }

    // True when every sender is gone and nothing is left.
    bool is_ended() const {
        std::lock_guard lock(state_->mutex);
        return state_->count == 0 && state_->senders == 0;
    }

    // Source interface: ready when an item is buffered or the channel has ended.
    bool ready() {
        std::lock_guard lock(state_->mutex);
        return state_->count > 0 || state_->senders == 0;
    }
    void subscribe(const std::shared_ptr<Waker>& waker) {
        std::lock_guard lock(state_->mutex);
        state_->receiver_waiters.add(waker);
    }
    void unsubscribe(const std::shared_ptr<Waker>& waker) {
        std::lock_guard lock(state_->mutex);
        state_->receiver_waiters.remove(waker);
    }

  private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);

    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    // Releases the receiving end: buffered items are dropped and every send fails from now on.
    void close() {
        if (!state_) {
            return;
        }
        std::vector<std::optional<T>> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->slots);
            state_->slots.resize(dropped.size());
            state_->count = 0;
            state_->sender_waiters.notify_all();
        }
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace orderlens::runtime
