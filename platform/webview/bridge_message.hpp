// One invocation as the injected script posts it: JSON text with the token, the document's id,
// the call number, the command name and the argument object (as JSON text) or raw bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/runtime/error.hpp"
#include "platform/webview/shell.hpp"

namespace orderlens::webview {

struct BridgeMessage {
    std::string page;
    std::uint64_t id = 0;
    std::string command;
    InvokeArguments arguments;
};

// Fails for anything but a well-formed message that carries this token.
std::expected<BridgeMessage, Error> parse_bridge_message(std::string_view text,
                                                         std::string_view token);

}  // namespace orderlens::webview
