// Sustained throughput of the QUIC relay client: relay-sim plays depth changes on loopback as
// fast as the transport takes them, once as datagrams and once as one unidirectional stream per
// message; the relay task decodes and dispatches each message into the connection's channels,
// which consumer tasks keep empty.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "bench/drained_relay.hpp"
#include "feed/src/quic_client.hpp"
#include "tests/support/test_certificates.hpp"
#include "tools/relay-sim/quic_endpoint.hpp"

namespace {

using namespace orderlens;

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
    const std::string url = (*relay)->url();
    const bench::DrainedRelay client([&url](runtime::StopReceiver stop, FeedSenders senders,
                                            runtime::Receiver<std::int32_t> commands) {
        return quic_client::run_quic_relay_task("VRL", url, std::nullopt, std::move(stop),
                                                std::move(senders), std::move(commands), false);
    });
    client.measure(state, batch / 10, batch);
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
