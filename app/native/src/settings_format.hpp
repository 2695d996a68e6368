// The settings record and its file form: pretty-printed JSON with the seven keys in a fixed
// order, read leniently as to layout and strictly as to values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orderlens {

// An absent field is distinct from an empty text; nothing here checks or normalises values.
// Every field starts absent, so a record can be written naming only the fields it holds.
struct SavedSettings {
    std::optional<std::string> remote = {};
    std::optional<std::string> api_key = {};
    std::optional<std::string> protocol = {};
    std::optional<std::string> quic_url = {};
    std::optional<std::uint64_t> depth = {};
    std::optional<std::string> tunnel_quic_url = {};
    std::optional<std::string> tunnel_ibkr_host = {};

    bool operator==(const SavedSettings&) const = default;
};

// The file's content: "{", one line per key (two spaces, key, ": ", value, null for an absent
// field), "}" with no line break after it.
std::string serialise_settings(const SavedSettings& settings);

// The record in the text, or none when the text is invalid as a whole: not UTF-8, a byte-order
// mark, a NUL byte anywhere, a syntax error, a value of the wrong type, a known key twice,
// trailing text, or a top level other than an object or an array of exactly seven values in key
// order. Every byte of the text counts. Unknown keys are skipped with their values.
std::optional<SavedSettings> parse_settings(std::string_view text);

}  // namespace orderlens
