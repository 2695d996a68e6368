// UTF-8 checks for the texts of relay messages: validation, and the lossy form used to show
// bytes that are not UTF-8 in an error text.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace orderlens::utf8 {

// Texts that are all ASCII, the usual case, are checked here without a call.
bool is_valid_beyond_ascii(std::span<const std::uint8_t> bytes);

inline bool is_valid(std::span<const std::uint8_t> bytes) {
    std::uint8_t high_bits = 0;
    for (const std::uint8_t byte : bytes) {
        high_bits |= byte;
    }
    return high_bits < 0x80 || is_valid_beyond_ascii(bytes);
}

// The text with every ill-formed sequence replaced by U+FFFD, one per maximal invalid part.
std::string lossy(std::span<const std::uint8_t> bytes);

}  // namespace orderlens::utf8
