/*
 * Converts broker replies to feed records by fixed rules: side 1 is the bid, sizes go through
 * saturating_size, and trade times are cut down to a UTC time of day.
 */
#include "feed/src/ibkr_conversions.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace orderlens::ibkr {

namespace {

BookSide side_of(std::int32_t side) {
    return side == 1 ? BookSide::Bid : BookSide::Ask;
}

}  // namespace

std::int64_t saturating_size(double size) {
    // 2^63 is one past the int64 maximum, so a double equal to it already saturates; inside the
    // range, 12.9 gives 12 and -3.7 gives -3.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (std::isnan(size)) {
        return 0;
    }
    if (size >= kTwoTo63) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (size <= -kTwoTo63) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(size);  // truncates toward zero
}

DepthRow to_depth_row(const tws::MarketDepthRow& row) {
    // Plain depth rows carry no market maker, so the exchange field is left empty.
    return DepthRow{"",           row.price,         saturating_size(row.size),
                    row.position, side_of(row.side), depth_operation_from_code(row.operation)};
}

DepthRow to_depth_row(const tws::MarketMakerDepthRow& row) {
    return DepthRow{row.market_maker, row.price,         saturating_size(row.size),
                    row.position,     side_of(row.side), depth_operation_from_code(row.operation)};
}

std::string utc_time_of_day(std::int64_t unix_seconds) {
    constexpr std::int64_t kDay = 86400;
    // Adding a day before the second modulo keeps times before 1970 in range: -1 gives 86399,
    // "23:59:59", while 3725 gives "01:02:05".
    const std::int64_t second_of_day = ((unix_seconds % kDay) + kDay) % kDay;
    return fmt::format("{:02}:{:02}:{:02}", second_of_day / 3600, second_of_day / 60 % 60,
                       second_of_day % 60);
}

TradeTick to_trade_tick(const tws::TickByTickTrade& trade) {
    return TradeTick{utc_time_of_day(trade.time), trade.exchange, trade.price,
                     saturating_size(trade.size)};
}

}  // namespace orderlens::ibkr
