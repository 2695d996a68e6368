// Brotli (RFC 7932) for the page files: compressed when the program is built, expanded each
// time the shell serves one.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/error.hpp"

namespace orderlens::webview {

std::vector<std::uint8_t> compress_page_file(std::string_view content);

// Fails on data that is not one complete brotli stream.
std::expected<std::string, Error> expand_page_file(std::span<const std::uint8_t> compressed);

}  // namespace orderlens::webview
