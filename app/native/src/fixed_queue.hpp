// A first-in first-out queue over storage allocated once, at construction: pushing and popping
// never allocate. Pushing into a full queue is a programming error.
#pragma once

#include <cassert>
#include <cstddef>
#include <vector>

namespace orderlens {

template <typename T>
class FixedQueue {
  public:
    explicit FixedQueue(std::size_t capacity) : slots_(capacity) {}

    std::size_t size() const { return count_; }
    std::size_t capacity() const { return slots_.size(); }
    bool empty() const { return count_ == 0; }

    void push_back(T value) {
        assert(count_ < slots_.size());
        slots_[(head_ + count_) % slots_.size()] = value;
        ++count_;
    }

    // Removes and returns the oldest value; the queue must not be empty.
    T pop_front() {
        assert(count_ > 0);
        T value = slots_[head_];
        head_ = (head_ + 1) % slots_.size();
        --count_;
        return value;
    }

    // The i-th value, oldest first.
    const T& operator[](std::size_t i) const { return slots_[(head_ + i) % slots_.size()]; }

  private:
    std::vector<T> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

}  // namespace orderlens
