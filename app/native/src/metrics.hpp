// The order-flow statistics computed from the book at each emission: bid/ask pressure and its
// z-score, rolling sums of the book imbalance and the recent moves of the best bid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/native/src/fixed_queue.hpp"
#include "app/native/src/order_book.hpp"

namespace orderlens {

inline constexpr std::size_t kPressureHistory = 20;
inline constexpr std::size_t kZScoreMinSamples = 5;
inline constexpr double kStdFloor = 1e-9;
inline constexpr std::size_t kImbalanceWindow5 = 5;
inline constexpr std::size_t kImbalanceWindow20 = 20;
inline constexpr std::size_t kImbalanceWindow100 = 100;
inline constexpr double kBestBidEpsilon = 0.00001;
inline constexpr std::size_t kTickHistory = 20;

// The rolling state. Each queue has room for its window plus one value, since a step appends
// before it drops; the sums are running sums, never recomputed from the windows.
struct DepthMetrics {
    std::optional<double> last_best_bid;
    FixedQueue<double> pressure_history{kPressureHistory + 1};
    FixedQueue<double> imbalance_window_5{kImbalanceWindow5 + 1};
    FixedQueue<double> imbalance_window_20{kImbalanceWindow20 + 1};
    FixedQueue<double> imbalance_window_100{kImbalanceWindow100 + 1};
    FixedQueue<std::int8_t> tick_history{kTickHistory + 1};
    double cum5 = 0.0;
    double cum20 = 0.0;
    double cum100 = 0.0;
};

// The results of one step.
struct MetricsStep {
    double pressure = 0.0;
    std::optional<double> pressure_z;
    double cum5 = 0.0;
    double cum20 = 0.0;
    double cum100 = 0.0;
    std::uint32_t upticks = 0;
    std::uint32_t downticks = 0;
};

DepthMetrics metrics_state_new();

// Appends the value, adds it to the sum and, once the window holds more than `size` values,
// drops the oldest and subtracts it.
void rolling_window_push(FixedQueue<double>& window, double& sum, double value, std::size_t size);

// Advances the metrics by one emission, with the levels exactly as that emission sends them.
MetricsStep update_metrics(DepthMetrics& metrics, const std::vector<AggregatedLevel>& bids,
                           const std::vector<AggregatedLevel>& asks,
                           std::optional<double> best_bid);

}  // namespace orderlens
