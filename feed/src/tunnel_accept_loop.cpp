/*
 * Accepts loopback connections in a loop, racing each accept against the stop receiver, and spawns
 * a detached connection task for each accepted socket. Every connection task gets the same shared
 * link slot and its own copy of the settings. When the stop signal is raised, the loop closes
 * whatever link the slot holds and ends; a change that is not a raise sends it back to accepting.
 * An accept error ends the loop without touching the slot.
 */
#include "feed/src/tunnel_accept_loop.hpp"

#include <utility>
#include <variant>

#include <fmt/ostream.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "feed/src/tunnel_connection.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/task.hpp"

namespace orderlens::tunnel_client {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Empties the slot, waiting for a set-up in progress, and closes the link it held.
runtime::Task<void> close_stored_link(TunnelLinkSlot& slot) {
    // Taking the slot's lock makes a connection task that is setting up a link finish first, so
    // the link it stores is the one closed here.
    auto stored = co_await slot.link.lock();
    // std::exchange leaves the slot empty, so the closed link can no longer be handed out from it.
    if (auto link = std::exchange(*stored, std::nullopt)) {
        link->close(0, "shutdown");
    }
}

}  // namespace

runtime::Task<void> run_tunnel_accept_loop(tcp::acceptor listener, TunnelSettings settings,
                                           runtime::StopReceiver stop,
                                           std::shared_ptr<TunnelLinkSlot> slot) {
    using namespace asio::experimental::awaitable_operators;
    for (;;) {
        // The stop signal is looked at first, so it wins over a connection that is waiting.
        if (!stop.ready()) {
            // The awaitable || operator yields a variant: index 0 when the stop receiver changed
            // first, index 1 for the accept result, with the other operation cancelled.
            auto outcome = co_await (stop.changed() || listener.async_accept(runtime::use_result));
            if (outcome.index() == 1) {
                auto [error, socket] = std::get<1>(std::move(outcome));
                if (error) {
                    log::warn(log::kTunnelClient, "Tunnel accept error: {}", error.message());
                    co_return;
                }
                // The error is collected only so the call does not throw; the endpoint is still
                // logged and passed on.
                boost::system::error_code peer_error;
                const auto peer = socket.remote_endpoint(peer_error);
                log::debug(log::kTunnelClient, "Tunnel accepted TCP from {}", fmt::streamed(peer));
                runtime::spawn(run_tunnel_connection(std::move(socket), peer, slot, settings));
                continue;
            }
        } else {
            // A change that was already pending is marked seen here; whether it was a raise is
            // decided below.
            stop.mark_seen();
        }
        // Both a pending change and a stop that won the race arrive here; a change that is not a
        // raise loops back to accepting.
        if (!stop.is_raised()) {
            continue;
        }
        log::info(log::kTunnelClient, "Tunnel accept loop shutting down");
        co_await close_stored_link(*slot);
        co_return;
    }
}

}  // namespace orderlens::tunnel_client
