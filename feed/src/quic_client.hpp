// The QUIC relay client: subscribes to one symbol over an authenticated QUIC link, takes relay
// messages from datagrams and unidirectional streams, and reconnects 3 s after every loss.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "feed/src/records.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/stop_signal.hpp"

namespace orderlens::quic_client {

// Ends only on the stop signal.
runtime::Task<void> run_quic_relay_task(std::string symbol, std::string quic_url,
                                        std::optional<std::string> api_key,
                                        runtime::StopReceiver stop, FeedSenders senders,
                                        runtime::Receiver<std::int32_t> commands,
                                        bool luld_enabled);

}  // namespace orderlens::quic_client
