// One local connection carried over the shared link: check the peer is our own user, get the
// link, open a data stream, name the service, then copy both ways until both directions end.
#pragma once

#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "feed/src/tunnel_link_slot.hpp"
#include "feed/src/tunnel_settings.hpp"
#include "platform/runtime/scheduler.hpp"

namespace orderlens::tunnel_client {

// A detached task. A failure before the copies closes the local connection without a byte
// written to it and ends in a WARN line.
runtime::Task<void> run_tunnel_connection(boost::asio::ip::tcp::socket socket,
                                          boost::asio::ip::tcp::endpoint peer,
                                          std::shared_ptr<TunnelLinkSlot> slot,
                                          TunnelSettings settings);

}  // namespace orderlens::tunnel_client
