#include "feed/src/ws_client_frames.hpp"

#include <nlohmann/json.hpp>

namespace orderlens::ws_client {
namespace {

// nlohmann's objects keep their keys sorted, which gives the ascending key order. Texts that
// are not valid UTF-8 are written with replacement characters instead of failing.
std::string compact(const nlohmann::json& frame) {
    return frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string subscribe_frame(std::string_view symbol) {
    return compact({{"action", "subscribe"}, {"symbol", symbol}});
}

std::string luld_subscribe_frame(std::string_view symbol) {
    return compact({{"action", "subscribe_luld"}, {"symbol", symbol}});
}

std::string pong_frame() {
    return compact({{"action", "pong"}});
}

std::string set_depth_frame(std::int32_t depth, std::string_view symbol) {
    return compact({{"action", "set_depth"}, {"depth", depth}, {"symbol", symbol}});
}

RelayText classify_relay_text(std::string_view text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) {
        return RelayText::NotJson;
    }
    if (!json.is_object()) {
        return RelayText::Unknown;
    }
    const auto type = json.find("type");
    if (type == json.end() || !type->is_string()) {
        return RelayText::Unknown;
    }
    const auto& name = type->get_ref<const std::string&>();
    if (name == "Ping") {
        return RelayText::Ping;
    }
    if (name == "Status") {
        return RelayText::Status;
    }
    return RelayText::Unknown;
}

}  // namespace orderlens::ws_client
