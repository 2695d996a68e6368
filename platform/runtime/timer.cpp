/*
 * Implements the timer sources on top of select: tick() waits until the interval is ready, then
 * moves it on a whole number of periods.
 */
#include "platform/runtime/timer.hpp"

#include "platform/runtime/select.hpp"

namespace orderlens::runtime {

Task<void> Interval::tick() {
    co_await select(*this);
    take_tick();
}

void Interval::take_tick() {
    const auto now = Clock::now();
    if (now < next_) {
        return;
    }
    // Whole overdue periods, by integer division; with next_ at 100 ms and now at 350 ms, missed
    // is 2 and next_ moves to 400 ms.
    const auto missed = (now - next_) / period_;
    next_ += period_ * (missed + 1);
}

Task<void> sleep(Clock::duration wait) {
    co_await select(Deadline::after(wait));
}

Task<void> sleep_forever() {
    co_await select(Deadline(Clock::time_point::max()));
}

}  // namespace orderlens::runtime
