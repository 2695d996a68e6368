/*
 * Binds the tunnel's loopback listener, reads back the port the system picked, and spawns the
 * accept loop. The loop receives the settings, the stop receiver and a fresh, empty link slot. The
 * caller gets the listener's address, and the accept loop keeps running after this task returns.
 */
#include "feed/src/tunnel_start.hpp"

#include <memory>
#include <utility>

#include <fmt/ostream.h>
#include <boost/asio/this_coro.hpp>

#include "feed/src/tunnel_accept_loop.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/task.hpp"

namespace orderlens::tunnel_client {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// The listener on 127.0.0.1 with a port the system chooses.
std::expected<tcp::acceptor, boost::system::error_code> bind_loopback(
    const runtime::Executor& executor) {
    // Port 0 lets the system choose a free port; the chosen one is known only through
    // local_endpoint afterwards.
    const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    boost::system::error_code error;
    tcp::acceptor listener(executor);
    // Each step runs only if the earlier ones succeeded, so the first error is the one returned.
    listener.open(loopback.protocol(), error);
    if (!error) {
        listener.bind(loopback, error);
    }
    if (!error) {
        // max_listen_connections asks for the largest backlog the system allows.
        listener.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        return std::unexpected(error);
    }
    return listener;
}

}  // namespace

runtime::Task<std::expected<tcp::endpoint, Error>> start_tunnel(std::string tunnel_quic_url,
                                                                std::string api_key,
                                                                std::string service,
                                                                runtime::StopReceiver stop) {
    // The listener is bound to the calling coroutine's executor.
    auto listener = bind_loopback(co_await asio::this_coro::executor);
    if (!listener) {
        co_return std::unexpected(
            Error("Failed to bind tunnel listener", listener.error().message()));
    }
    boost::system::error_code error;
    // The port is read back here because the bind asked for port 0.
    const auto local = listener->local_endpoint(error);
    if (error) {
        co_return std::unexpected(Error(error.message()));
    }
    log::info(log::kTunnelClient, "Tunnel listener bound on {}", fmt::streamed(local));
    TunnelSettings settings{std::move(tunnel_quic_url), std::move(api_key), std::move(service)};
    runtime::spawn(run_tunnel_accept_loop(std::move(*listener), std::move(settings),
                                          std::move(stop), std::make_shared<TunnelLinkSlot>()));
    co_return local;
}

}  // namespace orderlens::tunnel_client
