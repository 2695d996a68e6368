// One relay task in a benchmark, with the backend's channel capacities: a task per record
// channel keeps it empty and counts what it takes, so that the figure is the feed's and not its
// consumers'. The relay task is stopped and joined when this goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include <benchmark/benchmark.h>

#include "feed/src/records.hpp"
#include "platform/runtime/stop_signal.hpp"
#include "platform/runtime/task.hpp"

namespace orderlens::bench {

class DrainedRelay {
  public:
    // Makes the relay task from its stop signal, its senders and its command channel, whose
    // sender is already gone.
    using Start = std::function<runtime::Task<void>(runtime::StopReceiver, FeedSenders,
                                                    runtime::Receiver<std::int32_t>)>;

    explicit DrainedRelay(const Start& start);
    ~DrainedRelay();

    // Waits until the feed is under way (`warm_up` rows), then runs the benchmark's iterations,
    // each until `batch` more depth rows have come, and reports them as messages/s.
    void measure(benchmark::State& state, std::uint64_t warm_up, std::uint64_t batch) const;

  private:
    using Counter = std::shared_ptr<std::atomic<std::uint64_t>>;

    void wait_for_rows(std::uint64_t rows) const;

    Counter depth_rows_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    Counter other_records_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    runtime::StopSender stop_;
    runtime::JoinHandle task_;
};

}  // namespace orderlens::bench
