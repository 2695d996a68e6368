// The tunnel's one shared QUIC link: the slot that holds it, the step that hands a connection
// task a live link (setting one up when the slot is empty or its link has closed), and the
// task that keeps a link's control stream open.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "platform/quic/connection.hpp"
#include "platform/runtime/async_mutex.hpp"
#include "platform/runtime/error.hpp"

namespace orderlens::tunnel_client {

// Shared by the accept loop and every connection task. The mutex is fair, so connection
// tasks that arrive during a set-up wait for it in turn and then use the fresh link. A link
// is stored only once it is set up and authenticated.
struct TunnelLinkSlot {
    runtime::Mutex<std::optional<quic::Connection>> link;
};

// A handle on the stored link while the transport has not closed it; otherwise a new link,
// set up and authenticated under the slot's lock, which then replaces the stored one. A failed
// set-up leaves the slot as it was.
runtime::Task<std::expected<quic::Connection, Error>> acquire_tunnel_link(TunnelLinkSlot& slot,
                                                                          std::string tunnel_url,
                                                                          std::string api_key);

// Owns a link's control stream so that it is never finished or reset while the link lives,
// and releases it once the link has closed.
runtime::Task<void> hold_control_stream(quic::SendStream send, quic::RecvStream recv,
                                        quic::Connection link);

}  // namespace orderlens::tunnel_client
