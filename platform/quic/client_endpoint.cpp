/*
 * Creates client connections and watches their handshakes. bind wraps a bound UDP socket in an
 * endpoint. connect builds the client connection state, starts it and spawns a loop on the
 * socket's strand that hands every received datagram to that state. Connecting forwards the three
 * source calls to the handshake event, so it can be used with runtime::select, and result turns
 * the finished handshake into a Connection that shares the same ConnectionRef.
 */
#include "platform/quic/client_endpoint.hpp"

#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "platform/quic/detail/connection_state.hpp"
#include "platform/quic/detail/udp_socket.hpp"
#include "platform/runtime/select.hpp"

namespace orderlens::quic {
namespace {

// Feeds the connection what arrives on its socket until the socket is closed.
runtime::Task<void> receive_packets(std::shared_ptr<detail::UdpSocket> socket,
                                    std::shared_ptr<detail::ConnectionState> state) {
    // One buffer for the life of the loop, so receiving does not allocate.
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
        boost::asio::ip::udp::endpoint from;
        // With use_result the error code comes back next to the size instead of being thrown.
        auto [ec, size] = co_await socket->socket().async_receive_from(boost::asio::buffer(buffer),
                                                                       from, runtime::use_result);
        // Cancelled means the socket was closed, so the loop ends without failing the connection.
        if (ec == boost::asio::error::operation_aborted) {
            co_return;
        }
        if (ec) {
            // Any other receive error fails the whole connection with the error's text and ends
            // the loop.
            state->fail(Error(ec.message()));
            co_return;
        }
        state->receive_burst(buffer, size, from);
    }
}

}  // namespace

bool Connecting::ready() {
    return event().ready();
}

void Connecting::subscribe(const std::shared_ptr<runtime::Waker>& waker) {
    event().subscribe(waker);
}

void Connecting::unsubscribe(const std::shared_ptr<runtime::Waker>& waker) {
    event().unsubscribe(waker);
}

ConnectionEvent Connecting::event() const {
    return ConnectionEvent(connection_->shared(), detail::Event::Handshake);
}

std::expected<Connection, Error> Connecting::result() {
    // An empty result means the handshake is still running; otherwise it holds either the
    // handshake's error or success.
    auto done = connection_->state().try_handshake_result();
    if (!done) {
        return std::unexpected(Error("the handshake is still in progress"));
    }
    if (!*done) {
        return std::unexpected(std::move(done->error()));
    }
    return Connection(connection_);
}

runtime::Task<std::expected<Connection, Error>> Connecting::established() {
    // select returns only once the handshake event is ready, so result cannot give the "still in
    // progress" error here.
    co_await runtime::select(*this);
    co_return result();
}

std::expected<ClientEndpoint, Error> ClientEndpoint::bind(
    const boost::asio::ip::udp::endpoint& local) {
    auto socket = detail::UdpSocket::bind(local);
    if (!socket) {
        return std::unexpected(socket.error());
    }
    return ClientEndpoint(std::move(*socket));
}

std::expected<Connecting, Error> ClientEndpoint::connect(
    const ClientTlsConfig& tls, const boost::asio::ip::udp::endpoint& remote,
    const std::string& server_name) {
    // An endpoint carries one connection. The flag is set only after the state has been built, so
    // a connect that fails can be tried again.
    if (connected_) {
        return std::unexpected(Error("the endpoint already has a connection"));
    }
    auto state = detail::ConnectionState::make_client(socket_, tls, remote, server_name);
    if (!state) {
        return std::unexpected(state.error());
    }
    connected_ = true;
    (*state)->start();
    // The loop holds shared pointers to the socket and the state, so both outlive this endpoint
    // object for as long as packets are being received.
    boost::asio::co_spawn(socket_->strand(), receive_packets(socket_, *state),
                          boost::asio::detached);
    // This ConnectionRef is the first user handle; once it and every copy made from it are gone,
    // the connection is closed.
    return Connecting(std::make_shared<detail::ConnectionRef>(std::move(*state)));
}

boost::asio::ip::udp::endpoint ClientEndpoint::local_address() const {
    return socket_->local();
}

}  // namespace orderlens::quic
