// The argument object of one command invocation, decoded key by key in the order the command
// needs its inputs. Each failure is the rejection text the page receives.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/webview/shell.hpp"

namespace orderlens {

class CommandArguments {
  public:
    // Text that is not a JSON object counts as an object without keys.
    CommandArguments(std::string_view command, const webview::InvokeArguments& arguments);

    // Only a JSON string.
    std::expected<std::string, std::string> text(std::string_view key) const;
    // Only true or false.
    std::expected<bool, std::string> boolean(std::string_view key) const;
    // Only a number written without fraction and exponent, from 0 to 2^64 - 1; a negative
    // integer is an invalid value, every other kind an invalid type.
    std::expected<std::uint64_t, std::string> unsigned_integer(std::string_view key) const;

  private:
    // The value under the key, or the rejection for a missing key or a bytes payload.
    std::expected<const nlohmann::json*, std::string> find(std::string_view key) const;
    std::string invalid(std::string_view key, std::string_view problem, const nlohmann::json& value,
                        std::string_view expected) const;

    std::string command_;
    bool bytes_payload_ = false;
    nlohmann::json object_;
};

// What arrived, as a rejection names it: "boolean `true`", "integer `-1`",
// "floating point `10.0`", "string \"12\"", "unit value", "sequence" or "map".
std::string describe_json_value(const nlohmann::json& value);

}  // namespace orderlens
