// Spreads a feed's messages evenly over time at a given rate: tells how many are due now and
// when the next one is. A rate of 0 means no pacing at all.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace orderlens::relay_sim {

class Pacer {
  public:
    using Clock = std::chrono::steady_clock;

    explicit Pacer(double rate, Clock::time_point start = Clock::now())
        : rate_(rate), start_(start) {}

    // How many messages are due at `now`, at most `cap`.
    std::size_t due(Clock::time_point now, std::size_t cap) const {
        if (rate_ <= 0.0) {
            return cap;
        }
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        const auto owed = static_cast<std::uint64_t>(elapsed * rate_) + 1;  // the first at once
        return owed > sent_ ? static_cast<std::size_t>(std::min<std::uint64_t>(owed - sent_, cap))
                            : 0;
    }

    void sent(std::size_t count) { sent_ += count; }

    // When the next message falls due.
    Clock::time_point next_due() const {
        if (rate_ <= 0.0) {
            return start_;
        }
        return start_ + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(static_cast<double>(sent_) / rate_));
    }

  private:
    double rate_;
    Clock::time_point start_;
    std::uint64_t sent_ = 0;
};

}  // namespace orderlens::relay_sim
