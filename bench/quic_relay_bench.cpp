// Sustained throughput of the QUIC relay client: relay-sim plays depth changes on loopback as
// fast as the transport takes them, once as datagrams and once as one unidirectional stream per
// message; the relay task decodes and dispatches each message into the connection's channels,
// which consumer tasks keep empty.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "feed/src/quic_client.hpp"
#include "feed/src/records.hpp"
#include "feed/tests/quic_relay_channels.hpp"
#include "platform/runtime/task.hpp"
#include "tests/support/test_certificates.hpp"
#include "tools/relay-sim/quic_endpoint.hpp"

namespace {

using namespace orderlens;
using namespace std::chrono_literals;

using Counter = std::shared_ptr<std::atomic<std::uint64_t>>;

// Takes everything a channel holds at each wake-up and counts it.
template <typename T>
runtime::Task<void> consume(runtime::Receiver<T> receiver, Counter taken) {
    for (;;) {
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

// The relay task of one "quic" connection with the backend's channel capacities.
class RelayClient {
  public:
    explicit RelayClient(std::string url) {
        auto channels = testing::make_relay_channels();
        channels.commands.release();
        auto& received = channels.receivers;
        runtime::spawn(consume(std::move(received.depth), rows));
        runtime::spawn(consume(std::move(received.trades), rest));
        runtime::spawn(consume(std::move(received.rt_volume), rest));
        runtime::spawn(consume(std::move(received.company_info), rest));
        runtime::spawn(consume(std::move(received.depth_status), rest));
        runtime::spawn(consume(std::move(received.luld), rest));
        task_ = runtime::spawn_joinable(quic_client::run_quic_relay_task(
            "VRL", std::move(url), std::nullopt, stop_.subscribe(), std::move(channels.senders),
            std::move(channels.command_receiver), false));
    }

    ~RelayClient() {
        stop_.raise();
        runtime::block_on(task_.join());
    }

    void wait_for_rows(std::uint64_t count) const {
        while (rows->load(std::memory_order_relaxed) < count) {
            std::this_thread::sleep_for(200us);
        }
    }

    Counter rows = std::make_shared<std::atomic<std::uint64_t>>(0);
    Counter rest = std::make_shared<std::atomic<std::uint64_t>>(0);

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
    client.wait_for_rows(batch / 10);  // connected, subscribed and under way
    const std::uint64_t first = client.rows->load();
    std::uint64_t target = first;
    for (auto _ : state) {
        target += batch;
        client.wait_for_rows(target);
    }
    const auto messages = static_cast<double>(client.rows->load() - first);
    state.SetItemsProcessed(static_cast<std::int64_t>(messages));
    state.counters["messages/s"] = benchmark::Counter(messages, benchmark::Counter::kIsRate);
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
