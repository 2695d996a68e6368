// Turns the payload of one decoded relay message into feed records and hands them to the
// connection's channels, waiting while a channel is full.
#pragma once

#include "feed/src/records.hpp"
#include "feed/src/relay_message.hpp"
#include "platform/runtime/scheduler.hpp"

namespace orderlens {

// Returns stop: true when the consumer of depth rows, trades or RT volume is gone.
runtime::Task<bool> dispatch_envelope(L2Payload payload, const FeedSenders& senders);

}  // namespace orderlens
