// The synthetic market the simulator plays in its program form: for each subscription, a book
// of SMART depth rows from several exchanges that keeps changing, trades around the book's
// middle, and the running volume and VWAP as market-data ticks.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tools/gateway-sim/sim_protocol.hpp"

namespace orderlens::gateway_sim {

class MarketPlay {
  public:
    explicit MarketPlay(std::uint64_t seed = 7) : random_(seed) {}

    // The opening book for a new depth subscription of `rows` rows a side.
    std::vector<FieldList> opening_book(int version, std::int32_t request_id, int rows);
    // One change of the book.
    std::vector<FieldList> book_change(int version, std::int32_t request_id, int rows);

    // Moves the market by one trade; the messages below then describe it.
    void trade();
    FieldList tick_by_tick_trade(std::int32_t request_id) const;
    // The Volume size tick (in lots of 100) and the RT Volume string of the last trade.
    std::vector<FieldList> volume_ticks(std::int32_t request_id) const;

  private:
    FieldList row(int version, std::int32_t request_id, int position, int operation, int side);
    double level_price(int side, int position) const;

    std::mt19937_64 random_;
    double middle_ = 187.25;
    double last_price_ = 187.25;
    std::int64_t last_size_ = 100;
    std::int64_t total_volume_ = 0;
    double notional_ = 0.0;
    std::int64_t last_time_ms_ = 0;
};

}  // namespace orderlens::gateway_sim
