// UTF-8 checks for outside text: validation, where the first fault lies, and the lossy form
// used to show bytes that are not UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orderlens::utf8 {

// A text's bytes, as the checks below take them.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Texts that are all ASCII, the usual case, are checked here without a call.
bool is_valid_beyond_ascii(std::span<const std::uint8_t> bytes);

inline bool is_valid(std::span<const std::uint8_t> bytes) {
    std::uint8_t high_bits = 0;
    for (const std::uint8_t byte : bytes) {
        high_bits |= byte;
    }
    return high_bits < 0x80 || is_valid_beyond_ascii(bytes);
}

// The first ill-formed sequence: where it starts, how many of its bytes are a valid prefix
// (at least 1), and whether it is cut off by the end of the text rather than by a wrong byte.
struct IllFormed {
    std::size_t index;
    std::size_t valid_prefix;
    bool truncated;
};
std::optional<IllFormed> first_ill_formed(std::span<const std::uint8_t> bytes);

// The text with every ill-formed sequence replaced by U+FFFD, one per maximal invalid part.
std::string lossy(std::span<const std::uint8_t> bytes);

}  // namespace orderlens::utf8
