// The records that carry market data from the feeds to the backend, one bounded channel per
// kind, and the set of sending ends a relay client holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/runtime/channel.hpp"

namespace orderlens {

enum class BookSide : std::uint8_t { Bid = 0, Ask = 1 };

enum class DepthOperation : std::uint8_t { Insert = 0, Update = 1, Delete = 2 };

// A feed's operation code: 0 inserts, 2 deletes, and every other value counts as an update.
inline DepthOperation depth_operation_from_code(std::int32_t code) {
    switch (code) {
        case 0:
            return DepthOperation::Insert;
        case 2:
            return DepthOperation::Delete;
        default:
            return DepthOperation::Update;
    }
}

// One change of one depth-book row; `position` is the row's key within its side.
struct DepthRow {
    std::string exchange;
    double price = 0.0;
    std::int64_t size = 0;
    std::int32_t position = 0;
    BookSide side = BookSide::Bid;
    DepthOperation operation = DepthOperation::Insert;
    bool operator==(const DepthRow&) const = default;
};

struct TradeTick {
    std::string time;
    std::string exchange;
    double price = 0.0;
    std::int64_t size = 0;
    bool operator==(const TradeTick&) const = default;
};

// 0 in a field means the update does not give it.
struct RtVolumeUpdate {
    double total_volume = 0.0;
    double vwap = 0.0;
    bool operator==(const RtVolumeUpdate&) const = default;
};

struct CompanyInfo {
    std::string long_name;
    std::string industry;
    std::string category;
    bool operator==(const CompanyInfo&) const = default;
};

struct LuldBand {
    double limit_up = 0.0;
    double limit_down = 0.0;
    bool operator==(const LuldBand&) const = default;
};

// The company-information channel carries an absent value when the broker found nothing.
using CompanyInfoItem = std::optional<CompanyInfo>;

// The sending ends of the six per-connection channels, in their fixed order.
struct FeedSenders {
    runtime::Sender<DepthRow> depth;
    runtime::Sender<TradeTick> trades;
    runtime::Sender<RtVolumeUpdate> rt_volume;
    runtime::Sender<CompanyInfoItem> company_info;
    runtime::Sender<std::string> depth_status;
    runtime::Sender<LuldBand> luld;
};

// The matching receiving ends, in the same order.
struct FeedReceivers {
    runtime::Receiver<DepthRow> depth;
    runtime::Receiver<TradeTick> trades;
    runtime::Receiver<RtVolumeUpdate> rt_volume;
    runtime::Receiver<CompanyInfoItem> company_info;
    runtime::Receiver<std::string> depth_status;
    runtime::Receiver<LuldBand> luld;
};

}  // namespace orderlens
