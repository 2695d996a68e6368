// The channels of one "quic" connection, with the backend's capacities, for the QUIC relay
// client's tests and benchmark.
#pragma once

#include <cstdint>
#include <string>

#include "feed/src/records.hpp"
#include "platform/runtime/channel.hpp"

namespace orderlens::testing {

// The channels of one "quic" connection, with the backend's capacities.
struct RelayChannels {
    FeedSenders senders;
    FeedReceivers receivers;
    runtime::Sender<std::int32_t> commands;
    runtime::Receiver<std::int32_t> command_receiver;
};

inline RelayChannels make_relay_channels() {
    auto [depth_tx, depth_rx] = runtime::make_channel<DepthRow>(1000);
    auto [trade_tx, trade_rx] = runtime::make_channel<TradeTick>(1000);
    auto [volume_tx, volume_rx] = runtime::make_channel<RtVolumeUpdate>(200);
    auto [company_tx, company_rx] = runtime::make_channel<CompanyInfoItem>(4);
    auto [status_tx, status_rx] = runtime::make_channel<std::string>(16);
    auto [luld_tx, luld_rx] = runtime::make_channel<LuldBand>(50);
    auto [commands_tx, commands_rx] = runtime::make_channel<std::int32_t>(16);
    return RelayChannels{
        FeedSenders{std::move(depth_tx), std::move(trade_tx), std::move(volume_tx),
                    std::move(company_tx), std::move(status_tx), std::move(luld_tx)},
        FeedReceivers{std::move(depth_rx), std::move(trade_rx), std::move(volume_rx),
                      std::move(company_rx), std::move(status_rx), std::move(luld_rx)},
        std::move(commands_tx), std::move(commands_rx)};
}

}  // namespace orderlens::testing
