// Starting the QUIC tunnel: a loopback TCP listener whose connections are carried to the
// tunnel endpoint over one shared, authenticated QUIC link.
#pragma once

#include <expected>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "platform/runtime/error.hpp"
#include "platform/runtime/stop_signal.hpp"

namespace orderlens::tunnel_client {

// Binds 127.0.0.1:0, spawns the accept loop and returns the listener's local address.
runtime::Task<std::expected<boost::asio::ip::tcp::endpoint, Error>> start_tunnel(
    std::string tunnel_quic_url, std::string api_key, std::string service,
    runtime::StopReceiver stop);

}  // namespace orderlens::tunnel_client
