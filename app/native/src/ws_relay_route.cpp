// The WebSocket relay route: as the QUIC one, with the API key in the URL's query instead of an
// auth line.
#include "app/native/src/connection_routes.hpp"
#include "app/native/src/relay_route_finish.hpp"
#include "app/native/src/ws_relay_url.hpp"
#include "feed/src/ws_client.hpp"
#include "platform/runtime/task.hpp"

namespace orderlens {

runtime::Task<std::expected<void, Error>> start_ws_relay_route(RouteStart start) {
    std::string url = ws_relay_url(start.settings.remote, start.settings.api_key);
    RelayChannels channels = make_relay_channels();
    runtime::spawn(ws_client::run_ws_relay_task(std::move(url), start.symbol, start.stop,
                                                std::move(channels.commands_rx),
                                                std::move(channels.senders), start.luld_enabled));
    co_return co_await finish_relay_route(start, channels);
}

}  // namespace orderlens
