/*
 * Hands connection tasks the shared link held in the slot, replacing it when the transport has
 * closed it. For each new link it spawns a task that holds the link's control stream until the
 * link closes. The whole check and set-up run under the slot's lock, so concurrent callers never
 * set up two links at once.
 */
#include "feed/src/tunnel_link_slot.hpp"

#include <utility>

#include "feed/src/quic_link.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/task.hpp"

namespace orderlens::tunnel_client {

runtime::Task<std::expected<quic::Connection, Error>> acquire_tunnel_link(TunnelLinkSlot& slot,
                                                                          std::string tunnel_url,
                                                                          std::string api_key) {
    // The lock is held across the set-up below, so callers that arrive meanwhile queue and then
    // take the link this call stores.
    auto stored = co_await slot.link.lock();
    if (stored->has_value()) {
        // An empty close_reason means the link is live, and the caller gets a copy of the stored
        // handle, which stays in the slot.
        if (!(*stored)->close_reason()) {
            co_return **stored;
        }
        log::info(log::kTunnelClient, "Tunnel QUIC connection lost, reconnecting...");
    }
    auto link = co_await quic_link::open_tunnel_link(std::move(tunnel_url), std::move(api_key));
    // On failure the old, closed link stays stored, so the next caller tries the set-up again.
    if (!link) {
        co_return std::unexpected(std::move(link.error()));
    }
    // The control halves move into their own task; link->connection is copied there and into the
    // slot, and only then moved out to the caller.
    runtime::spawn(hold_control_stream(std::move(link->control_send), std::move(link->control_recv),
                                       link->connection));
    *stored = link->connection;
    co_return std::move(link->connection);
}

runtime::Task<void> hold_control_stream(quic::SendStream send, quic::RecvStream recv,
                                        quic::Connection link) {
    // Holding the halves keeps the control stream open; releasing them once the link has
    // closed keeps the links that reconnects replace from piling up in memory.
    co_await link.closed();
    recv.release();
    send.release();
}

}  // namespace orderlens::tunnel_client
