/*
 * Creates the six bounded channels of a feed, each sized by its own entry in the given capacities,
 * and splits them into one record of senders and one of receivers. Both records are filled
 * positionally in the same order: depth, trades, RT volume, company info, depth status, LULD. That
 * order has to match the field order of FeedSenders and FeedReceivers.
 */
#include "feed/src/feed_channels.hpp"

#include <string>
#include <utility>

namespace orderlens {

FeedChannels make_feed_channels(const FeedCapacities& capacities) {
    auto [depth_tx, depth_rx] = runtime::make_channel<DepthRow>(capacities.depth);
    auto [trades_tx, trades_rx] = runtime::make_channel<TradeTick>(capacities.trades);
    auto [volume_tx, volume_rx] = runtime::make_channel<RtVolumeUpdate>(capacities.rt_volume);
    auto [company_tx, company_rx] = runtime::make_channel<CompanyInfoItem>(capacities.company_info);
    auto [status_tx, status_rx] = runtime::make_channel<std::string>(capacities.depth_status);
    auto [luld_tx, luld_rx] = runtime::make_channel<LuldBand>(capacities.luld);
    return FeedChannels{
        .senders = {std::move(depth_tx), std::move(trades_tx), std::move(volume_tx),
                    std::move(company_tx), std::move(status_tx), std::move(luld_tx)},
        .receivers = {std::move(depth_rx), std::move(trades_rx), std::move(volume_rx),
                      std::move(company_rx), std::move(status_rx), std::move(luld_rx)},
    };
}

}  // namespace orderlens
