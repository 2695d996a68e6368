// Turning what the broker delivers into the feed records: sizes, depth rows and trade times.
#pragma once

#include <cstdint>
#include <string>

#include "feed/src/records.hpp"
#include "platform/tws/replies.hpp"

namespace orderlens::ibkr {

// The fraction is cut off toward zero; beyond the 64-bit range the nearest end; NaN gives 0.
std::int64_t saturating_size(double size);

// Broker side 1 is the bid, every other value the ask; operation 0 inserts, 2 deletes and
// every other value updates.
DepthRow to_depth_row(const tws::MarketDepthRow& row);
DepthRow to_depth_row(const tws::MarketMakerDepthRow& row);

// The UTC time of day of a Unix time, "HH:MM:SS".
std::string utc_time_of_day(std::int64_t unix_seconds);

TradeTick to_trade_tick(const tws::TickByTickTrade& trade);

}  // namespace orderlens::ibkr
