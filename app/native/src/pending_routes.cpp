// The QUIC relay and tunnel routes until their feed libraries are part of the build: a start
// on either fails with a plain error instead of connecting. The tunnel route's own refusals
// come first, as they will then. quic_relay_route.cpp and tunnel_route.cpp replace this file.
#include "app/native/src/connection_routes.hpp"
#include "app/native/src/tunnel_requirements.hpp"

namespace orderlens {

runtime::Task<std::expected<void, Error>> start_quic_relay_route(RouteStart) {
    co_return std::unexpected(Error("The QUIC relay route is not part of this build"));
}

runtime::Task<std::expected<void, Error>> start_tunnel_route(RouteStart start) {
    const auto api_key = tunnel_api_key(start.settings);
    if (!api_key) {
        co_return std::unexpected(api_key.error());
    }
    co_return std::unexpected(Error("The tunnel route is not part of this build"));
}

}  // namespace orderlens
