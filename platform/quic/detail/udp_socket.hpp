// The UDP socket under one client connection or one server endpoint. Receiving runs on the
// socket's strand; packets are sent from any thread straight on the descriptor, so a
// connection can flush under its own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include <boost/asio/ip/udp.hpp>

#include "platform/runtime/error.hpp"
#include "platform/runtime/scheduler.hpp"

namespace orderlens::quic::detail {

class UdpSocket : public std::enable_shared_from_this<UdpSocket> {
  public:
    // Opens and binds a socket on a new strand of the scheduler.
    static std::expected<std::shared_ptr<UdpSocket>, Error> bind(
        const boost::asio::ip::udp::endpoint& local);

    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    boost::asio::ip::udp::socket& socket() { return socket_; }
    const runtime::Executor& strand() const { return strand_; }
    const boost::asio::ip::udp::endpoint& local() const { return local_; }

    // Sends one datagram; waits briefly when the send buffer is full and drops the datagram
    // if it stays full, as a lossy network would.
    void send(const boost::asio::ip::udp::endpoint& to, std::span<const std::uint8_t> data);

    // Takes one waiting datagram without blocking; 0 when none is waiting.
    std::size_t receive_now(std::span<std::uint8_t> buffer, boost::asio::ip::udp::endpoint& from);

    // While silent, nothing is sent and received packets are dropped, as if the peer had gone.
    void set_silent(bool silent) { silent_.store(silent); }
    bool silent() const { return silent_.load(); }

    // Closes the socket on its strand, which ends a pending receive.
    void close_soon();

  private:
    UdpSocket(runtime::Executor strand, boost::asio::ip::udp::socket socket,
              boost::asio::ip::udp::endpoint local);

    runtime::Executor strand_;
    boost::asio::ip::udp::socket socket_;
    boost::asio::ip::udp::endpoint local_;
    int fd_;
    std::atomic<bool> silent_{false};
};

}  // namespace orderlens::quic::detail
