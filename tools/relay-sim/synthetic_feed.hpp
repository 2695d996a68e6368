// A lively synthetic market for one symbol: a book of several exchanges per price level on
// each side, whose sizes change, whose exchanges come and go and whose prices move, with trades,
// running volume and VWAP, company information, depth-status texts and LULD bands. The same
// seed gives the same feed, apart from the trades' wall-clock times.
#pragma once

#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "feed/src/relay_message.hpp"

namespace orderlens::relay_sim {

struct SyntheticFeedConfig {
    std::string symbol = "VRL";
    std::uint64_t seed = 1;
    int levels = 10;               // price levels per side
    int exchanges_per_level = 3;   // rows per level, each from another exchange
    std::int64_t start_ticks = 0;  // best bid in cents; 0 picks one from the symbol
    bool depth_only = false;       // next() gives depth changes only
};

class SyntheticFeed {
  public:
    explicit SyntheticFeed(SyntheticFeedConfig config);

    // What a subscriber gets first: company information, a depth-status text and the book.
    std::vector<L2Payload> opening() const;

    // The current limit-up/limit-down band around the book.
    LuldPayload luld_band() const;

    // LULD bands are among the lively events only once enabled (the client subscribed).
    void enable_luld(bool enabled) { luld_enabled_ = enabled; }

    // The next event. A price move re-prices every row, and a trade is followed by the new
    // volume; such follow-ups come out of the next calls.
    L2Payload next();

    const std::string& symbol() const { return config_.symbol; }

  private:
    struct Row {
        std::string exchange;
        std::int64_t ticks = 0;  // price in cents
        std::int64_t size = 0;
    };

    double price(std::int64_t ticks) const { return static_cast<double>(ticks) / 100.0; }
    std::int64_t level_ticks(bool bid, int level) const;
    std::int64_t random_size();
    DepthPayload depth(bool bid, int position, std::int32_t operation) const;
    void size_change();
    void exchange_change();
    void price_move();
    void trade();
    L2Payload status_text();

    SyntheticFeedConfig config_;
    std::mt19937_64 random_;
    std::int64_t best_bid_ticks_;
    std::vector<Row> bids_;  // position = index; level = index / exchanges_per_level
    std::vector<Row> asks_;
    double total_volume_ = 0.0;
    double notional_ = 0.0;
    bool luld_enabled_ = false;
    std::deque<L2Payload> pending_;
};

}  // namespace orderlens::relay_sim
