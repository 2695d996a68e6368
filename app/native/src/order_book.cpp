#include "app/native/src/order_book.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orderlens {
namespace {

std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// One row of a side with its level key and its place in the visiting order.
struct KeyedRow {
    std::int64_t key;
    std::size_t visit;
    const BookEntry* entry;
};

using RowIterator = std::vector<KeyedRow>::const_iterator;

// A side's rows sorted by level key, and where each level starts (with the end last). Ties go
// by visiting order, so inside a level the rows keep the map's order and a level's first row
// is the first one visited. Distinct keys order exactly as their prices do, because the key
// grows with the price; only a NaN price (key 0) has no defined place.
struct GroupedRows {
    std::vector<KeyedRow> rows;
    std::vector<RowIterator> starts;

    std::size_t levels() const { return starts.size() - 1; }
    double price(std::size_t level) const { return starts[level]->entry->price; }
};

GroupedRows group_by_level(const BookSideRows& side) {
    GroupedRows grouped;
    grouped.rows.reserve(side.size());
    for (const auto& [position, entry] : side) {
        grouped.rows.push_back({level_key(entry.price), grouped.rows.size(), &entry});
    }
    grouped.starts.reserve(grouped.rows.size() + 1);
    std::sort(grouped.rows.begin(), grouped.rows.end(), [](const KeyedRow& a, const KeyedRow& b) {
        return a.key < b.key || (a.key == b.key && a.visit < b.visit);
    });
    for (auto row = grouped.rows.cbegin(); row != grouped.rows.cend(); ++row) {
        if (row == grouped.rows.cbegin() || row->key != std::prev(row)->key) {
            grouped.starts.push_back(row);
        }
    }
    grouped.starts.push_back(grouped.rows.cend());
    return grouped;
}

// Largest size first; a stable insertion sort, since a level rarely holds more than a few
// rows and this avoids the temporary buffer of std::stable_sort.
void sort_by_size_descending(std::vector<ExchangeSize>& pairs) {
    for (std::size_t i = 1; i < pairs.size(); ++i) {
        ExchangeSize pair = std::move(pairs[i]);
        std::size_t j = i;
        for (; j > 0 && pairs[j - 1].size < pair.size; --j) {
            pairs[j] = std::move(pairs[j - 1]);
        }
        pairs[j] = std::move(pair);
    }
}

AggregatedLevel make_level(const GroupedRows& grouped, std::size_t level) {
    const RowIterator first = grouped.starts[level];
    const RowIterator last = grouped.starts[level + 1];
    AggregatedLevel out;
    out.price = first->entry->price;
    out.exchanges.reserve(static_cast<std::size_t>(last - first));
    for (auto row = first; row != last; ++row) {
        out.total_size = wrapping_add(out.total_size, row->entry->size);
        out.exchanges.emplace_back(row->entry->exchange, row->entry->size);
    }
    sort_by_size_descending(out.exchanges);
    return out;
}

}  // namespace

OrderBook order_book_new() {
    return OrderBook{};
}

std::int64_t level_key(double price) {
    const double scaled = price * 10000.0;
    // Below 2^52 in magnitude: truncate, then round halves away from zero by the exact
    // remainder; this is C's round() without the library call the depth task makes per row.
    constexpr double kTwoPow52 = 4503599627370496.0;
    if (std::fabs(scaled) < kTwoPow52) {
        const auto truncated = static_cast<std::int64_t>(scaled);
        const double remainder = scaled - static_cast<double>(truncated);
        return truncated + (remainder >= 0.5 ? 1 : 0) - (remainder <= -0.5 ? 1 : 0);
    }
    if (std::isnan(scaled)) {
        return 0;
    }
    // Whole already. 2^63 is exact as a double; every double below it converts safely.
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
    const GroupedRows grouped = group_by_level(side);
    const std::size_t count = grouped.levels();
    const auto kept = static_cast<std::size_t>(std::min<std::uint64_t>(count, limit));
    std::vector<AggregatedLevel> levels;
    levels.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        levels.push_back(make_level(grouped, descending ? count - 1 - i : i));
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
    out.best_bid = best_bid_price(book);
    out.best_ask = best_ask_price(book);

    // The asks in ascending order, without those at or below a positive best bid (nor a NaN
    // price), cut to depth. Levels that the filter or the cut drops are never built.
    const double filter_price = out.best_bid.value_or(0.0);
    const GroupedRows asks = group_by_level(book.asks);
    for (std::size_t level = 0; level < asks.levels() && out.asks.size() < depth; ++level) {
        if (filter_price > 0.0 && !(asks.price(level) > filter_price)) {
            continue;
        }
        out.asks.push_back(make_level(asks, level));
    }

    if (out.best_bid && out.best_ask) {
        out.spread = *out.best_ask - *out.best_bid;
    }
    out.update_count = book.update_count;
    return out;
}

}  // namespace orderlens
