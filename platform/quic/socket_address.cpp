/*
 * Formats a UDP endpoint as address:port, with brackets around an IPv6 address so the port's colon
 * stays distinct.
 */
#include "platform/quic/socket_address.hpp"

#include <fmt/format.h>

namespace orderlens::quic {

std::string to_text(const boost::asio::ip::udp::endpoint& address) {
    const auto ip = address.address();
    if (ip.is_v6()) {
        return fmt::format("[{}]:{}", ip.to_string(), address.port());
    }
    return fmt::format("{}:{}", ip.to_string(), address.port());
}

}  // namespace orderlens::quic
