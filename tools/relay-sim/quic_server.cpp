/*
 * Turns QuicServerSettings into a bound QUIC server: parses the bind address, builds TLS from
 * certificate, key and one ALPN name, then binds UDP on the port, stopping at the first failure.
 */
#include "tools/relay-sim/quic_server.hpp"

#include <utility>

#include <fmt/format.h>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

namespace orderlens::relay_sim {

std::expected<quic::ServerEndpoint, Error> bind_quic_server(const QuicServerSettings& settings,
                                                            std::string alpn) {
    boost::system::error_code error;
    // The error_code overload turns a bad address into an Error instead of an exception.
    const auto address = boost::asio::ip::make_address(settings.bind_address, error);
    if (error) {
        return std::unexpected(Error(
            fmt::format("Invalid bind address '{}': {}", settings.bind_address, error.message())));
    }
    auto tls =
        quic::ServerTlsConfig::make(settings.certificate, settings.private_key, {std::move(alpn)});
    if (!tls) {
        return std::unexpected(tls.error());
    }
    return quic::ServerEndpoint::bind(boost::asio::ip::udp::endpoint(address, settings.port),
                                      std::move(*tls));
}

}  // namespace orderlens::relay_sim
