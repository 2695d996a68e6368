// The six bounded record channels between a feed and the backend, made together so that every
// route, test and benchmark gets the same set.
#pragma once

#include <cstddef>

#include "feed/src/records.hpp"

namespace orderlens {

struct FeedCapacities {
    std::size_t depth;
    std::size_t trades;
    std::size_t rt_volume;
    std::size_t company_info;
    std::size_t depth_status;
    std::size_t luld;
};

// The capacities of a relay connection's channels.
inline constexpr FeedCapacities kRelayFeedCapacities{.depth = 1000,
                                                     .trades = 1000,
                                                     .rt_volume = 200,
                                                     .company_info = 4,
                                                     .depth_status = 16,
                                                     .luld = 50};

struct FeedChannels {
    FeedSenders senders;
    FeedReceivers receivers;
};

FeedChannels make_feed_channels(const FeedCapacities& capacities);

}  // namespace orderlens
