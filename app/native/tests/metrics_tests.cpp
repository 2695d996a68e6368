/*
 * Checks the per-emission depth metrics. update_metrics takes the aggregated bid and ask levels
 * and the best bid, updates the rolling state in DepthMetrics and returns a MetricsStep. That step
 * carries the pressure and its z-score, imbalance sums over windows of 5, 20 and 100, and up and
 * down tick counts. Each test starts from metrics_state_new and calls step repeatedly, because
 * each result depends on what earlier calls left in the state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/native/src/metrics.hpp"

namespace orderlens {
namespace {

// Each size becomes its own level with the single exchange X, at prices 10.00, 10.01 and so on, so
// level totals equal the given sizes.
std::vector<AggregatedLevel> levels(std::vector<std::int64_t> sizes) {
    std::vector<AggregatedLevel> out;
    double price = 10.0;
    for (auto size : sizes) {
        out.push_back({{{"X", size}}, price, size});
        price += 0.01;
    }
    return out;
}

// The default best bid of 10.0 never moves, so tick counts stay unchanged unless a test passes its
// own best bid.
MetricsStep step(DepthMetrics& metrics, std::vector<std::int64_t> bids,
                 std::vector<std::int64_t> asks, std::optional<double> best_bid = 10.0) {
    return update_metrics(metrics, levels(std::move(bids)), levels(std::move(asks)), best_bid);
}

TEST(Metrics, PressureAndImbalanceFromTheSentLevels) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> bids, asks;
        double pressure;
        std::optional<double> imbalance;  // absent: nothing pushed
    };
    // Pressure is bid total over ask total when the ask total is positive, and 1.0 otherwise.
    // Imbalance is (bid - ask) / (bid + ask), pushed only when that sum is non-zero: bids 100
    // against ask -10 give 110 / 90, while -100 against 100 pushes nothing.
    const std::vector<Case> cases = {
        {"bids three times asks", {100, 200}, {100}, 3.0, 0.5},
        {"asks empty", {100}, {}, 1.0, 1.0},
        {"both sides empty", {}, {}, 1.0, std::nullopt},
        {"bids empty", {}, {50}, 0.0, -1.0},
        {"ask total negative", {100}, {-10}, 1.0, 110.0 / 90.0},
        {"totals cancel out", {-100}, {100}, -1.0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DepthMetrics metrics = metrics_state_new();
        const MetricsStep result = step(metrics, c.bids, c.asks);
        EXPECT_EQ(result.pressure, c.pressure);
        // With one pushed value every window sum equals it; with none, the sums stay at 0.
        const double expected = c.imbalance.value_or(0.0);
        EXPECT_DOUBLE_EQ(result.cum5, expected);
        EXPECT_DOUBLE_EQ(result.cum20, expected);
        EXPECT_DOUBLE_EQ(result.cum100, expected);
        EXPECT_EQ(metrics.imbalance_window_5.size(), c.imbalance ? 1u : 0u);
    }
}

TEST(Metrics, FirstEmissionHasNoZScoreAndNoTicks) {
    DepthMetrics metrics = metrics_state_new();
    // No earlier best bid exists to compare with, so no tick is counted, but 10.25 is stored for
    // the next call.
    const MetricsStep result = step(metrics, {300}, {100}, 10.25);
    EXPECT_FALSE(result.pressure_z);
    EXPECT_EQ(result.upticks, 0u);
    EXPECT_EQ(result.downticks, 0u);
    EXPECT_EQ(metrics.last_best_bid, 10.25);
}

TEST(Metrics, ZScoreAppearsAtTheFifthEmissionOverTheLastValues) {
    DepthMetrics metrics = metrics_state_new();
    const std::vector<std::int64_t> bid_sizes = {100, 200, 300, 400, 500};
    std::vector<double> seen;
    for (std::size_t i = 0; i < bid_sizes.size(); ++i) {
        const MetricsStep result = step(metrics, {bid_sizes[i]}, {100});
        seen.push_back(result.pressure);
        // The first four emissions have too few pressures for a z-score.
        if (i < 4) {
            EXPECT_FALSE(result.pressure_z) << "emission " << i + 1;
            continue;
        }
        // Pressures 1..5: mean 3, population variance 2.
        ASSERT_TRUE(result.pressure_z);
        EXPECT_DOUBLE_EQ(*result.pressure_z, (5.0 - 3.0) / std::sqrt(2.0));
    }
    // The history keeps the last 20 values only.
    for (int i = 0; i < 30; ++i) {
        step(metrics, {100}, {100});
    }
    EXPECT_EQ(metrics.pressure_history.size(), 20u);
}

TEST(Metrics, ConstantPressureGivesAZeroZScoreNotAnAbsentOne) {
    DepthMetrics metrics = metrics_state_new();
    MetricsStep result;
    for (int i = 0; i < 6; ++i) {
        // Six equal pressures give zero variance, and the expected z-score is then 0.0 rather than
        // absent.
        result = step(metrics, {200}, {100});
    }
    EXPECT_EQ(result.pressure_z, 0.0);
}

TEST(Metrics, BestBidMovesBeyondTheEpsilonCount) {
    DepthMetrics metrics = metrics_state_new();
    struct Move {
        std::optional<double> best_bid;
        std::uint32_t upticks, downticks;
    };
    // Moves count only beyond 0.00001. Going from 10.000004 to 10.000008 differs by 0.000004 and
    // counts nothing, while 10.000030 against the kept 10.000017 differs by 0.000013 and counts an
    // uptick. An absent best bid leaves the stored one unchanged.
    const std::vector<Move> moves = {
        {10.00, 0, 0},
        {10.01, 1, 0},
        {10.000004, 1, 1},
        {10.000008, 1, 1},  // within 0.00001: no entry, but the new value is kept
        {std::nullopt, 1, 1},
        {10.000017, 1, 1},  // measured against 10.000008, the last best bid
                            // that existed
        {10.000030, 2, 1},
    };
    for (std::size_t i = 0; i < moves.size(); ++i) {
        SCOPED_TRACE(i);
        const MetricsStep result = step(metrics, {100}, {100}, moves[i].best_bid);
        EXPECT_EQ(result.upticks, moves[i].upticks);
        EXPECT_EQ(result.downticks, moves[i].downticks);
        if (i == 4) {
            EXPECT_EQ(metrics.last_best_bid, 10.000008);
        }
    }
    EXPECT_EQ(metrics.last_best_bid, 10.000030);
}

TEST(Metrics, TickHistoryKeepsTheLastTwentyMoves) {
    DepthMetrics metrics = metrics_state_new();
    MetricsStep result;
    // 25 rising bids make 24 upward moves, but only the last 20 are counted; the drop to 9.0 then
    // pushes out one uptick.
    for (int i = 0; i < 25; ++i) {
        result = step(metrics, {100}, {100}, 10.0 + 0.01 * i);
    }
    EXPECT_EQ(result.upticks, 20u);
    EXPECT_EQ(result.downticks, 0u);
    result = step(metrics, {100}, {100}, 9.0);
    EXPECT_EQ(result.upticks, 19u);
    EXPECT_EQ(result.downticks, 1u);
}

TEST(Metrics, RollingWindowKeepsItsSizeAndARunningSum) {
    // With a limit of 5, rolling_window_push evicts the oldest value and subtracts it from the
    // running sum, so six pushes of 1.0 leave size 5 and sum 5.0.
    FixedQueue<double> window(kImbalanceWindow5 + 1);
    double sum = 0.0;
    for (int i = 0; i < 6; ++i) {
        rolling_window_push(window, sum, 1.0, kImbalanceWindow5);
    }
    EXPECT_EQ(sum, 5.0);
    EXPECT_EQ(window.size(), 5u);
}

TEST(Metrics, SumsKeepTheirValuesWhenNothingIsPushed) {
    DepthMetrics metrics = metrics_state_new();
    step(metrics, {300}, {100});
    // Both sides empty push nothing, so the sums keep the 0.5 from the first call.
    const MetricsStep result = step(metrics, {}, {});
    EXPECT_EQ(result.cum5, 0.5);
    EXPECT_EQ(result.cum20, 0.5);
    EXPECT_EQ(result.cum100, 0.5);
}

TEST(Metrics, WindowsDropTheirOldestValues) {
    DepthMetrics metrics = metrics_state_new();
    // 100 emissions of imbalance 0.5, then 5 of -1.0.
    for (int i = 0; i < 100; ++i) {
        step(metrics, {300}, {100});
    }
    MetricsStep result;
    for (int i = 0; i < 5; ++i) {
        result = step(metrics, {}, {100});
    }
    // Window 5 holds only the five -1.0 values. Window 20 holds 15 values of 0.5 and five of -1.0,
    // giving 2.5, and window 100 gives 95 * 0.5 - 5 = 42.5.
    EXPECT_DOUBLE_EQ(result.cum5, -5.0);
    EXPECT_DOUBLE_EQ(result.cum20, 15 * 0.5 - 5.0);
    EXPECT_DOUBLE_EQ(result.cum100, 95 * 0.5 - 5.0);
}

}  // namespace
}  // namespace orderlens
