// The texts of relay decode errors, in the forms of the usual serde and rmp-serde messages:
// descriptions of offending values and the error forms that name them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "feed/src/msgpack_reader.hpp"
#include "feed/src/relay_message.hpp"

namespace orderlens::decode_errors {

// How a value is named in "invalid type" and "invalid value" errors, e.g. "integer `-1`",
// "floating point `1.5`", "string \"bid\"", "unit value", "sequence".
std::string describe(const msgpack::Value& value);

// A float as Rust's Display writes it, always with a decimal point when finite.
std::string float_text(double value);

DecodeError read_fault(msgpack::ReadFault fault);
DecodeError wrong_marker(std::uint8_t marker);
DecodeError invalid_type(const msgpack::Value& value, std::string_view expected);
DecodeError invalid_value(const msgpack::Value& value, std::string_view expected);
DecodeError invalid_length(std::size_t length, std::string_view expected);
DecodeError missing_field(std::string_view field);
DecodeError duplicate_field(std::string_view field);
// `variants` is the list of accepted names, each already between backticks.
DecodeError unknown_variant(std::string_view received, std::string_view variants);

}  // namespace orderlens::decode_errors
