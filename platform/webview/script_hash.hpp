// Script hashes for a content security policy, and the inline scripts of an HTML page that
// need one.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/error.hpp"

namespace orderlens::webview {

// Every CR LF becomes LF; a lone CR stays.
std::string with_lf_line_ends(std::string_view text);

// "'sha256-" + the padded base64 of the SHA-256 digest of the bytes + "'".
std::string script_hash(std::string_view script);

// The text of every script element without a src attribute, exactly the characters between
// its opening and its closing tag, in document order. Scripts inside comments do not count.
// Fails on a script element that is not closed.
std::expected<std::vector<std::string_view>, Error> inline_scripts(std::string_view html);

}  // namespace orderlens::webview
