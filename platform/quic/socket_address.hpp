// Socket addresses written in the usual form: host-address:port, an IPv6 address in brackets.
#pragma once

#include <string>

#include <boost/asio/ip/udp.hpp>

namespace orderlens::quic {

std::string to_text(const boost::asio::ip::udp::endpoint& address);

}  // namespace orderlens::quic
