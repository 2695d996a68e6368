// The server side, for the relay simulator: one UDP endpoint that accepts connections with a
// certificate and key and selects the application protocol.
#pragma once

#include <expected>
#include <memory>

#include <boost/asio/ip/udp.hpp>

#include "platform/quic/connection.hpp"
#include "platform/quic/tls_config.hpp"
#include "platform/runtime/error.hpp"

namespace orderlens::quic {

namespace detail {
struct ServerCore;
}

class ServerEndpoint {
  public:
    static std::expected<ServerEndpoint, Error> bind(const boost::asio::ip::udp::endpoint& local,
                                                     ServerTlsConfig tls);

    ServerEndpoint(ServerEndpoint&&) noexcept = default;
    ServerEndpoint& operator=(ServerEndpoint&&) noexcept = default;
    // Closes every connection (code 0, no reason) and the socket.
    ~ServerEndpoint();

    boost::asio::ip::udp::endpoint local_address() const;

    // The next connection whose handshake has finished; fails once the endpoint is closed.
    runtime::Task<std::expected<Connection, Error>> accept();

    // While silent the endpoint neither answers nor sends anything, like a server that has
    // gone away without a word.
    void set_silent(bool silent);

    void close();

  private:
    explicit ServerEndpoint(std::shared_ptr<detail::ServerCore> core) : core_(std::move(core)) {}

    std::shared_ptr<detail::ServerCore> core_;
};

}  // namespace orderlens::quic
