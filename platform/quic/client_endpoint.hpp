// The client side: one UDP endpoint per connection, a connect that starts the handshake at
// once, and the handshake in progress as a source for runtime::select, so a caller can give
// another event precedence over it.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include <boost/asio/ip/udp.hpp>

#include "platform/quic/connection.hpp"
#include "platform/quic/tls_config.hpp"
#include "platform/runtime/error.hpp"

namespace orderlens::quic {

namespace detail {
class UdpSocket;
}

// A handshake in progress. Dropping it abandons the connection.
class Connecting {
  public:
    explicit Connecting(std::shared_ptr<detail::ConnectionRef> connection)
        : connection_(std::move(connection)) {}

    // Source interface: ready once the handshake has finished or failed.
    bool ready();
    void subscribe(const std::shared_ptr<runtime::Waker>& waker);
    void unsubscribe(const std::shared_ptr<runtime::Waker>& waker);

    // The connection, or why the handshake failed; call once ready.
    std::expected<Connection, Error> result();
    runtime::Task<std::expected<Connection, Error>> established();

  private:
    ConnectionEvent event() const;

    std::shared_ptr<detail::ConnectionRef> connection_;
};

class ClientEndpoint {
  public:
    // Binds a UDP socket, for example to 0.0.0.0:0.
    static std::expected<ClientEndpoint, Error> bind(const boost::asio::ip::udp::endpoint& local);

    ClientEndpoint(ClientEndpoint&&) noexcept = default;
    ClientEndpoint& operator=(ClientEndpoint&&) noexcept = default;
    ClientEndpoint(const ClientEndpoint&) = delete;
    ClientEndpoint& operator=(const ClientEndpoint&) = delete;

    // Starts the one connection of this endpoint. Fails at once for an address of another
    // family than the endpoint's or an invalid server name. The endpoint lives on with the
    // connection.
    std::expected<Connecting, Error> connect(const ClientTlsConfig& tls,
                                             const boost::asio::ip::udp::endpoint& remote,
                                             const std::string& server_name);

    boost::asio::ip::udp::endpoint local_address() const;

  private:
    explicit ClientEndpoint(std::shared_ptr<detail::UdpSocket> socket)
        : socket_(std::move(socket)) {}

    std::shared_ptr<detail::UdpSocket> socket_;
    bool connected_ = false;
};

}  // namespace orderlens::quic
