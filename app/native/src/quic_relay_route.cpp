// The QUIC relay route: one relay task owns the whole channel set, and the page hears that the
// connection is up as soon as it is spawned, before any link to the relay exists.
#include "app/native/src/connection_routes.hpp"
#include "app/native/src/relay_route_finish.hpp"
#include "feed/src/quic_client.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/task.hpp"

namespace orderlens {

runtime::Task<std::expected<void, Error>> start_quic_relay_route(RouteStart start) {
    log::info(log::kGui, "L2 GUI: connecting via QUIC to {} for {}", start.settings.quic_url,
              start.symbol);
    RelayChannels channels = make_relay_channels();
    runtime::spawn(quic_client::run_quic_relay_task(
        start.symbol, start.settings.quic_url, start.settings.api_key, start.stop,
        std::move(channels.senders), std::move(channels.commands_rx), start.luld_enabled));
    co_return co_await finish_relay_route(start, channels);
}

}  // namespace orderlens
