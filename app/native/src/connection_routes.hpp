// The three routes of a connection start, entered once the common steps are done: each makes
// the connection's channels, starts its feed tasks and finishes the connection.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "app/native/src/app_state.hpp"
#include "platform/runtime/error.hpp"
#include "platform/runtime/stop_signal.hpp"
#include "platform/webview/shell.hpp"

namespace orderlens {

struct RouteStart {
    webview::AppHandlePtr app;
    std::shared_ptr<AppState> state;
    std::string symbol;
    ConnectionSettings settings;  // the copy taken for this start
    runtime::StopReceiver stop;   // every task of the connection gets a clone
    bool luld_enabled = false;
};

runtime::Task<std::expected<void, Error>> start_quic_relay_route(RouteStart start);
runtime::Task<std::expected<void, Error>> start_ws_relay_route(RouteStart start);
runtime::Task<std::expected<void, Error>> start_tunnel_route(RouteStart start);

}  // namespace orderlens
