// Sustained throughput of the QUIC relay client: relay-sim plays depth changes on loopback as
// fast as the transport takes them, once as datagrams and once as one unidirectional stream per
// message; the relay task decodes and dispatches each message into the connection's channels,
// which consumer tasks keep empty.
#include <benchmark/benchmark.h>

#include <optional>

#include "bench/drained_feed.hpp"
#include "feed/src/quic_client.hpp"
#include "feed/tests/quic_relay_channels.hpp"
#include "platform/runtime/task.hpp"
#include "tests/support/test_certificates.hpp"
#include "tools/relay-sim/quic_endpoint.hpp"

namespace {

using namespace orderlens;

// The relay task of one "quic" connection with the backend's channel capacities.
class RelayClient {
  public:
    explicit RelayClient(std::string url) {
        auto channels = testing::make_relay_channels();
        channels.commands.release();
        feed.emplace(std::move(channels.receivers));
        task_ = runtime::spawn_joinable(quic_client::run_quic_relay_task(
            "VRL", std::move(url), std::nullopt, stop_.subscribe(), std::move(channels.senders),
            std::move(channels.command_receiver), false));
    }

    ~RelayClient() {
        stop_.raise();
        runtime::block_on(task_.join());
    }

    std::optional<bench::DrainedFeed> feed;

  private:
    runtime::StopSender stop_;
    runtime::JoinHandle task_;
};

void run_feed(benchmark::State& state, relay_sim::QuicCarrier carrier, std::uint64_t batch) {
    static orderlens::testing::TestCertificates certificates;
    static const auto server = certificates.issue("bench-relay", {"127.0.0.1"});
    certificates.trust_in_this_process();

    relay_sim::QuicEndpointConfig config;
    config.certificate = server.certificate;
    config.private_key = server.private_key;
    config.carrier = carrier;
    config.feed.synthetic = true;
    config.feed.rate = 0;  // as fast as the transport takes them
    config.feed.depth_only = true;
    auto relay = relay_sim::QuicEndpoint::start(std::move(config));
    if (!relay) {
        state.SkipWithError(relay.error().text.c_str());
        return;
    }
    RelayClient client((*relay)->url());
    client.feed->measure(state, batch / 10, batch);
}

void BM_QuicRelayDatagrams(benchmark::State& state) {
    run_feed(state, relay_sim::QuicCarrier::Datagram, 200'000);
}

void BM_QuicRelayStreams(benchmark::State& state) {
    run_feed(state, relay_sim::QuicCarrier::Stream, 20'000);
}

BENCHMARK(BM_QuicRelayDatagrams)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_QuicRelayStreams)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
