/*
 * Turns one emission's aggregated levels into order-flow statistics while advancing the rolling
 * state in DepthMetrics. update_metrics sums each side's sizes, derives pressure and imbalance
 * from the sums, feeds the pressure to a capped history for its z-score and the imbalance to three
 * running sums, then records the best bid's move and counts the recorded moves.
 */
#include "app/native/src/metrics.hpp"

#include <cmath>

namespace orderlens {
namespace {

// Sums with 64-bit wrap-around, as the sizes of a level do.
std::int64_t wrapping(std::uint64_t value) {
    // Since C++20 this conversion is modular, so a total above the int64 range comes out negative.
    return static_cast<std::int64_t>(value);
}

std::int64_t total_size(const std::vector<AggregatedLevel>& levels) {
    std::uint64_t sum = 0;
    for (const auto& level : levels) {
        // Unsigned addition makes overflow wrap rather than be undefined.
        sum += static_cast<std::uint64_t>(level.total_size);
    }
    return wrapping(sum);
}

std::optional<double> pressure_z_score(const FixedQueue<double>& history, double pressure) {
    const std::size_t n = history.size();
    if (n < kZScoreMinSamples) {
        return std::nullopt;
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        sum += history[i];
    }
    const double mean = sum / static_cast<double>(n);
    double squares = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double deviation = history[i] - mean;
        squares += deviation * deviation;
    }
    // Population spread over a history that already holds the current pressure; e.g. history
    // 1,1,1,1,3 gives mean 1.4, deviation 0.8 and z-score 2.0.
    const double std_dev = std::sqrt(squares / static_cast<double>(n));
    return std_dev > kStdFloor ? (pressure - mean) / std_dev : 0.0;
}

void record_best_bid_move(DepthMetrics& metrics, double best_bid) {
    if (metrics.last_best_bid) {
        const double last = *metrics.last_best_bid;
        std::int8_t move = 0;
        // Moves within the epsilon record nothing, yet last_best_bid still advances below, so each
        // step compares with the previous emission rather than with the last recorded move.
        if (best_bid > last + kBestBidEpsilon) {
            move = 1;
        } else if (best_bid < last - kBestBidEpsilon) {
            move = -1;
        }
        if (move != 0) {
            metrics.tick_history.push_back(move);
            if (metrics.tick_history.size() > kTickHistory) {
                metrics.tick_history.pop_front();
            }
        }
    }
    metrics.last_best_bid = best_bid;
}

}  // namespace

DepthMetrics metrics_state_new() {
    return DepthMetrics{};
}

void rolling_window_push(FixedQueue<double>& window, double& sum, double value, std::size_t size) {
    window.push_back(value);
    sum = value + sum;
    if (window.size() > size) {
        sum -= window.pop_front();
    }
}

MetricsStep update_metrics(DepthMetrics& metrics, const std::vector<AggregatedLevel>& bids,
                           const std::vector<AggregatedLevel>& asks,
                           std::optional<double> best_bid) {
    const std::int64_t b = total_size(bids);
    const std::int64_t a = total_size(asks);

    MetricsStep step;
    // No ask size gives 1.0; e.g. 300 bid against 200 ask gives 1.5.
    step.pressure = a > 0 ? static_cast<double>(b) / static_cast<double>(a) : 1.0;
    metrics.pressure_history.push_back(step.pressure);
    if (metrics.pressure_history.size() > kPressureHistory) {
        metrics.pressure_history.pop_front();
    }
    step.pressure_z = pressure_z_score(metrics.pressure_history, step.pressure);

    const auto ub = static_cast<std::uint64_t>(b);
    const auto ua = static_cast<std::uint64_t>(a);
    const std::int64_t both = wrapping(ub + ua);
    // E.g. 300 bid and 100 ask give an imbalance of 0.5; an empty book pushes nothing, so the sums
    // keep their last values.
    if (both > 0) {
        const double imbalance = static_cast<double>(wrapping(ub - ua)) / static_cast<double>(both);
        rolling_window_push(metrics.imbalance_window_5, metrics.cum5, imbalance, kImbalanceWindow5);
        rolling_window_push(metrics.imbalance_window_20, metrics.cum20, imbalance,
                            kImbalanceWindow20);
        rolling_window_push(metrics.imbalance_window_100, metrics.cum100, imbalance,
                            kImbalanceWindow100);
    }

    // Without a best bid the previous one is kept for the next comparison.
    if (best_bid) {
        record_best_bid_move(metrics, *best_bid);
    }

    for (std::size_t i = 0; i < metrics.tick_history.size(); ++i) {
        step.upticks += metrics.tick_history[i] > 0 ? 1 : 0;
        step.downticks += metrics.tick_history[i] < 0 ? 1 : 0;
    }
    step.cum5 = metrics.cum5;
    step.cum20 = metrics.cum20;
    step.cum100 = metrics.cum100;
    return step;
}

}  // namespace orderlens
