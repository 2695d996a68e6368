// The QUIC relay client: subscribes to one symbol over an authenticated QUIC link, takes relay
// messages from datagrams and unidirectional streams, and reconnects 3 s after every loss.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "feed/src/records.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/error.hpp"
#include "platform/runtime/stop_signal.hpp"

namespace orderlens::quic_client {

// A relay message on a stream is at most this long, after its 4-byte length.
inline constexpr std::uint32_t kMaxStreamPayload = 1'000'000;

// Ends only on the stop signal.
runtime::Task<void> run_quic_relay_task(std::string symbol, std::string quic_url,
                                        std::optional<std::string> api_key,
                                        runtime::StopReceiver stop, FeedSenders senders,
                                        runtime::Receiver<std::int32_t> commands,
                                        bool luld_enabled);

// One connection attempt, from the link set-up to its end: without error when stopped or when
// a consumer of depth rows, trades or RT volume is gone, otherwise with the error that ended it.
runtime::Task<std::expected<void, Error>> run_quic_session(
    const std::string& symbol, const std::string& quic_url,
    const std::optional<std::string>& api_key, runtime::StopReceiver& stop,
    const FeedSenders& senders, runtime::Receiver<std::int32_t>& commands, bool luld_enabled);

}  // namespace orderlens::quic_client
