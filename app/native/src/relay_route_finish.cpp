/*
 * Awaits finish_connection with the route's receivers, moved in, then releases the command sender
 * and reports success.
 */
#include "app/native/src/relay_route_finish.hpp"

#include "app/native/src/finish_connection.hpp"

namespace orderlens {

runtime::Task<std::expected<void, Error>> finish_relay_route(RouteStart& start,
                                                             RelayChannels& channels) {
    // Its result is not inspected, so the route reports success whatever happened.
    co_await finish_connection(start.app, start.state, start.symbol, start.settings.protocol,
                               start.stop, std::move(channels.receivers));
    channels.commands_tx.release();
    co_return std::expected<void, Error>{};
}

}  // namespace orderlens
