// The receiving side of one relay connection in a benchmark: a task per record channel keeps it
// empty and counts what it takes, so that the figure is the feed's and not its consumers'.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <benchmark/benchmark.h>

#include "feed/src/records.hpp"

namespace orderlens::bench {

class DrainedFeed {
  public:
    explicit DrainedFeed(FeedReceivers receivers);

    void wait_for_rows(std::uint64_t rows) const;

    // Waits until the feed is under way (`warm_up` rows), then runs the benchmark's iterations,
    // each until `batch` more depth rows have come, and reports them as messages/s.
    void measure(benchmark::State& state, std::uint64_t warm_up, std::uint64_t batch) const;

  private:
    using Counter = std::shared_ptr<std::atomic<std::uint64_t>>;
    Counter depth_rows_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    Counter other_records_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace orderlens::bench
