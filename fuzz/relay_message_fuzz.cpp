// Feeds arbitrary bytes to the relay message decoder. Any input must give an envelope or an
// error text, never a crash, an over-read or a large allocation. Beyond that:
// - the single pass and the rule-by-rule decoding agree on every message that decodes;
// - bytes after a complete message do not change what it decodes to.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "feed/src/relay_message.hpp"
#include "feed/src/relay_message_stepwise.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto decoded = orderlens::decode_relay_message(bytes);
    const auto stepwise = orderlens::decode_relay_message_stepwise(bytes);
    if (decoded.has_value() != stepwise.has_value()) {
        __builtin_trap();
    }
    if (!decoded) {
        if (decoded.error().text.empty() || decoded.error() != stepwise.error()) {
            __builtin_trap();
        }
        return 0;
    }
    // A NaN field makes an envelope unequal even to itself; such results are not compared.
    if (*decoded != *decoded) {
        return 0;
    }
    if (*stepwise != *decoded) {
        __builtin_trap();
    }
    std::vector<std::uint8_t> extended(data, data + size);
    extended.push_back(0xc1);  // never valid as a marker
    if (orderlens::decode_relay_message(extended) != decoded) {
        __builtin_trap();
    }
    return 0;
}
