// Time sources: the periodic timer, whose first tick is due at once and which skips missed
// ticks while staying on its grid, a one-shot deadline, and sleep.
#pragma once

#include <memory>

#include "platform/runtime/waker.hpp"

namespace orderlens::runtime {

class Interval {
  public:
    explicit Interval(Clock::duration period) : period_(period), next_(Clock::now()) {}

    // Waits until the next tick is due and takes it.
    Task<void> tick();
    // Takes the due tick; the next one is the first grid point after now.
    void take_tick();

    // Source interface.
    bool ready() const { return Clock::now() >= next_; }
    Clock::time_point deadline() const { return next_; }
    void subscribe(const std::shared_ptr<Waker>&) {}
    void unsubscribe(const std::shared_ptr<Waker>&) {}

  private:
    Clock::duration period_;
    Clock::time_point next_;
};

// Ready once its time has come.
class Deadline {
  public:
    explicit Deadline(Clock::time_point at) : at_(at) {}
    static Deadline after(Clock::duration wait) { return Deadline(Clock::now() + wait); }

    bool ready() const { return Clock::now() >= at_; }
    Clock::time_point deadline() const { return at_; }
    void subscribe(const std::shared_ptr<Waker>&) {}
    void unsubscribe(const std::shared_ptr<Waker>&) {}

  private:
    Clock::time_point at_;
};

Task<void> sleep(Clock::duration wait);

// Waits until the task is cancelled.
Task<void> sleep_forever();

}  // namespace orderlens::runtime
