#include "app/native/src/connection_channels.hpp"

#include <string>
#include <utility>

namespace orderlens {

RelayChannels make_relay_channels() {
    auto [depth_tx, depth_rx] = runtime::make_channel<DepthRow>(kDepthRowCapacity);
    auto [trades_tx, trades_rx] = runtime::make_channel<TradeTick>(kTradeCapacity);
    auto [volume_tx, volume_rx] = runtime::make_channel<RtVolumeUpdate>(kRtVolumeCapacity);
    auto [company_tx, company_rx] = runtime::make_channel<CompanyInfoItem>(kCompanyInfoCapacity);
    auto [status_tx, status_rx] = runtime::make_channel<std::string>(kRelayDepthStatusCapacity);
    auto [luld_tx, luld_rx] = runtime::make_channel<LuldBand>(kRelayLuldCapacity);
    auto [commands_tx, commands_rx] = runtime::make_channel<std::int32_t>(kRelayCommandCapacity);
    return RelayChannels{
        .senders = {std::move(depth_tx), std::move(trades_tx), std::move(volume_tx),
                    std::move(company_tx), std::move(status_tx), std::move(luld_tx)},
        .receivers = {std::move(depth_rx), std::move(trades_rx), std::move(volume_rx),
                      std::move(company_rx), std::move(status_rx), std::move(luld_rx)},
        .commands_tx = std::move(commands_tx),
        .commands_rx = std::move(commands_rx),
    };
}

}  // namespace orderlens
