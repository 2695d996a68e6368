/*
 * Generates the synthetic market as ready-to-send field lists. trade moves a middle price by at
 * most one tick and accumulates the last size, total volume and notional; the other methods turn
 * that state into depth rows, a tick-by-tick trade or volume ticks. All randomness comes from one
 * seeded generator, so the same seed and call order reproduce the same messages.
 */
#include "tools/gateway-sim/market_play.hpp"

#include <chrono>
#include <cmath>

#include <fmt/format.h>

namespace orderlens::gateway_sim {

namespace {

constexpr const char* kExchanges[] = {"NSDQ", "ARCA", "BATS", "IEX", "EDGX", "NYSE"};
constexpr double kTick = 0.01;

}  // namespace

// Side 1 starts one tick below middle and falls a tick per position, any other side starts one
// tick above and rises; e.g. middle 187.25 at position 2 gives 187.22 for side 1 and 187.28 for
// side 0, rounded to cents to drop floating-point drift.
double MarketPlay::level_price(int side, int position) const {
    const double best = side == 1 ? middle_ - kTick : middle_ + kTick;
    const double step = (side == 1 ? -kTick : kTick) * position;
    return std::round((best + step) * 100.0) / 100.0;
}

FieldList MarketPlay::row(int version, std::int32_t request_id, int position, int operation,
                          int side) {
    // Sizes are whole lots of 100, from 100 to 4000.
    std::uniform_int_distribution<int> lots(1, 40);
    std::uniform_int_distribution<std::size_t> exchange(0, std::size(kExchanges) - 1);
    return market_depth_l2(version, request_id, position, kExchanges[exchange(random_)], operation,
                           side, level_price(side, position), std::to_string(lots(random_) * 100),
                           true);
}

// Emits side 0 first, then side 1, with operation 0 for each position, 2 × rows messages in all
// and none when rows is 0.
std::vector<FieldList> MarketPlay::opening_book(int version, std::int32_t request_id, int rows) {
    std::vector<FieldList> out;
    for (int side = 0; side <= 1; ++side) {
        for (int position = 0; position < rows; ++position) {
            out.push_back(row(version, request_id, position, 0, side));
        }
    }
    return out;
}

std::vector<FieldList> MarketPlay::book_change(int version, std::int32_t request_id, int rows) {
    // max keeps the range valid when rows is 0 or negative; every change then lands on position 0.
    std::uniform_int_distribution<int> position(0, std::max(rows, 1) - 1);
    std::uniform_int_distribution<int> side(0, 1);
    std::vector<FieldList> out;
    for (int i = 0; i < 3; ++i) {
        out.push_back(row(version, request_id, position(random_), 1, side(random_)));
    }
    return out;
}

void MarketPlay::trade() {
    std::uniform_int_distribution<int> move(-1, 1);
    std::uniform_int_distribution<int> lots(1, 5);
    // The middle moves down a tick, stays or moves up a tick, rounded to cents and floored at 1.0.
    middle_ = std::max(1.0, std::round((middle_ + move(random_) * kTick) * 100.0) / 100.0);
    last_price_ = middle_;
    last_size_ = lots(random_) * 100;
    total_volume_ += last_size_;
    notional_ += last_price_ * static_cast<double>(last_size_);
    last_time_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
}

FieldList MarketPlay::tick_by_tick_trade(std::int32_t request_id) const {
    return {"99",
            std::to_string(request_id),
            "2",
            std::to_string(last_time_ms_ / 1000),
            number_text(last_price_),
            std::to_string(last_size_),
            "0",
            kExchanges[static_cast<std::size_t>(last_size_ / 100) % std::size(kExchanges)],
            ""};
}

std::vector<FieldList> MarketPlay::volume_ticks(std::int32_t request_id) const {
    // VWAP is 0 before any trade; e.g. 100 at 187.25 and 200 at 187.26 give notional 56177 over
    // 300 shares, about 187.256667, and a volume tick of 3.
    const double vwap = total_volume_ > 0 ? notional_ / static_cast<double>(total_volume_) : 0.0;
    const std::string rt_volume = fmt::format("{};{};{};{};{:.6f};true", number_text(last_price_),
                                              last_size_, last_time_ms_, total_volume_, vwap);
    return {{"2", "6", std::to_string(request_id), "8", std::to_string(total_volume_ / 100)},
            {"46", "6", std::to_string(request_id), "48", rt_volume}};
}

}  // namespace orderlens::gateway_sim
