/*
 * Checks the order book. apply_depth_row stores, replaces or removes entries keyed by position on
 * each side and counts every row. level_key turns a price into a rounded integer in units of
 * 0.0001. aggregate_levels_by_price groups entries with equal keys into levels, then sorts and
 * cuts them. book_levels combines both sides with best prices, spread and update count. Tests
 * build books with book_of from rows made by the bid and ask helpers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "app/native/src/order_book.hpp"

namespace orderlens {
namespace {

constexpr auto kInsert = DepthOperation::Insert;
constexpr auto kUpdate = DepthOperation::Update;
constexpr auto kDelete = DepthOperation::Delete;

// Row fields, in order: exchange, price, size, position, side, operation; the defaults make an
// ARCA insert.
DepthRow bid(std::int32_t position, double price, std::int64_t size, std::string exchange = "ARCA",
             DepthOperation op = kInsert) {
    return {std::move(exchange), price, size, position, BookSide::Bid, op};
}

DepthRow ask(std::int32_t position, double price, std::int64_t size, std::string exchange = "ARCA",
             DepthOperation op = kInsert) {
    return {std::move(exchange), price, size, position, BookSide::Ask, op};
}

// Rows are applied in order, so a later row at the same position acts on what the earlier ones
// left.
OrderBook book_of(const std::vector<DepthRow>& rows) {
    OrderBook book = order_book_new();
    for (const auto& row : rows) {
        apply_depth_row(book, row);
    }
    return book;
}

std::vector<double> prices(const std::vector<AggregatedLevel>& levels) {
    std::vector<double> out;
    for (const auto& level : levels) {
        out.push_back(level.price);
    }
    return out;
}

TEST(ApplyDepthRow, InsertAndUpdateStoreDeleteAndSizeZeroRemove) {
    struct Case {
        const char* name;
        std::vector<DepthRow> rows;
        std::vector<std::pair<std::int32_t, BookEntry>> bids;  // expected, by position
    };
    // Each case lists every expected bid and the count must match, so a removed position has to be
    // gone, not kept with size 0.
    const std::vector<Case> cases = {
        {"insert stores", {bid(0, 10.0, 100)}, {{0, {"ARCA", 10.0, 100}}}},
        {"update of an empty position adds",
         {bid(3, 10.0, 100, "NSDQ", kUpdate)},
         {{3, {"NSDQ", 10.0, 100}}}},
        {"insert at a used position replaces the whole entry",
         {bid(0, 10.0, 100, "ARCA"), bid(0, 9.5, 7, "", kInsert)},
         {{0, {"", 9.5, 7}}}},
        {"insert with size 0 removes", {bid(0, 10.0, 100), bid(0, 10.0, 0)}, {}},
        {"update with size 0 removes", {bid(0, 10.0, 100), bid(0, 10.0, 0, "ARCA", kUpdate)}, {}},
        {"delete removes whatever its price and size",
         {bid(0, 10.0, 100), bid(0, 1.0, 5, "X", kDelete)},
         {}},
        {"delete of an unset position changes nothing",
         {bid(0, 10.0, 100), bid(9, 1.0, 5, "", kDelete)},
         {{0, {"ARCA", 10.0, 100}}}},
        {"positions are independent keys",
         {bid(1, 10.0, 1), bid(2, 11.0, 2), bid(1, 0.0, 0, "", kDelete)},
         {{2, {"ARCA", 11.0, 2}}}},
        {"a negative size is stored", {bid(0, 10.0, -40)}, {{0, {"ARCA", 10.0, -40}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OrderBook book = book_of(c.rows);
        // Every row counts as an update, including deletes of unset positions and rows that remove
        // an entry.
        EXPECT_EQ(book.update_count, c.rows.size());
        EXPECT_TRUE(book.asks.empty());
        ASSERT_EQ(book.bids.size(), c.bids.size());
        for (const auto& [position, expected] : c.bids) {
            ASSERT_TRUE(book.bids.contains(position));
            const BookEntry& entry = book.bids.at(position);
            EXPECT_EQ(entry.exchange, expected.exchange);
            EXPECT_EQ(entry.price, expected.price);
            EXPECT_EQ(entry.size, expected.size);
        }
    }
}

TEST(ApplyDepthRow, SidesAreSeparate) {
    // The ask delete at position 0 leaves the bid at position 0, because each side keys its
    // positions separately.
    const OrderBook book = book_of({bid(0, 10.0, 1), ask(0, 10.5, 2), ask(0, 0.0, 0, "", kDelete)});
    EXPECT_EQ(book.bids.size(), 1u);
    EXPECT_TRUE(book.asks.empty());
    EXPECT_EQ(book.update_count, 3u);
}

TEST(LevelKey, RoundsHalvesAwayFromZeroAndSaturates) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // Keys are price times 10000, rounded half away from zero: 1.03125 gives 10312.5 and so 10313,
    // and -1.03125 gives -10313. NaN maps to 0, and results past the int64 range clamp to its
    // ends, including a price that scales to one past the maximum.
    const std::vector<std::pair<double, std::int64_t>> cases = {
        {10.00001, 100000}, {10.00004, 100000},
        {1.03125, 10313},  // x 10000 is exactly 10312.5
        {-1.03125, -10313}, {0.0, 0},
        {std::nan(""), 0},  {9223372036854775808.0 / 10000.0, kMax},
        {1e300, kMax},      {kInf, kMax},
        {-1e300, kMin},     {-kInf, kMin},
    };
    for (const auto& [price, key] : cases) {
        EXPECT_EQ(level_key(price), key) << "price " << price;
    }
}

TEST(LevelKey, AgreesWithTheCLibraryRoundAcrossPricesAndHalves) {
    // The fixed seed keeps failures reproducible. Prices stay within ±1e6, so p * 10000 fits in
    // int64 and the cast of std::round is defined. The second set truncates to four decimals and
    // adds 0.00005 to land near half-way points.
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> price(-1e6, 1e6);
    std::vector<double> prices = {0.00005, -0.00005, 0.49999999999999994 / 10000, 123.45675};
    for (int i = 0; i < 100000; ++i) {
        prices.push_back(price(random));
        prices.push_back(static_cast<double>(static_cast<std::int64_t>(price(random) * 1e4)) / 1e4 +
                         0.00005);
    }
    for (double p : prices) {
        ASSERT_EQ(level_key(p), static_cast<std::int64_t>(std::round(p * 10000.0))) << p;
    }
}

TEST(AggregateLevels, RowsAgreeingToFourDecimalsFormOneLevel) {
    // Both prices give key 100000, so the two rows share one level with total 350.
    const OrderBook book = book_of({bid(0, 10.00001, 100, "A"), bid(1, 10.00004, 250, "B")});
    const auto levels = aggregate_levels_by_price(book.bids, 10, true);
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].total_size, 350);
    // The level takes the price of whichever row the map visits first.
    EXPECT_EQ(levels[0].price, book.bids.begin()->second.price);
}

TEST(AggregateLevels, ExchangesLargestFirstAndEqualSizesInVisitingOrder) {
    const OrderBook book =
        book_of({bid(0, 10.0, 300, "A"), bid(1, 10.0, 500, "B"), bid(2, 10.0, 200, "C"),
                 bid(3, 10.0, 200, "D"), bid(4, 10.0, 200, "E")});
    // Exchanges are ordered by size, largest first. The three 200s follow in the order the bid map
    // is iterated, which the loop below reconstructs rather than assuming position order.
    const auto levels = aggregate_levels_by_price(book.bids, 10, true);
    ASSERT_EQ(levels.size(), 1u);
    const auto& pairs = levels[0].exchanges;
    ASSERT_EQ(pairs.size(), 5u);
    EXPECT_EQ(pairs[0], (ExchangeSize{"B", 500}));
    EXPECT_EQ(pairs[1], (ExchangeSize{"A", 300}));
    std::vector<std::string> visited;
    for (const auto& [position, entry] : book.bids) {
        if (entry.size == 200) {
            visited.push_back(entry.exchange);
        }
    }
    EXPECT_EQ((std::vector<std::string>{pairs[2].exchange, pairs[3].exchange, pairs[4].exchange}),
              visited);
}

TEST(AggregateLevels, SortsByPriceAndCutsToTheLimit) {
    // The rows are inserted out of price order, so the result shows sorting by price, not by
    // position.
    const OrderBook book = book_of(
        {ask(0, 10.02, 1), ask(1, 10.00, 1), ask(2, 10.04, 1), ask(3, 10.01, 1), ask(4, 10.03, 1)});
    // The flag chooses descending order, and the limit cuts after sorting. With limit 2, true
    // keeps the two highest prices and false the two lowest; limit 0 gives nothing.
    EXPECT_EQ(prices(aggregate_levels_by_price(book.asks, 10, false)),
              (std::vector<double>{10.00, 10.01, 10.02, 10.03, 10.04}));
    EXPECT_EQ(prices(aggregate_levels_by_price(book.asks, 10, true)),
              (std::vector<double>{10.04, 10.03, 10.02, 10.01, 10.00}));
    EXPECT_EQ(prices(aggregate_levels_by_price(book.asks, 2, false)),
              (std::vector<double>{10.00, 10.01}));
    EXPECT_EQ(prices(aggregate_levels_by_price(book.asks, 2, true)),
              (std::vector<double>{10.04, 10.03}));
    EXPECT_TRUE(aggregate_levels_by_price(book.asks, 0, true).empty());
}

TEST(AggregateLevels, TotalsWrapOnOverflowAndSaturatedPricesShareOneLevel) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    // 1e15 and 5e18 both scale past the int64 maximum and clamp to the same key, so they form one
    // level. Adding two maximum sizes wraps to -2, and sorting high first puts that level before
    // 10.0.
    const OrderBook book = book_of({bid(0, 1e15, kMax), bid(1, 5e18, kMax), bid(2, 10.0, 5)});
    const auto levels = aggregate_levels_by_price(book.bids, 10, true);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[0].exchanges.size(), 2u);
    EXPECT_EQ(levels[0].total_size, -2);
    EXPECT_EQ(levels[1].price, 10.0);
}

TEST(BookLevels, EmptyBookShowsNothing) {
    const BookLevels levels = book_levels(order_book_new(), 10);
    EXPECT_TRUE(levels.bids.empty());
    EXPECT_TRUE(levels.asks.empty());
    EXPECT_FALSE(levels.best_bid);
    EXPECT_FALSE(levels.best_ask);
    EXPECT_FALSE(levels.spread);
    EXPECT_EQ(levels.update_count, 0u);
}

TEST(BookLevels, AsksAtOrBelowTheBestBidAreFilteredButBestPricesComeFromRawRows) {
    const OrderBook book = book_of({bid(0, 10.00, 100), bid(1, 9.98, 100), ask(0, 9.99, 50),
                                    ask(1, 10.01, 60), ask(2, 10.00, 70)});
    // The best bid is 10.00, so the asks at 9.99 and 10.00 are dropped from the levels. best_ask
    // still reads 9.99 from the raw rows, so the spread 9.99 - 10.00 comes out negative.
    const BookLevels levels = book_levels(book, 10);
    EXPECT_EQ(prices(levels.bids), (std::vector<double>{10.00, 9.98}));
    EXPECT_EQ(prices(levels.asks), (std::vector<double>{10.01}));
    EXPECT_EQ(levels.best_bid, 10.00);
    EXPECT_EQ(levels.best_ask, 9.99);
    ASSERT_TRUE(levels.spread);
    // The check is near rather than equal because the difference of the two doubles is not exactly
    // -0.01.
    EXPECT_NEAR(*levels.spread, -0.01, 1e-12);
    EXPECT_EQ(levels.update_count, 5u);
}

TEST(BookLevels, NoFilterWithoutAPositiveBestBid) {
    // Without a positive best bid no ask is filtered, not even the one at 9.99.
    const std::vector<std::pair<const char*, std::vector<DepthRow>>> cases = {
        {"no bids", {ask(0, 9.99, 1), ask(1, 10.01, 1)}},
        {"best bid zero", {bid(0, 0.0, 5), ask(0, 9.99, 1), ask(1, 10.01, 1)}},
        {"best bid negative", {bid(0, -1.0, 5), ask(0, 9.99, 1), ask(1, 10.01, 1)}},
    };
    for (const auto& [name, rows] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(prices(book_levels(book_of(rows), 10).asks), (std::vector<double>{9.99, 10.01}));
    }
}

TEST(BookLevels, DepthZeroStillReportsBestPricesSpreadAndCount) {
    // Depth 0 empties both level lists, while best prices, spread and count are still computed.
    const BookLevels levels = book_levels(book_of({bid(0, 10.0, 1), ask(0, 10.5, 1)}), 0);
    EXPECT_TRUE(levels.bids.empty());
    EXPECT_TRUE(levels.asks.empty());
    EXPECT_EQ(levels.best_bid, 10.0);
    EXPECT_EQ(levels.best_ask, 10.5);
    EXPECT_EQ(levels.spread, 0.5);
    EXPECT_EQ(levels.update_count, 2u);
}

TEST(BookLevels, AskDepthCutKeepsTheLowestPricesAboveTheBestBid) {
    // The best bid of 100.05 drops the asks from 100.00 to 100.05, leaving 19, and the cut to 10
    // then keeps 100.06 to 100.15. Cutting before filtering would instead keep 100.00 to 100.09
    // and leave only four.
    std::vector<DepthRow> rows = {bid(0, 100.05, 10)};
    std::vector<double> expected;
    for (int i = 0; i < 25; ++i) {
        const double price = 100.0 + 0.01 * (24 - i);  // 100.00 ... 100.24, inserted high to low
        rows.push_back(ask(i, price, 1));
    }
    const BookLevels levels = book_levels(book_of(rows), 10);
    ASSERT_EQ(levels.asks.size(), 10u);
    EXPECT_NEAR(levels.asks.front().price, 100.06, 1e-9);
    EXPECT_NEAR(levels.asks.back().price, 100.15, 1e-9);
    for (std::size_t i = 1; i < levels.asks.size(); ++i) {
        EXPECT_LT(levels.asks[i - 1].price, levels.asks[i].price);
    }
}

}  // namespace
}  // namespace orderlens
