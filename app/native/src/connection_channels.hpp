// The bounded channels of one connection, new for every start. A full channel makes its
// producer wait; nothing is dropped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "feed/src/feed_channels.hpp"
#include "platform/runtime/channel.hpp"

namespace orderlens {

inline constexpr std::size_t kRelayCommandCapacity = 16;
// Nothing produces depth status or LULD bands in the tunnel route.
inline constexpr std::size_t kTunnelDepthStatusCapacity = 1;
inline constexpr std::size_t kTunnelLuldCapacity = 1;

// The six record channels of a relay route and its command channel (depth values), whose one
// sender nobody uses: it is released once the start is complete.
struct RelayChannels {
    FeedSenders senders;
    FeedReceivers receivers;
    runtime::Sender<std::int32_t> commands_tx;
    runtime::Receiver<std::int32_t> commands_rx;
};

RelayChannels make_relay_channels();

}  // namespace orderlens
