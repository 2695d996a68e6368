// The WebSocket relay client: subscribes to one symbol over ws:// or wss://, hands every
// decoded record to the connection's channels and reconnects 5 s after every loss.
#pragma once

#include <cstdint>
#include <string>

#include "feed/src/records.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/stop_signal.hpp"

namespace orderlens::ws_client {

// Ends on the stop signal or when a consumer of depth rows, trades or RT volume is gone.
runtime::Task<void> run_ws_relay_task(std::string url, std::string symbol,
                                      runtime::StopReceiver stop,
                                      runtime::Receiver<std::int32_t> commands, FeedSenders senders,
                                      bool luld_enabled);

}  // namespace orderlens::ws_client
