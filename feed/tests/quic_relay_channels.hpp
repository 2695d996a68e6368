// The channels of one "quic" connection, with the backend's capacities, for the QUIC relay
// client's tests and benchmark.
#pragma once

#include <cstdint>

#include "feed/src/feed_channels.hpp"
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
    auto feed = make_feed_channels(kRelayFeedCapacities);
    auto [commands_tx, commands_rx] = runtime::make_channel<std::int32_t>(16);
    return RelayChannels{std::move(feed.senders), std::move(feed.receivers), std::move(commands_tx),
                         std::move(commands_rx)};
}

}  // namespace orderlens::testing
