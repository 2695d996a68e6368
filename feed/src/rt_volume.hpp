// Reading the broker's RT Volume text "price;size;time;total volume;VWAP;single trade" into the
// VWAP and one trade.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "feed/src/records.hpp"

namespace orderlens::ibkr {

struct RtVolumeReading {
    double vwap = 0.0;
    TradeTick trade;  // exchange always empty; time the local "%H:%M:%S", or empty
    bool operator==(const RtVolumeReading&) const = default;
};

// Nothing when the text is rejected: fewer than five fields, or an unreadable price, size or
// VWAP, or a time no calendar date can show. An unreadable time only leaves the time empty.
std::optional<RtVolumeReading> parse_rt_volume(std::string_view text);

}  // namespace orderlens::ibkr
