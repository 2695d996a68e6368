// Strict reading of a posted message: every member of the right kind, or nothing.
#include "platform/webview/bridge_message.hpp"

#include <vector>

#include <nlohmann/json.hpp>

namespace orderlens::webview {

std::expected<BridgeMessage, Error> parse_bridge_message(std::string_view text,
                                                         std::string_view token) {
    // With exceptions off, malformed JSON yields a discarded value. That value is not an object,
    // so it is rejected by the check below.
    const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object()) {
        return std::unexpected(Error("the message is not a JSON object"));
    }
    const auto token_member = message.find("token");
    // The token must match exactly. A message with any other token is refused before its other
    // members are read.
    if (token_member == message.end() || !token_member->is_string() ||
        token_member->get_ref<const std::string&>() != token) {
        return std::unexpected(Error("the message does not come from the shell's script"));
    }
    const auto page = message.find("page");
    const auto id = message.find("id");
    const auto command = message.find("cmd");
    // id must be a non-negative integer: nlohmann::json does not treat -1 or 1.5 as unsigned
    // numbers, so both fail.
    if (page == message.end() || !page->is_string() || id == message.end() ||
        !id->is_number_unsigned() || command == message.end() || !command->is_string()) {
        return std::unexpected(Error("the message lacks its page, id or command"));
    }
    BridgeMessage parsed{page->get<std::string>(), id->get<std::uint64_t>(),
                         command->get<std::string>(), std::string()};
    const auto args = message.find("args");
    const auto bytes = message.find("bytes");
    // A string "args" wins when both members are present. "bytes" must be an array whose elements
    // are all unsigned integers up to 255: [0, 255] passes, [256] or [1.5] fails, and [] gives
    // empty bytes.
    if (args != message.end() && args->is_string()) {
        parsed.arguments = args->get<std::string>();
    } else if (bytes != message.end() && bytes->is_array()) {
        std::vector<std::uint8_t> raw;
        raw.reserve(bytes->size());
        for (const nlohmann::json& byte : *bytes) {
            if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255) {
                return std::unexpected(Error("the message's bytes are not all bytes"));
            }
            raw.push_back(static_cast<std::uint8_t>(byte.get<std::uint64_t>()));
        }
        parsed.arguments = std::move(raw);
    } else {
        return std::unexpected(Error("the message carries neither arguments nor bytes"));
    }
    return parsed;
}

}  // namespace orderlens::webview
