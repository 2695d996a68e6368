// The rule-by-rule relay message decoding on its own: every check in the stated order, so that
// a faulty message is reported by its first fault. decode_relay_message falls back to it when
// its single pass gives up; tests and the fuzzer compare the two.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "feed/src/relay_message.hpp"

namespace orderlens {

std::expected<L2Envelope, DecodeError> decode_relay_message_stepwise(
    std::span<const std::uint8_t> bytes);

}  // namespace orderlens
