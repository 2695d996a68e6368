/*
 * Builds one relay connection's channels: the feed's record channels at the relay capacities, and
 * a command channel holding 16 depth values, moved together into one RelayChannels.
 */
#include "app/native/src/connection_channels.hpp"

#include <utility>

namespace orderlens {

RelayChannels make_relay_channels() {
    auto feed = make_feed_channels(kRelayFeedCapacities);
    auto [commands_tx, commands_rx] = runtime::make_channel<std::int32_t>(kRelayCommandCapacity);
    return RelayChannels{
        .senders = std::move(feed.senders),
        .receivers = std::move(feed.receivers),
        .commands_tx = std::move(commands_tx),
        .commands_rx = std::move(commands_rx),
    };
}

}  // namespace orderlens
