// Sustained throughput of the WebSocket relay client: relay-sim plays depth changes over ws://
// on loopback as fast as the link takes them; the relay task decodes and dispatches every
// message into the connection's channels, which drain tasks keep empty.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/drained_relay.hpp"
#include "feed/src/ws_client.hpp"
#include "tools/relay-sim/ws_endpoint.hpp"

namespace {

using namespace orderlens;

void run(benchmark::State& state, relay_sim::WsEndpointConfig config) {
    config.feed.synthetic = true;
    config.feed.rate = 0;  // as fast as the link takes
    config.feed.depth_only = true;
    auto endpoint = relay_sim::WsEndpoint::start(std::move(config));
    if (!endpoint) {
        state.SkipWithError(endpoint.error().text.c_str());
        return;
    }
    const std::string url = (*endpoint)->url();
    const bench::DrainedRelay connection([&url](runtime::StopReceiver stop, FeedSenders senders,
                                                runtime::Receiver<std::int32_t> commands) {
        return ws_client::run_ws_relay_task(url, "VRL", std::move(stop), std::move(commands),
                                            std::move(senders), false);
    });
    connection.measure(state, 20'000, 200'000);
}

void BM_WsRelayDepthMessages(benchmark::State& state) {
    run(state, {});
}

BENCHMARK(BM_WsRelayDepthMessages)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
