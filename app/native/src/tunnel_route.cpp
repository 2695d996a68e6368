// The broker route: a loopback listener tunnelled to the broker gateway over QUIC, a TWS API
// connection made through it, and the broker's subscription tasks as producers.
#include <fmt/format.h>

#include "app/native/src/connection_channels.hpp"
#include "app/native/src/connection_routes.hpp"
#include "app/native/src/finish_connection.hpp"
#include "app/native/src/tunnel_requirements.hpp"
#include "feed/src/args.hpp"
#include "feed/src/ibkr_feed.hpp"
#include "feed/src/tunnel_start.hpp"
#include "platform/log/log.hpp"

namespace orderlens {
namespace {

constexpr char kTunnelService[] = "ibkr";

// An error shown as "<context>: <inner text>", keeping the inner cause for the log.
Error prefixed(std::string_view context, const Error& inner) {
    return Error(fmt::format("{}: {}", context, inner.text), inner.cause);
}

}  // namespace

runtime::Task<std::expected<void, Error>> start_tunnel_route(RouteStart start) {
    const ConnectionSettings& settings = start.settings;
    const auto api_key = tunnel_api_key(settings);
    if (!api_key) {
        co_return std::unexpected(api_key.error());
    }

    std::string service = kTunnelService;
    auto listener = co_await tunnel_client::start_tunnel(settings.tunnel_quic_url, *api_key,
                                                         std::move(service), start.stop);
    if (!listener) {
        co_return std::unexpected(prefixed("Failed to start tunnel", listener.error()));
    }
    const std::string host = listener->address().to_string();
    log::info(log::kGui, "L2 GUI: tunnel started on {}:{} -> {} -> {}", host, listener->port(),
              settings.tunnel_quic_url, settings.tunnel_ibkr_host);

    // Every other option keeps its default: client id 1100 and 10 depth rows.
    Args broker = args_default();
    broker.host = host;
    broker.port = listener->port();
    auto feed = co_await ibkr::start_ibkr_feed(std::move(broker), start.symbol, start.stop);
    if (!feed) {
        co_return std::unexpected(prefixed("IBKR connect via tunnel failed", feed.error()));
    }

    // Nothing feeds these two here; their consumers see them end once the start is done.
    auto [status_tx, status_rx] = runtime::make_channel<std::string>(kTunnelDepthStatusCapacity);
    auto [luld_tx, luld_rx] = runtime::make_channel<LuldBand>(kTunnelLuldCapacity);
    FeedReceivers receivers{std::move(feed->depth),     std::move(feed->trades),
                            std::move(feed->rt_volume), std::move(feed->company_info),
                            std::move(status_rx),       std::move(luld_rx)};
    co_await finish_connection(start.app, start.state, start.symbol, settings.protocol, start.stop,
                               std::move(receivers));
    status_tx.release();
    luld_tx.release();
    feed->client.reset();
    co_return std::expected<void, Error>{};
}

}  // namespace orderlens
