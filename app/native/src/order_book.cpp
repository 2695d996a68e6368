#include "app/native/src/order_book.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orderlens {
namespace {

std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// One row of a side with its level key, in the order the side was visited.
struct KeyedRow {
    std::int64_t key;
    const BookEntry* entry;
};

AggregatedLevel make_level(std::vector<KeyedRow>::const_iterator first,
                           std::vector<KeyedRow>::const_iterator last) {
    AggregatedLevel level;
    level.price = first->entry->price;
    level.exchanges.reserve(static_cast<std::size_t>(last - first));
    for (auto row = first; row != last; ++row) {
        level.total_size = wrapping_add(level.total_size, row->entry->size);
        level.exchanges.push_back({row->entry->exchange, row->entry->size});
    }
    std::stable_sort(level.exchanges.begin(), level.exchanges.end(),
                     [](const ExchangeSize& a, const ExchangeSize& b) { return a.size > b.size; });
    return level;
}

}  // namespace

OrderBook order_book_new() {
    return OrderBook{};
}

std::int64_t level_key(double price) {
    const double scaled = std::round(price * 10000.0);
    if (std::isnan(scaled)) {
        return 0;
    }
    // 2^63 is exact as a double; every double below it converts without overflow.
    constexpr double kTwoPow63 = 9223372036854775808.0;
    if (scaled >= kTwoPow63) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (scaled <= -kTwoPow63) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(scaled);
}

void apply_depth_row(OrderBook& book, const DepthRow& row) {
    BookSideRows& side = row.side == BookSide::Bid ? book.bids : book.asks;
    if (row.operation != DepthOperation::Delete && row.size != 0) {
        BookEntry& entry = side[row.position];
        entry.exchange = row.exchange;
        entry.price = row.price;
        entry.size = row.size;
    } else {
        side.erase(row.position);
    }
    ++book.update_count;
}

std::vector<AggregatedLevel> aggregate_levels_by_price(const BookSideRows& side,
                                                       std::uint64_t limit, bool descending) {
    std::vector<KeyedRow> rows;
    rows.reserve(side.size());
    for (const auto& [position, entry] : side) {
        rows.push_back({level_key(entry.price), &entry});
    }
    // A stable sort by key keeps the visiting order inside each level, so a level's first row
    // is the first one visited. Distinct keys order exactly as their prices do, because the key
    // grows with the price; only a NaN price (key 0) has no defined place.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const KeyedRow& a, const KeyedRow& b) { return a.key < b.key; });

    std::vector<std::vector<KeyedRow>::const_iterator> starts;
    for (auto row = rows.cbegin(); row != rows.cend(); ++row) {
        if (row == rows.cbegin() || row->key != std::prev(row)->key) {
            starts.push_back(row);
        }
    }
    starts.push_back(rows.cend());

    const std::size_t count = starts.size() - 1;
    const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(count, limit));
    std::vector<AggregatedLevel> levels;
    levels.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        const std::size_t group = descending ? count - 1 - i : i;
        levels.push_back(make_level(starts[group], starts[group + 1]));
    }
    return levels;
}

std::optional<double> best_bid_price(const OrderBook& book) {
    std::optional<double> best;
    for (const auto& [position, entry] : book.bids) {
        best = best && *best > entry.price ? *best : entry.price;
    }
    return best;
}

std::optional<double> best_ask_price(const OrderBook& book) {
    std::optional<double> best;
    for (const auto& [position, entry] : book.asks) {
        best = !best || entry.price < *best ? entry.price : *best;
    }
    return best;
}

BookLevels book_levels(const OrderBook& book, std::uint64_t depth) {
    BookLevels out;
    out.bids = aggregate_levels_by_price(book.bids, depth, true);
    const double filter_price = best_bid_price(book).value_or(0.0);
    out.asks =
        aggregate_levels_by_price(book.asks, std::numeric_limits<std::uint64_t>::max(), false);
    if (filter_price > 0.0 && !out.asks.empty()) {
        std::erase_if(out.asks,
                      [&](const AggregatedLevel& level) { return !(level.price > filter_price); });
    }
    if (out.asks.size() > depth) {
        out.asks.erase(out.asks.begin() + static_cast<std::ptrdiff_t>(depth), out.asks.end());
    }
    out.best_bid = best_bid_price(book);
    out.best_ask = best_ask_price(book);
    if (out.best_bid && out.best_ask) {
        out.spread = *out.best_ask - *out.best_bid;
    }
    out.update_count = book.update_count;
    return out;
}

}  // namespace orderlens
