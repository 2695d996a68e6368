/*
 * Wraps one bound UDP socket. bind opens it on a fresh strand and asks for larger kernel buffers.
 * send writes straight to the cached descriptor from any thread, waiting only briefly when the
 * buffer is full. receive_now takes one datagram without blocking, and close_soon closes the asio
 * socket on its strand so that a pending receive ends there.
 */
#include "platform/quic/detail/udp_socket.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include <boost/asio/post.hpp>

namespace orderlens::quic::detail {
namespace {

// Large buffers keep bursts of packets from being dropped by the kernel.
constexpr int kSocketBufferBytes = 4 * 1024 * 1024;
// Each of the two send attempts may wait up to this long for room, so a datagram waits at most
// about 40 ms before it is dropped.
constexpr int kSendWaitMilliseconds = 20;

}  // namespace

std::expected<std::shared_ptr<UdpSocket>, Error> UdpSocket::bind(
    const boost::asio::ip::udp::endpoint& local) {
    auto strand = runtime::make_strand();
    boost::asio::ip::udp::socket socket(strand);
    boost::system::error_code ec;
    socket.open(local.protocol(), ec);
    if (!ec) {
        socket.bind(local, ec);
    }
    if (ec) {
        return std::unexpected(Error(ec.message()));
    }
    const int fd = socket.native_handle();
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
    // Reads the endpoint back so that a requested port of 0 becomes the port the kernel actually
    // assigned.
    auto bound = socket.local_endpoint(ec);
    if (ec) {
        return std::unexpected(Error(ec.message()));
    }
    return std::shared_ptr<UdpSocket>(new UdpSocket(std::move(strand), std::move(socket), bound));
}

// fd_ is read once here so that send and receive_now can use the descriptor directly rather than
// going through the asio socket object.
UdpSocket::UdpSocket(runtime::Executor strand, boost::asio::ip::udp::socket socket,
                     boost::asio::ip::udp::endpoint local)
    : strand_(std::move(strand)),
      socket_(std::move(socket)),
      local_(local),
      fd_(socket_.native_handle()) {}

void UdpSocket::send(const boost::asio::ip::udp::endpoint& to, std::span<const std::uint8_t> data) {
    if (silent()) {
        return;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto sent = ::sendto(fd_, data.data(), data.size(), MSG_DONTWAIT, to.data(),
                                   static_cast<socklen_t>(to.size()));
        // Success, or any error other than a full buffer or an interruption, ends the send; such
        // errors drop the datagram without any report.
        if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            return;
        }
        pollfd writable{fd_, POLLOUT, 0};
        ::poll(&writable, 1, kSendWaitMilliseconds);
    }
}

std::size_t UdpSocket::receive_now(std::span<std::uint8_t> buffer,
                                   boost::asio::ip::udp::endpoint& from) {
    // recvfrom gets the endpoint's full capacity, and resize then records the length of the sender
    // address it actually wrote.
    socklen_t length = static_cast<socklen_t>(from.capacity());
    const auto received =
        ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT, from.data(), &length);
    // An error, no waiting datagram and a zero-length datagram all give 0.
    if (received <= 0) {
        return 0;
    }
    from.resize(length);
    return static_cast<std::size_t>(received);
}

void UdpSocket::close_soon() {
    // Capturing shared_from_this keeps the socket alive until the posted close runs, and running
    // it on the strand keeps the close in line with receiving there.
    boost::asio::post(strand_, [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->socket_.close(ignored);
    });
}

}  // namespace orderlens::quic::detail
