/*
 * Simulates one symbol's order book and turns random events into relay payloads. The constructor
 * lays out each side as levels of rows, one row per exchange, and derives every row's price from
 * best_bid_ticks_ and the row's level. The event methods change rows or the best bid and queue the
 * resulting payloads in pending_. next() rolls for a new event only when that queue is empty and
 * hands out queued payloads one at a time, so an event with several payloads comes out over
 * consecutive calls. All randomness comes from one seeded engine drawn in a fixed order, which is
 * why equal seeds give equal feeds.
 */
#include "tools/relay-sim/synthetic_feed.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <string_view>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace orderlens::relay_sim {
namespace {

constexpr std::array<std::string_view, 10> kExchanges = {"NSDQ", "ARCA", "BATS", "EDGX", "IEX",
                                                         "NYSE", "MEMX", "BYX",  "EDGA", "AMEX"};

constexpr std::array<std::string_view, 4> kStatusTexts = {
    "Depth feed active", "Market makers refreshed", "Depth feed delayed at one venue",
    "Depth feed recovered"};

// The gap between best bid and best ask, in cents. With two ticks, a one-tick move applied to the
// bids before the asks leaves the book uncrossed between the two halves of the update.
constexpr std::int64_t kSpreadTicks = 2;

// Flooring to whole seconds keeps fmt from printing a fraction, so the text is always HH:MM:SS.
std::string utc_time_of_day() {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return fmt::format("{:%H:%M:%S}", now);
}

}  // namespace

SyntheticFeed::SyntheticFeed(SyntheticFeedConfig config)
    : config_(std::move(config)), random_(config_.seed) {
    // Clamping keeps at least one row per side, and no more exchanges per level than there are
    // distinct venues to shuffle from.
    config_.levels = std::max(config_.levels, 1);
    config_.exchanges_per_level =
        std::clamp(config_.exchanges_per_level, 1, static_cast<int>(kExchanges.size()));
    // A price between 20 and 400 dollars that depends on the symbol only.
    best_bid_ticks_ =
        config_.start_ticks > 0
            ? config_.start_ticks
            : 2000 + static_cast<std::int64_t>(std::hash<std::string>{}(config_.symbol) % 38000);
    // The venue list is shuffled for each level and its first entries are taken, so each level
    // gets distinct exchanges. Bids are built before asks, which fixes the order of random draws.
    for (bool bid : {true, false}) {
        auto& side = bid ? bids_ : asks_;
        for (int level = 0; level < config_.levels; ++level) {
            std::array<std::string_view, kExchanges.size()> venues = kExchanges;
            std::shuffle(venues.begin(), venues.end(), random_);
            for (int e = 0; e < config_.exchanges_per_level; ++e) {
                side.push_back({std::string(venues[e]), level_ticks(bid, level), random_size()});
            }
        }
    }
}

std::int64_t SyntheticFeed::level_ticks(bool bid, int level) const {
    // With a best bid of 18742 cents, bid level 3 sits at 18739 and ask level 0 sits at 18744.
    return bid ? best_bid_ticks_ - level : best_bid_ticks_ + kSpreadTicks + level;
}

std::int64_t SyntheticFeed::random_size() {
    // Sizes are round lots from 100 to 3000 in steps of 100, never zero.
    return 100 * std::uniform_int_distribution<std::int64_t>(1, 30)(random_);
}

DepthPayload SyntheticFeed::depth(bool bid, int position, std::int32_t operation) const {
    const Row& row = (bid ? bids_ : asks_)[position];
    return DepthPayload{config_.symbol,   position, operation,   bid ? "bid" : "ask",
                        price(row.ticks), row.size, row.exchange};
}

std::vector<L2Payload> SyntheticFeed::opening() const {
    SnapshotPayload book{config_.symbol, {}, {}};
    for (bool bid : {true, false}) {
        const auto& side = bid ? bids_ : asks_;
        auto& entries = bid ? book.bids : book.asks;
        for (std::size_t position = 0; position < side.size(); ++position) {
            const Row& row = side[position];
            entries.push_back({static_cast<std::int32_t>(position), bid ? "bid" : "ask",
                               price(row.ticks), row.size, row.exchange});
        }
    }
    return {
        ContractInfoPayload{config_.symbol, config_.symbol + " Holdings Inc.", "Technology",
                            "Software"},
        DepthStatusPayload{config_.symbol, std::string(kStatusTexts[0])},
        std::move(book),
    };
}

LuldPayload SyntheticFeed::luld_band() const {
    const double reference = price(best_bid_ticks_);
    // Rounds to whole cents. A best bid of 187.42 gives 187.42 × 105 = 19679.1, which rounds to
    // 19679, so limit up is 196.79. In the same way 187.42 × 95 = 17804.9 gives a limit down of
    // 178.05.
    const auto band = [](double value) { return static_cast<double>(std::llround(value)) / 100.0; };
    return LuldPayload{config_.symbol, band(reference * 105.0), band(reference * 95.0),
                       std::nullopt};
}

void SyntheticFeed::size_change() {
    const bool bid = std::bernoulli_distribution(0.5)(random_);
    // Draws from the bid count for either side, which works because both sides are built with the
    // same number of rows.
    const int position =
        std::uniform_int_distribution<int>(0, static_cast<int>(bids_.size()) - 1)(random_);
    (bid ? bids_ : asks_)[position].size = random_size();
    pending_.push_back(depth(bid, position, 1));
}

// One exchange leaves a level and another takes its row.
void SyntheticFeed::exchange_change() {
    const bool bid = std::bernoulli_distribution(0.5)(random_);
    const int position =
        std::uniform_int_distribution<int>(0, static_cast<int>(bids_.size()) - 1)(random_);
    Row& row = (bid ? bids_ : asks_)[position];
    // The removal is queued before the row changes, so it names the leaving exchange. The insert
    // after it carries the new exchange and size at the same position.
    pending_.push_back(depth(bid, position, 2));
    row.exchange = std::string(
        kExchanges[std::uniform_int_distribution<std::size_t>(0, kExchanges.size() - 1)(random_)]);
    row.size = random_size();
    pending_.push_back(depth(bid, position, 0));
}

// The whole book moves one tick up or down.
void SyntheticFeed::price_move() {
    best_bid_ticks_ += std::bernoulli_distribution(0.5)(random_) ? 1 : -1;
    // Keeps the deepest bid level at 2 ticks or more. With 10 levels the best bid stops at 11, and
    // level 9 then sits at 2.
    best_bid_ticks_ = std::max<std::int64_t>(best_bid_ticks_, config_.levels + 1);
    for (bool bid : {true, false}) {
        auto& side = bid ? bids_ : asks_;
        for (std::size_t position = 0; position < side.size(); ++position) {
            // Rows are stored level by level, so integer division gives the level back; with 3
            // exchanges per level, position 7 is level 2.
            const int level = static_cast<int>(position) / config_.exchanges_per_level;
            side[position].ticks = level_ticks(bid, level);
            // Every row gets an update, so one move queues 2 × levels × exchanges_per_level
            // payloads, bids first.
            pending_.push_back(depth(bid, static_cast<int>(position), 1));
        }
    }
}

void SyntheticFeed::trade() {
    const bool at_bid = std::bernoulli_distribution(0.5)(random_);
    const Row& row = (at_bid ? bids_ : asks_)[0];
    const std::int64_t size = random_size();
    const double trade_price = price(row.ticks);
    total_volume_ += static_cast<double>(size);
    notional_ += trade_price * static_cast<double>(size);
    pending_.push_back(
        TradePayload{config_.symbol, utc_time_of_day(), trade_price, size, row.exchange});
    // VWAP is running notional divided by running volume. The volume is at least 100 after any
    // trade, so the division never sees zero.
    pending_.push_back(RtVolumePayload{config_.symbol, total_volume_, notional_ / total_volume_});
}

L2Payload SyntheticFeed::status_text() {
    const auto pick =
        std::uniform_int_distribution<std::size_t>(0, kStatusTexts.size() - 1)(random_);
    return DepthStatusPayload{config_.symbol, std::string(kStatusTexts[pick])};
}

L2Payload SyntheticFeed::next() {
    // This loops because a roll of 990 or more with LULD disabled queues nothing, and the feed
    // must roll again.
    while (pending_.empty()) {
        const int roll = std::uniform_int_distribution<int>(0, 999)(random_);
        // Out of 1000 rolls: 0–19 move the price, 20–99 swap an exchange, 100–699 change a size,
        // 700–979 trade, 980–989 send a status text and 990–999 send a LULD band. With depth_only
        // every roll takes this branch, and rolls of 700 or more become size changes.
        if (config_.depth_only || roll < 700) {
            if (roll < 20) {
                price_move();
            } else if (roll < 100) {
                exchange_change();
            } else {
                size_change();
            }
        } else if (roll < 980) {
            trade();
        } else if (roll < 990) {
            pending_.push_back(status_text());
        } else if (luld_enabled_) {
            pending_.push_back(luld_band());
        }
    }
    L2Payload event = std::move(pending_.front());
    pending_.pop_front();
    return event;
}

}  // namespace orderlens::relay_sim
