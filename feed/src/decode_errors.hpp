// The errors of relay message decoding, in the forms of the usual serde and rmp-serde messages,
// and the slot where a failed decoding step leaves its error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "feed/src/msgpack_reader.hpp"
#include "feed/src/relay_message.hpp"

namespace orderlens::decode_errors {

// How a value is named in "invalid type" and "invalid value" errors, e.g. "integer `-1`",
// "floating point `1.5`", "string \"bid\"", "unit value", "sequence".
std::string describe(const msgpack::Value& value);

// The text between double quotes, with the escapes of Rust's debug form.
std::string quoted(std::string_view text);

// A float as Rust's Display writes it, always with a decimal point when finite.
std::string float_text(double value);

// Each call stores its error and returns false, so that a failing step can end with
// `return failure.missing_field("seq");`. The texts are built out of line, off the hot paths.
class Failure {
  public:
    bool read_fault(msgpack::ReadFault fault);
    bool wrong_marker(std::uint8_t marker);
    bool invalid_type(const msgpack::Value& value, std::string_view expected);
    bool invalid_value(const msgpack::Value& value, std::string_view expected);
    bool invalid_length(std::size_t length, std::string_view expected);
    bool missing_field(std::string_view field);
    bool duplicate_field(std::string_view field);
    // `variants` is the list of accepted names, each already between backticks; the received
    // bytes are shown with U+FFFD where they are not UTF-8.
    bool unknown_variant(std::span<const std::uint8_t> received, std::string_view variants);

    DecodeError take() { return std::move(error_); }

  private:
    bool store(std::string text);

    DecodeError error_;
};

}  // namespace orderlens::decode_errors
