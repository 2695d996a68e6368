// The tunnel listener's task: accepts local connections and gives each its own connection
// task until the stop signal, then closes the shared link; an accept error ends it for good.
#pragma once

#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "feed/src/tunnel_link_slot.hpp"
#include "feed/src/tunnel_settings.hpp"
#include "platform/runtime/stop_signal.hpp"

namespace orderlens::tunnel_client {

runtime::Task<void> run_tunnel_accept_loop(boost::asio::ip::tcp::acceptor listener,
                                           TunnelSettings settings, runtime::StopReceiver stop,
                                           std::shared_ptr<TunnelLinkSlot> slot);

}  // namespace orderlens::tunnel_client
