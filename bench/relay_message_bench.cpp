// Relay message decoding: a typical depth message, a 50 + 50 row snapshot, and a bare
// validation walk of the same bytes with msgpuck's mp_check as the yardstick. After the table
// the program prints how many times the walk's time each decode takes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Set before the include so that msgpuck's functions are compiled into this file as well as
// declared.
#define MP_SOURCE 1
#include <msgpuck.h>

#include "feed/src/relay_message.hpp"

namespace {

// Writes MessagePack with msgpuck's encoders, in the smallest form of each value.
class Writer {
  public:
    Writer& map(std::uint32_t entries) {
        return put(mp_sizeof_map(entries), [&](char* at) { return mp_encode_map(at, entries); });
    }
    Writer& array(std::uint32_t elements) {
        return put(mp_sizeof_array(elements),
                   [&](char* at) { return mp_encode_array(at, elements); });
    }
    Writer& str(std::string_view text) {
        const auto length = static_cast<std::uint32_t>(text.size());
        return put(mp_sizeof_str(length),
                   [&](char* at) { return mp_encode_str(at, text.data(), length); });
    }
    Writer& uint(std::uint64_t value) {
        return put(mp_sizeof_uint(value), [&](char* at) { return mp_encode_uint(at, value); });
    }
    Writer& real(double value) {
        return put(mp_sizeof_double(value), [&](char* at) { return mp_encode_double(at, value); });
    }
    std::vector<std::uint8_t> bytes() const { return bytes_; }

  private:
    // Grows the buffer by exactly the size the matching mp_sizeof_* reported and lets the encoder
    // write at the old end; the lambdas run at once, so their by-reference captures stay valid.
    template <typename Encode>
    Writer& put(std::size_t size, Encode encode) {
        const std::size_t at = bytes_.size();
        bytes_.resize(at + size);
        encode(reinterpret_cast<char*>(bytes_.data() + at));
        return *this;
    }
    std::vector<std::uint8_t> bytes_;
};

// Seven fields with string keys, sequence number and kind: 95 bytes.
std::vector<std::uint8_t> depth_message() {
    Writer w;
    // The map count must equal the key/value pairs that follow: here nine, from seq to exchange.
    w.map(9).str("seq").uint(184467).str("type").str("depth");
    w.str("symbol").str("AAPL").str("position").uint(3).str("operation").uint(1);
    w.str("side").str("bid").str("price").real(189.25).str("size").uint(200);
    w.str("exchange").str("NSDQ");
    return w.bytes();
}

std::vector<std::uint8_t> snapshot_message(std::uint32_t rows_per_side) {
    Writer w;
    // Five top-level entries: seq, type, symbol and the two row arrays written by the loop below.
    w.map(5).str("seq").uint(1).str("type").str("snapshot").str("symbol").str("AAPL");
    for (std::string_view side : {"bid", "ask"}) {
        w.str(side == "bid" ? "bids" : "asks").array(rows_per_side);
        for (std::uint32_t row = 0; row < rows_per_side; ++row) {
            // Bids step down from 189.25 and asks step up from 189.26 by a cent a row, so with 50
            // rows the last bid is 188.76 and the last ask 189.75; sizes run from 100 to 443.
            const double offset = 0.01 * row;
            w.map(5).str("position").uint(row).str("side").str(side);
            w.str("price").real(side == "bid" ? 189.25 - offset : 189.26 + offset);
            w.str("size").uint(100 + 7 * row).str("exchange").str("NSDQ");
        }
    }
    return w.bytes();
}

void decode(benchmark::State& state, const std::vector<std::uint8_t>& message) {
    // Decodes once before timing, so a message that fails is reported as skipped instead of timing
    // the failure path.
    if (!orderlens::decode_relay_message(message)) {
        state.SkipWithError("the message does not decode");
        return;
    }
    for (auto _ : state) {
        auto envelope = orderlens::decode_relay_message(message);
        benchmark::DoNotOptimize(envelope);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}

void check(benchmark::State& state, const std::vector<std::uint8_t>& message) {
    const char* const begin = reinterpret_cast<const char*>(message.data());
    const char* const end = begin + message.size();
    for (auto _ : state) {
        // mp_check moves the cursor past one whole value, so the cursor starts again at the first
        // byte each iteration; keeping both the result and the cursor stops the walk from being
        // optimised away.
        const char* at = begin;
        benchmark::DoNotOptimize(mp_check(&at, end));
        benchmark::DoNotOptimize(at);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}

// Built once at static initialisation, before main, so building the bytes falls outside every
// timing.
const std::vector<std::uint8_t> kDepth = depth_message();
const std::vector<std::uint8_t> kSnapshot = snapshot_message(50);

void BM_DecodeDepth(benchmark::State& state) {
    decode(state, kDepth);
}
void BM_CheckDepth(benchmark::State& state) {
    check(state, kDepth);
}
void BM_DecodeSnapshot50x50(benchmark::State& state) {
    decode(state, kSnapshot);
}
void BM_CheckSnapshot50x50(benchmark::State& state) {
    check(state, kSnapshot);
}

BENCHMARK(BM_DecodeDepth);
BENCHMARK(BM_CheckDepth);
BENCHMARK(BM_DecodeSnapshot50x50);
BENCHMARK(BM_CheckSnapshot50x50);

// The console table, followed by each decode's time as a multiple of the walk's. With
// --benchmark_repetitions the fastest repetition of each counts, the one least disturbed by
// other work on the machine.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Aggregate rows from repetitions and failed runs are left out, so only measured
            // iterations feed the minimum.
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            // Converts the adjusted real time from the run's unit to nanoseconds: 0.5 in
            // microseconds is 0.5 × 1e9 / 1e6 = 500 ns.
            const double ns =
                run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            // The first run of a name is stored; later repetitions under the same name can only
            // lower it.
            auto [fastest, added] = fastest_ns_.try_emplace(run.benchmark_name(), ns);
            if (!added) {
                fastest->second = std::min(fastest->second, ns);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        const std::pair<const char*, const char*> pairs[] = {
            {"BM_DecodeDepth", "BM_CheckDepth"},
            {"BM_DecodeSnapshot50x50", "BM_CheckSnapshot50x50"},
        };
        for (const auto& [decoded, checked] : pairs) {
            const auto d = fastest_ns_.find(decoded);
            const auto c = fastest_ns_.find(checked);
            // A pair prints only when both names ran, so filtering out either one drops its ratio
            // line.
            if (d != fastest_ns_.end() && c != fastest_ns_.end()) {
                GetOutputStream() << decoded << " " << d->second << " ns / " << checked << " "
                                  << c->second << " ns = " << d->second / c->second << "\n";
            }
        }
    }

  private:
    std::map<std::string, double> fastest_ns_;
};

}  // namespace

// Uses the custom reporter instead of BENCHMARK_MAIN, so the ratios follow the table; the exit
// status is 0 either way.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
