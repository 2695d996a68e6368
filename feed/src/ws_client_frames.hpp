// The text frames the WebSocket relay client writes, compact JSON with the keys in ascending
// order, and the sorting of the texts the relay sends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orderlens::ws_client {

std::string subscribe_frame(std::string_view symbol);
std::string luld_subscribe_frame(std::string_view symbol);
std::string pong_frame();
std::string set_depth_frame(std::int32_t depth, std::string_view symbol);

enum class RelayText {
    Ping,     // {"type":"Ping"}: answered with the pong frame
    Status,   // {"type":"Status"}: logged
    Unknown,  // any other JSON
    NotJson,  // ignored without a word
};

RelayText classify_relay_text(std::string_view text);

}  // namespace orderlens::ws_client
