// Sustained throughput of the WebSocket relay client: relay-sim plays depth changes over ws://
// on loopback as fast as the link takes them; the relay task decodes and dispatches every
// message into the connection's channels, which drain tasks keep empty.
#include <benchmark/benchmark.h>

#include <optional>

#include "bench/drained_feed.hpp"
#include "feed/src/feed_channels.hpp"
#include "feed/src/ws_client.hpp"
#include "platform/runtime/task.hpp"
#include "tools/relay-sim/ws_endpoint.hpp"

namespace {

using namespace orderlens;

// One relay connection with the backend's channel capacities, drained as fast as it fills.
class DrainedConnection {
  public:
    explicit DrainedConnection(std::string url) {
        auto [command_tx, command_rx] = runtime::make_channel<std::int32_t>(16);
        command_tx.release();
        auto [senders, receivers] = make_feed_channels(kRelayFeedCapacities);
        feed.emplace(std::move(receivers));
        task_ = runtime::spawn_joinable(
            ws_client::run_ws_relay_task(std::move(url), "VRL", stop_.subscribe(),
                                         std::move(command_rx), std::move(senders), false));
    }
    ~DrainedConnection() {
        stop_.raise();
        runtime::block_on(task_.join());
    }

    std::optional<bench::DrainedFeed> feed;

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
    connection.feed->measure(state, 20'000, 200'000);
}

void BM_WsRelayDepthMessages(benchmark::State& state) {
    run(state, {});
}

BENCHMARK(BM_WsRelayDepthMessages)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
