// UTF-8 checks for the texts of relay messages: validation, and the lossy form used to show
// bytes that are not UTF-8 in an error text.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace orderlens::utf8 {

bool is_valid(std::span<const std::uint8_t> bytes);

// The text with every ill-formed sequence replaced by U+FFFD, one per maximal invalid part.
std::string lossy(std::span<const std::uint8_t> bytes);

}  // namespace orderlens::utf8
