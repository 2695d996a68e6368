// The depth book of the current symbol, kept per side by row position as the feed addresses
// it, and its aggregation into price levels for one emission of the depth task.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "feed/src/records.hpp"

namespace orderlens {

struct BookEntry {
    std::string exchange;
    double price = 0.0;
    std::int64_t size = 0;  // never 0: a row of size 0 removes its position
};

using BookSideRows = std::unordered_map<std::int32_t, BookEntry>;

struct OrderBook {
    BookSideRows bids;
    BookSideRows asks;
    std::uint64_t update_count = 0;  // rows applied since the book was made
};

// One exchange's row inside a price level.
struct ExchangeSize {
    std::string exchange;
    std::int64_t size = 0;
    bool operator==(const ExchangeSize&) const = default;
};

// All rows of one side whose prices agree to four decimal places.
struct AggregatedLevel {
    std::vector<ExchangeSize> exchanges;  // largest size first; equal sizes in visiting order
    double price = 0.0;                   // the price of the first row visited
    std::int64_t total_size = 0;
};

// What one emission shows of the book.
struct BookLevels {
    std::vector<AggregatedLevel> bids;  // highest price first, at most depth levels
    std::vector<AggregatedLevel> asks;  // lowest price first, above a positive best bid
    std::optional<double> best_bid;
    std::optional<double> best_ask;
    std::optional<double> spread;
    std::uint64_t update_count = 0;
};

OrderBook order_book_new();

// round(price * 10000) with halves away from zero, saturated to the 64-bit range; NaN gives 0.
std::int64_t level_key(double price);

// Insert and Update store the row at its position (replacing whatever was there); Delete, or
// any row of size 0, removes the position. Every row counts in update_count.
void apply_depth_row(OrderBook& book, const DepthRow& row);

std::vector<AggregatedLevel> aggregate_levels_by_price(const BookSideRows& side,
                                                       std::uint64_t limit, bool descending);

std::optional<double> best_bid_price(const OrderBook& book);
std::optional<double> best_ask_price(const OrderBook& book);

// Bids cut to depth; asks strictly above a positive best bid, cut to depth; best prices over
// all raw rows, so a crossed book shows a spread of 0 or less.
BookLevels book_levels(const OrderBook& book, std::uint64_t depth);

}  // namespace orderlens
