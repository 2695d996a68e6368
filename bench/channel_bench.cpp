// Items per second through one channel of capacity 1000 between two tasks on the scheduler.
#include <benchmark/benchmark.h>

#include "platform/runtime/channel.hpp"
#include "platform/runtime/task.hpp"

namespace orderlens::runtime {
namespace {

// Sends count values in order; the send results are discarded. The sender is held by value, so it
// is released when the coroutine ends.
Task<void> produce(Sender<std::int64_t> tx, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        (void)co_await tx.send(i);
    }
}

// Sums until receive yields no item. For 1,000,000 items that is 0+1+…+999,999 = 499,999,500,000,
// which fits in int64.
Task<std::int64_t> consume(Receiver<std::int64_t> rx) {
    std::int64_t sum = 0;
    while (auto item = co_await rx.receive()) {
        sum += *item;
    }
    co_return sum;
}

// Each iteration makes a new channel of capacity 1000, spawns the producer and blocks on the
// consumer. Items per second are iterations times range(0), and real time is used because the
// producer runs as a spawned task.
void BM_ChannelThroughput(benchmark::State& state) {
    const std::int64_t items = state.range(0);
    for (auto _ : state) {
        auto [tx, rx] = make_channel<std::int64_t>(1000);
        spawn(produce(std::move(tx), items));
        benchmark::DoNotOptimize(block_on(consume(std::move(rx))));
    }
    state.SetItemsProcessed(state.iterations() * items);
}
BENCHMARK(BM_ChannelThroughput)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orderlens::runtime

BENCHMARK_MAIN();
