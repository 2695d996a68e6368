/*
 * Tests SyntheticFeed through the payloads it emits. It checks the shape of the opening book,
 * replays depth events into a client-side Book to check that the book stays uncrossed and
 * complete, and checks the mix of event kinds, with each trade followed by its running volume. It
 * also checks that a seed reproduces the feed. The Book helper applies depth and snapshot payloads
 * the way a client would, keyed by side and position.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "tools/relay-sim/synthetic_feed.hpp"

namespace orderlens::relay_sim {
namespace {

// The book as a client keeps it: rows by side and position.
struct Book {
    // Keyed by (is bid, position), so a bid and an ask at the same position stay apart.
    std::map<std::pair<bool, int>, DepthPayload> rows;

    void apply(const DepthPayload& row) {
        const auto key = std::make_pair(row.side == "bid", row.position);
        // Operation 2 removes the row. Any other operation stores the payload, so inserts and
        // updates are handled alike.
        if (row.operation == 2) {
            rows.erase(key);
        } else {
            rows[key] = row;
        }
    }
    void apply(const SnapshotPayload& snapshot) {
        for (const auto* side : {&snapshot.bids, &snapshot.asks}) {
            for (const auto& e : *side) {
                // Snapshot entries are replayed as inserts, operation 0.
                apply(DepthPayload{snapshot.symbol, e.position, 0, e.side, e.price, e.size,
                                   e.exchange});
            }
        }
    }
    double best(bool bid) const {
        // Start values that any real price beats; an empty side returns them unchanged.
        double out = bid ? 0.0 : 1e18;
        for (const auto& [key, row] : rows) {
            if (key.first == bid) {
                out = bid ? std::max(out, row.price) : std::min(out, row.price);
            }
        }
        return out;
    }
};

TEST(SyntheticFeed, OpeningGivesCompanyStatusAndAFullBook) {
    SyntheticFeed feed({.symbol = "VRL", .levels = 10, .exchanges_per_level = 3});
    const auto opening = feed.opening();
    ASSERT_EQ(opening.size(), 3u);
    EXPECT_EQ(std::get<ContractInfoPayload>(opening[0]).symbol, "VRL");
    EXPECT_FALSE(std::get<DepthStatusPayload>(opening[1]).message.empty());
    const auto& book = std::get<SnapshotPayload>(opening[2]);
    // 10 levels × 3 exchanges gives 30 rows per side.
    ASSERT_EQ(book.bids.size(), 30u);
    ASSERT_EQ(book.asks.size(), 30u);
    for (int level = 0; level < 10; ++level) {
        std::set<std::string> exchanges;
        for (int e = 0; e < 3; ++e) {
            const auto& row = book.bids[level * 3 + e];
            EXPECT_EQ(row.position, level * 3 + e);
            EXPECT_EQ(row.side, "bid");
            EXPECT_DOUBLE_EQ(row.price, book.bids[level * 3].price);
            EXPECT_GT(row.size, 0);
            exchanges.insert(row.exchange);
        }
        // Three different exchanges per level follow from the constructor's per-level shuffle.
        EXPECT_EQ(exchanges.size(), 3u) << "level " << level << " has distinct exchanges";
    }
    // The book is ordered best first: bids fall and asks rise with position, and the best bid is
    // below the best ask.
    EXPECT_LT(book.bids.front().price, book.asks.front().price);
    EXPECT_GT(book.bids.front().price, book.bids.back().price);
    EXPECT_LT(book.asks.front().price, book.asks.back().price);
}

TEST(SyntheticFeed, BookStaysUncrossedAndCompleteWhileItMoves) {
    SyntheticFeed feed({.symbol = "VRL", .seed = 7});
    Book book;
    book.apply(std::get<SnapshotPayload>(feed.opening()[2]));
    const double first_bid = book.best(true);
    bool moved = false;
    for (int i = 0; i < 20000; ++i) {
        const auto event = feed.next();
        if (const auto* row = std::get_if<DepthPayload>(&event)) {
            EXPECT_EQ(row->symbol, "VRL");
            book.apply(*row);
            if (row->operation == 2) {
                continue;  // its insert follows at once
            }
            // Checked after every insert and update, including each step of a price move's
            // re-pricing.
            ASSERT_LT(book.best(true), book.best(false)) << "crossed after event " << i;
            moved = moved || book.best(true) != first_bid;
        }
    }
    EXPECT_TRUE(moved);
    // With the default 10 levels and 3 exchanges, each side has 30 rows, so 60 remain once every
    // removal has its insert.
    EXPECT_EQ(book.rows.size(), 60u);
}

TEST(SyntheticFeed, MixHasEveryKindAndTradesCarryTheRunningVolume) {
    SyntheticFeed feed({.symbol = "VRL", .seed = 3});
    std::set<std::size_t> kinds;
    std::set<std::int32_t> operations;
    double volume = 0.0;
    double low = 1e18;
    double high = 0.0;
    for (int i = 0; i < 20000; ++i) {
        const auto event = feed.next();
        kinds.insert(event.index());
        if (const auto* row = std::get_if<DepthPayload>(&event)) {
            operations.insert(row->operation);
        } else if (const auto* trade = std::get_if<TradePayload>(&event)) {
            EXPECT_EQ(trade->time.size(), 8u);  // HH:MM:SS
            volume += static_cast<double>(trade->size);
            low = std::min(low, trade->price);
            high = std::max(high, trade->price);
            const auto after = feed.next();  // the volume follows its trade at once
            kinds.insert(after.index());
            const auto& rt = std::get<RtVolumePayload>(after);
            EXPECT_DOUBLE_EQ(rt.total_volume, volume);
            // VWAP is a weighted mean of the trade prices, so it must lie between the lowest and
            // highest. The small margin absorbs floating-point rounding.
            EXPECT_GE(rt.vwap, low - 1e-9);
            EXPECT_LE(rt.vwap, high + 1e-9);
        }
    }
    // Indexes 0, 1, 2 and 5 are depth, trade, rt_volume and depth_status. Contract information and
    // snapshots come only from opening(), which this test never calls.
    EXPECT_EQ(kinds, (std::set<std::size_t>{0, 1, 2, 5})) << "no LULD before it is enabled";
    EXPECT_EQ(operations, (std::set<std::int32_t>{0, 1, 2}));

    feed.enable_luld(true);
    bool luld = false;
    // Stops at the first band. A LULD roll comes 1 time in 100, so 20000 events leave plenty of
    // room.
    for (int i = 0; i < 20000 && !luld; ++i) {
        const auto event = feed.next();
        if (const auto* band = std::get_if<LuldPayload>(&event)) {
            luld = true;
            EXPECT_GT(band->limit_up, band->limit_down);
        }
    }
    EXPECT_TRUE(luld);
}

TEST(SyntheticFeed, SameSeedSameFeedAndDepthOnlyOnRequest) {
    SyntheticFeed a({.symbol = "VRL", .seed = 11});
    SyntheticFeed b({.symbol = "VRL", .seed = 11});
    for (int i = 0; i < 5000; ++i) {
        auto x = a.next();
        auto y = b.next();
        // Trade times come from the wall clock, so they are cleared on both sides before
        // comparing.
        if (auto* t = std::get_if<TradePayload>(&x)) {
            t->time.clear();
            std::get<TradePayload>(y).time.clear();
        }
        ASSERT_EQ(x, y) << "event " << i;
    }
    // Uses the default seed; with depth_only every roll becomes a depth event.
    SyntheticFeed depth_only({.symbol = "VRL", .depth_only = true});
    for (int i = 0; i < 5000; ++i) {
        ASSERT_TRUE(std::holds_alternative<DepthPayload>(depth_only.next()));
    }
}

}  // namespace
}  // namespace orderlens::relay_sim
