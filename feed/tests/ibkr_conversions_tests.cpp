/*
 * Checks the pure conversions from gateway records to feed records: sizes truncated toward zero
 * and clamped to the int64 range, numeric side and operation codes, both kinds of depth row,
 * seconds since the epoch as a UTC time of day, and trade ticks. Each test is a table of inputs
 * with exact expected outputs, printing the input when a case fails.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "feed/src/ibkr_conversions.hpp"

namespace orderlens::ibkr {
namespace {

// The clamp targets for sizes outside the int64 range, infinities included.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Sizes truncate toward zero (250.9 to 250, -3.7 to -3), NaN becomes 0, and anything at or beyond
// the int64 bounds clamps.
TEST(IbkrConversions, SizesSaturateAndNanIsZero) {
    struct Case {
        double size;
        std::int64_t expected;
    };
    const Case cases[] = {
        {250.9, 250},
        {-3.7, -3},
        {12.9, 12},
        {std::nan(""), 0},
        {1e300, kMax},
        {-1e300, kMin},
        {1e19, kMax},
        {-1e19, kMin},
        {9223372036854775808.0, kMax},
        {-9223372036854775808.0, kMin},
        {std::numeric_limits<double>::infinity(), kMax},
        {-std::numeric_limits<double>::infinity(), kMin},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(saturating_size(c.size), c.expected) << c.size;
    }
}

// Numeric side 1 is Bid and any other value, -1 and 2 included, is Ask; operation 0 is Insert, 2
// is Delete and any other code is Update.
TEST(IbkrConversions, SideAndOperation) {
    struct Case {
        std::int32_t side;
        std::int32_t operation;
        BookSide expected_side;
        DepthOperation expected_operation;
    };
    const Case cases[] = {
        {1, 0, BookSide::Bid, DepthOperation::Insert},
        {0, 1, BookSide::Ask, DepthOperation::Update},
        {2, 2, BookSide::Ask, DepthOperation::Delete},
        {-1, 3, BookSide::Ask, DepthOperation::Update},
        {1, -1, BookSide::Bid, DepthOperation::Update},
    };
    for (const auto& c : cases) {
        // Field order is position, operation, side, price and size, as BothKindsOfDepthRow shows.
        const DepthRow row = to_depth_row(tws::MarketDepthRow{7, c.operation, c.side, 1.0, 1.0});
        EXPECT_EQ(row.side, c.expected_side) << c.side;
        EXPECT_EQ(row.operation, c.expected_operation) << c.operation;
    }
}

TEST(IbkrConversions, BothKindsOfDepthRow) {
    // A plain depth row has no exchange and keeps a negative position; its size 300.7 truncates to
    // 300.
    EXPECT_EQ(to_depth_row(tws::MarketDepthRow{-4, 0, 1, 9.5, 300.7}),
              (DepthRow{"", 9.5, 300, -4, BookSide::Bid, DepthOperation::Insert}));
    // A market-maker row carries its exchange, with operation 2 giving Delete and side 0 giving
    // Ask.
    EXPECT_EQ(to_depth_row(tws::MarketMakerDepthRow{3, "ARCA", 2, 0, 9.51, 100.0, true}),
              (DepthRow{"ARCA", 9.51, 100, 3, BookSide::Ask, DepthOperation::Delete}));
    EXPECT_EQ(to_depth_row(tws::MarketMakerDepthRow{3, "", 1, 0, 9.51, 100.0, false}).exchange, "");
}

// Only the seconds within the day count: 1700000000 leaves 80000 s, 22:13:20; 32703 is 9 h 5 min 3
// s; -1 is the last second of the day before; and a whole number of days gives midnight.
TEST(IbkrConversions, TradeTimesAreUtcTimesOfDay) {
    struct Case {
        std::int64_t unix_time;
        const char* expected;
    };
    const Case cases[] = {{0, "00:00:00"},
                          {-1, "23:59:59"},
                          {1700000000, "22:13:20"},
                          {32703, "09:05:03"},
                          {-86400 * 365LL * 3000, "00:00:00"}};
    for (const auto& c : cases) {
        EXPECT_EQ(utc_time_of_day(c.unix_time), c.expected) << c.unix_time;
    }
}

TEST(IbkrConversions, TradeTick) {
    const tws::TickByTickTrade trade{2, 1700000000, 187.25, 12.9, false, false, "", ""};
    // The size 12.9 truncates to 12 and the empty exchange text stays empty.
    EXPECT_EQ(to_trade_tick(trade), (TradeTick{"22:13:20", "", 187.25, 12}));
}

}  // namespace
}  // namespace orderlens::ibkr
