// What the two relay routes share: their channel set and the end of the start.
#pragma once

#include <expected>

#include "app/native/src/connection_channels.hpp"
#include "app/native/src/connection_routes.hpp"

namespace orderlens {

// Finishes the connection, then releases the command channel's only sender, so no depth
// change ever reaches the relay.
runtime::Task<std::expected<void, Error>> finish_relay_route(RouteStart& start,
                                                             RelayChannels& channels);

}  // namespace orderlens
