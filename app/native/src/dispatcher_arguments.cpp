/*
 * Parses one invocation's payload once, at construction, and then reads typed values from it key
 * by key. Every reader goes through find for presence and through invalid for a wrong type or
 * value. Each failure is therefore a finished rejection string that names the command and the key.
 * A bytes payload makes every lookup fail. Text that does not parse, or parses to something other
 * than an object, leaves object_ null. describe_json_value renders the received value inside those
 * messages.
 */
#include "app/native/src/dispatcher_arguments.hpp"

#include <variant>

#include <fmt/format.h>

#include "feed/src/decode_errors.hpp"

namespace orderlens {
namespace {

using Json = nlohmann::json;

}  // namespace

// nlohmann marks a non-negative integer as number_unsigned and a negative one as number_integer;
// both print as "integer". The default branch covers null and any kind not listed.
std::string describe_json_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`",
                               decode_errors::float_text(value.get<double>()));
        case Json::value_t::string:
            return "string " + decode_errors::quoted(value.get_ref<const std::string&>());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "unit value";
    }
}

CommandArguments::CommandArguments(std::string_view command,
                                   const webview::InvokeArguments& arguments)
    : command_(command) {
    if (const auto* text = std::get_if<std::string>(&arguments)) {
        // With no callback and exceptions turned off, malformed text yields a discarded value.
        // is_object rejects that value, so object_ stays null.
        Json parsed = Json::parse(*text, nullptr, false);
        if (parsed.is_object()) {
            object_ = std::move(parsed);
        }
    } else {
        // Any alternative other than a string counts as a bytes payload.
        bytes_payload_ = true;
    }
}

std::expected<const Json*, std::string> CommandArguments::find(std::string_view key) const {
    if (bytes_payload_) {
        return std::unexpected(
            fmt::format("command {} expected a value for key {} but the IPC call used a bytes "
                        "payload",
                        command_, key));
    }
    // The is_object guard lets a null object_ report every key as missing through the same end()
    // comparison.
    const auto found = object_.is_object() ? object_.find(key) : object_.end();
    if (found == object_.end()) {
        return std::unexpected(fmt::format("command {} missing required key {}", command_, key));
    }
    // Points into object_, so the pointer is valid only as long as this CommandArguments lives.
    return &*found;
}

std::string CommandArguments::invalid(std::string_view key, std::string_view problem,
                                      const Json& value, std::string_view expected) const {
    // Example: key depth, command set_depth and value -1 give "invalid args `depth` for command
    // `set_depth`: invalid value: integer `-1`, expected size_t".
    return fmt::format("invalid args `{}` for command `{}`: invalid {}: {}, expected {}", key,
                       command_, problem, describe_json_value(value), expected);
}

std::expected<std::string, std::string> CommandArguments::text(std::string_view key) const {
    auto value = find(key);
    if (!value) {
        return std::unexpected(value.error());
    }
    // A number, null or container under the key is a type error, e.g. "symbol": 12 gives "invalid
    // type: integer `12`, expected a string".
    if (!(*value)->is_string()) {
        return std::unexpected(invalid(key, "type", **value, "a string"));
    }
    // Copies the string and leaves object_ untouched, so the same key can be read again.
    return (*value)->get<std::string>();
}

std::expected<bool, std::string> CommandArguments::boolean(std::string_view key) const {
    auto value = find(key);
    if (!value) {
        return std::unexpected(value.error());
    }
    if (!(*value)->is_boolean()) {
        return std::unexpected(invalid(key, "type", **value, "a boolean"));
    }
    return (*value)->get<bool>();
}

std::expected<std::uint64_t, std::string> CommandArguments::unsigned_integer(
    std::string_view key) const {
    constexpr std::string_view kExpected = "size_t";
    auto value = find(key);
    if (!value) {
        return std::unexpected(value.error());
    }
    const Json& number = **value;
    // The JSON kinds follow the number as written: 10 is unsigned, -1 an integer, 10.0 and
    // 1e1 floating point, also where their value is whole.
    if (number.is_number_unsigned()) {
        // nlohmann stores a written integer above 2^64 - 1 as floating point, so such a value ends
        // in the type error below.
        return number.get<std::uint64_t>();
    }
    if (number.is_number_integer()) {
        if (number.get<std::int64_t>() == 0) {
            return 0;  // "-0"
        }
        // Any negative integer, e.g. -1, is rejected as an invalid value rather than an invalid
        // type.
        return std::unexpected(invalid(key, "value", number, kExpected));
    }
    // Floating point, strings, booleans, null and containers land here, e.g. 10.0 gives "invalid
    // type: floating point `10.0`, expected size_t".
    return std::unexpected(invalid(key, "type", number, kExpected));
}

}  // namespace orderlens
