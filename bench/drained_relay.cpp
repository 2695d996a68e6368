/*
 * Runs one relay task on feed channels sized as the relay's, with one draining task per record
 * channel: depth rows add to one counter, and the other five channels add to a second. measure
 * polls only the depth counter. The destructor raises the stop signal before joining the relay
 * task.
 */
#include "bench/drained_relay.hpp"

#include <chrono>
#include <thread>

#include "feed/src/feed_channels.hpp"

namespace orderlens::bench {
namespace {

using namespace std::chrono_literals;

// Takes everything the channel holds at each wake-up and counts it.
template <typename T>
runtime::Task<void> drain(runtime::Receiver<T> receiver,
                          std::shared_ptr<std::atomic<std::uint64_t>> taken) {
    for (;;) {
        // Awaits one record, then takes all those already queued without suspending, and counts
        // the batch with a single atomic add; a receive that yields nothing ends the task.
        auto first = co_await receiver.receive();
        if (!first) {
            co_return;
        }
        std::uint64_t batch = 1;
        while (receiver.try_receive()) {
            ++batch;
        }
        taken->fetch_add(batch, std::memory_order_relaxed);
    }
}

}  // namespace

DrainedRelay::DrainedRelay(const Start& start) {
    auto [senders, receivers] = make_feed_channels(kRelayFeedCapacities);
    runtime::spawn(drain(std::move(receivers.depth), depth_rows_));
    runtime::spawn(drain(std::move(receivers.trades), other_records_));
    runtime::spawn(drain(std::move(receivers.rt_volume), other_records_));
    runtime::spawn(drain(std::move(receivers.company_info), other_records_));
    runtime::spawn(drain(std::move(receivers.depth_status), other_records_));
    runtime::spawn(drain(std::move(receivers.luld), other_records_));
    auto [commands_tx, commands_rx] = runtime::make_channel<std::int32_t>(16);
    commands_tx.release();
    task_ = runtime::spawn_joinable(
        start(stop_.subscribe(), std::move(senders), std::move(commands_rx)));
}

DrainedRelay::~DrainedRelay() {
    stop_.raise();
    runtime::block_on(task_.join());
}

void DrainedRelay::wait_for_rows(std::uint64_t rows) const {
    while (depth_rows_->load(std::memory_order_relaxed) < rows) {
        std::this_thread::sleep_for(200us);
    }
}

void DrainedRelay::measure(benchmark::State& state, std::uint64_t warm_up,
                           std::uint64_t batch) const {
    wait_for_rows(warm_up);
    const std::uint64_t first = depth_rows_->load();
    std::uint64_t target = first;
    for (auto _ : state) {
        target += batch;
        wait_for_rows(target);
    }
    // Counts every row since the start, not iterations times batch: rows keep coming while
    // polling, so with batch 200000 and three iterations the figure is at least 600000.
    const auto messages = static_cast<double>(depth_rows_->load() - first);
    state.SetItemsProcessed(static_cast<std::int64_t>(messages));
    state.counters["messages/s"] = benchmark::Counter(messages, benchmark::Counter::kIsRate);
}

}  // namespace orderlens::bench
