// The depth task's hot paths: applying one row to a book of 200 rows a side, one emission
// (levels at depth 50, a metrics step and the payload's JSON) and our JSON writer against
// nlohmann::json's dump of the same payload.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/native/src/metrics.hpp"
#include "app/native/src/order_book.hpp"
#include "app/native/src/page_payloads.hpp"

namespace orderlens {
namespace {

constexpr int kRowsPerSide = 200;
constexpr int kExchangesPerLevel = 3;
const char* const kExchanges[] = {"NSDQ", "ARCA", "BATS", "EDGX", "IEX", "MEMX"};

// 200 rows a side, three exchanges per price level, bids below 100.00 and asks above. Prices
// are the doubles nearest to cent values, as a feed that reads decimal prices gives them.
OrderBook full_book() {
    OrderBook book = order_book_new();
    for (int position = 0; position < kRowsPerSide; ++position) {
        const int level = position / kExchangesPerLevel;
        const char* exchange = kExchanges[position % 6];
        apply_depth_row(book, {exchange, (9999 - level) / 100.0, 100 + position, position,
                               BookSide::Bid, DepthOperation::Insert});
        apply_depth_row(book, {exchange, (10001 + level) / 100.0, 120 + position, position,
                               BookSide::Ask, DepthOperation::Insert});
    }
    return book;
}

// Random rows on the full book's positions; `delete_share` of them are deletes.
std::vector<DepthRow> random_rows(double delete_share) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> position(0, kRowsPerSide - 1);
    std::uniform_int_distribution<int> size(1, 5000);
    std::bernoulli_distribution is_bid(0.5);
    std::bernoulli_distribution is_delete(delete_share);
    std::vector<DepthRow> rows;
    for (int i = 0; i < 4096; ++i) {
        const int p = position(random);
        const bool bid = is_bid(random);
        rows.push_back({kExchanges[p % 6], bid ? (9999 - p / 3) / 100.0 : (10001 + p / 3) / 100.0,
                        size(random), p, bid ? BookSide::Bid : BookSide::Ask,
                        is_delete(random) ? DepthOperation::Delete : DepthOperation::Update});
    }
    return rows;
}

void apply_rows(benchmark::State& state, double delete_share) {
    OrderBook book = full_book();
    const std::vector<DepthRow> rows = random_rows(delete_share);
    std::size_t next = 0;
    for (auto _ : state) {
        apply_depth_row(book, rows[next]);
        next = (next + 1) & (rows.size() - 1);
    }
    benchmark::DoNotOptimize(book.update_count);
}

void BM_ApplyDepthRowUpdates(benchmark::State& state) {
    apply_rows(state, 0.0);
}
BENCHMARK(BM_ApplyDepthRowUpdates);

void BM_ApplyDepthRowWithTenPercentDeletes(benchmark::State& state) {
    apply_rows(state, 0.1);
}
BENCHMARK(BM_ApplyDepthRowWithTenPercentDeletes);

DepthUpdatePayload emission(const OrderBook& book, DepthMetrics& metrics) {
    BookLevels levels = book_levels(book, 50);
    const MetricsStep step = update_metrics(metrics, levels.bids, levels.asks, levels.best_bid);
    return {std::move(levels.bids),
            std::move(levels.asks),
            levels.spread,
            levels.best_bid,
            levels.best_ask,
            levels.update_count,
            step.pressure,
            step.pressure_z,
            step.cum100,
            step.cum20,
            step.cum5,
            step.upticks,
            step.downticks,
            1234567.0,
            100.1234};
}

void BM_OneEmission(benchmark::State& state) {
    const OrderBook book = full_book();
    DepthMetrics metrics = metrics_state_new();
    for (auto _ : state) {
        benchmark::DoNotOptimize(to_json(emission(book, metrics)));
    }
}
BENCHMARK(BM_OneEmission)->Unit(benchmark::kMicrosecond);

// The part of an emission before its JSON.
void BM_BookLevelsAndMetrics(benchmark::State& state) {
    const OrderBook book = full_book();
    DepthMetrics metrics = metrics_state_new();
    for (auto _ : state) {
        benchmark::DoNotOptimize(emission(book, metrics));
    }
}
BENCHMARK(BM_BookLevelsAndMetrics)->Unit(benchmark::kMicrosecond);

void BM_DepthUpdateJsonOurWriter(benchmark::State& state) {
    DepthMetrics metrics = metrics_state_new();
    const DepthUpdatePayload payload = emission(full_book(), metrics);
    for (auto _ : state) {
        benchmark::DoNotOptimize(to_json(payload));
    }
}
BENCHMARK(BM_DepthUpdateJsonOurWriter)->Unit(benchmark::kMicrosecond);

using Json = nlohmann::ordered_json;  // keeps the keys in our order

Json levels_json(const std::vector<AggregatedLevel>& levels) {
    Json out = Json::array();
    for (const auto& level : levels) {
        Json exchanges = Json::array();
        for (const auto& pair : level.exchanges) {
            exchanges.push_back(Json::array({pair.exchange, pair.size}));
        }
        out.push_back({{"price", level.price},
                       {"total_size", level.total_size},
                       {"exchanges", std::move(exchanges)}});
    }
    return out;
}

// The same payload built once as an nlohmann::json value; only dump() is measured.
void BM_DepthUpdateJsonNlohmannDump(benchmark::State& state) {
    DepthMetrics metrics = metrics_state_new();
    const DepthUpdatePayload p = emission(full_book(), metrics);
    const auto optional = [](std::optional<double> v) { return v ? Json(*v) : Json(nullptr); };
    const Json json = {
        {"bids", levels_json(p.bids)},
        {"asks", levels_json(p.asks)},
        {"spread", optional(p.spread)},
        {"best_bid", optional(p.best_bid)},
        {"best_ask", optional(p.best_ask)},
        {"update_count", p.update_count},
        {"pressure", p.pressure},
        {"pressure_z", optional(p.pressure_z)},
        {"cum100", p.cum100},
        {"cum20", p.cum20},
        {"cum5", p.cum5},
        {"upticks", p.upticks},
        {"downticks", p.downticks},
        {"total_volume", p.total_volume},
        {"vwap", p.vwap},
    };
    for (auto _ : state) {
        benchmark::DoNotOptimize(json.dump());
    }
}
BENCHMARK(BM_DepthUpdateJsonNlohmannDump)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orderlens

BENCHMARK_MAIN();
