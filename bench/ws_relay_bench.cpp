// Sustained throughput of the WebSocket relay client: relay-sim plays depth changes over ws://
// on loopback as fast as the link takes them; the relay task decodes and dispatches every
// message into the connection's channels, which drain tasks keep empty.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "feed/src/records.hpp"
#include "feed/src/ws_client.hpp"
#include "platform/runtime/task.hpp"
#include "tools/relay-sim/ws_endpoint.hpp"

namespace {

using namespace orderlens;
using namespace std::chrono_literals;

template <typename T>
runtime::Task<void> drain(runtime::Receiver<T> rx,
                          std::shared_ptr<std::atomic<std::uint64_t>> count) {
    for (;;) {
        std::optional<T> item = co_await rx.receive();
        if (!item) {
            co_return;
        }
        std::uint64_t taken = 1;
        while (rx.try_receive()) {
            ++taken;
        }
        count->fetch_add(taken, std::memory_order_relaxed);
    }
}

// One relay connection with the backend's channel capacities, drained as fast as it fills.
class DrainedConnection {
  public:
    explicit DrainedConnection(std::string url) {
        auto [command_tx, command_rx] = runtime::make_channel<std::int32_t>(16);
        command_tx.release();
        auto [depth_tx, depth_rx] = runtime::make_channel<DepthRow>(1000);
        auto [trade_tx, trade_rx] = runtime::make_channel<TradeTick>(1000);
        auto [rt_tx, rt_rx] = runtime::make_channel<RtVolumeUpdate>(200);
        auto [info_tx, info_rx] = runtime::make_channel<CompanyInfoItem>(4);
        auto [status_tx, status_rx] = runtime::make_channel<std::string>(16);
        auto [luld_tx, luld_rx] = runtime::make_channel<LuldBand>(50);
        runtime::spawn(drain(std::move(depth_rx), depth_rows));
        runtime::spawn(drain(std::move(trade_rx), others));
        runtime::spawn(drain(std::move(rt_rx), others));
        runtime::spawn(drain(std::move(info_rx), others));
        runtime::spawn(drain(std::move(status_rx), others));
        runtime::spawn(drain(std::move(luld_rx), others));
        task_ = runtime::spawn_joinable(ws_client::run_ws_relay_task(
            std::move(url), "VRL", stop_.subscribe(), std::move(command_rx),
            FeedSenders{std::move(depth_tx), std::move(trade_tx), std::move(rt_tx),
                        std::move(info_tx), std::move(status_tx), std::move(luld_tx)},
            false));
    }
    ~DrainedConnection() {
        stop_.raise();
        while (!task_.is_finished()) {
            std::this_thread::sleep_for(1ms);
        }
    }

    void wait_for_rows(std::uint64_t rows) const {
        while (depth_rows->load(std::memory_order_relaxed) < rows) {
            std::this_thread::sleep_for(1ms);
        }
    }

    std::shared_ptr<std::atomic<std::uint64_t>> depth_rows =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<std::uint64_t>> others =
        std::make_shared<std::atomic<std::uint64_t>>(0);

  private:
    runtime::StopSender stop_;
    runtime::JoinHandle task_;
};

void run(benchmark::State& state, relay_sim::WsEndpointConfig config) {
    config.feed.synthetic = true;
    config.feed.rate = 0;  // as fast as the link takes
    config.feed.depth_only = true;
    auto endpoint = relay_sim::WsEndpoint::start(std::move(config));
    if (!endpoint) {
        state.SkipWithError(endpoint.error().text.c_str());
        return;
    }
    DrainedConnection connection((*endpoint)->url());
    constexpr std::uint64_t kBatch = 200'000;
    connection.wait_for_rows(20'000);  // connected and warm
    const std::uint64_t first = connection.depth_rows->load();
    std::uint64_t target = first;
    for (auto _ : state) {
        target += kBatch;
        connection.wait_for_rows(target);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(connection.depth_rows->load() - first));
    state.counters["messages/s"] = benchmark::Counter(
        static_cast<double>(connection.depth_rows->load() - first), benchmark::Counter::kIsRate);
}

void BM_WsRelayDepthMessages(benchmark::State& state) {
    run(state, {});
}

BENCHMARK(BM_WsRelayDepthMessages)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
