/*
 * Two coroutines each copy one direction through a stack buffer of kCopyBufferSize bytes, keeping
 * a running byte count or the first error. copy_both_ways runs them together with the awaitable &&
 * operator and packs both results. Each direction signals its own end whatever stopped it: the
 * TCP-to-QUIC copy finishes the send stream, and the QUIC-to-TCP copy shuts down the socket's
 * sending side. describe formats one result for the log.
 */
#include "feed/src/tunnel_copy.hpp"

#include <array>
#include <span>

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/write.hpp>

namespace orderlens::tunnel_client {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

Error socket_error(const boost::system::error_code& error) {
    return Error(error.message());
}

runtime::Task<CopyResult> copy_tcp_to_quic(tcp::socket& socket, quic::SendStream& send) {
    std::array<std::uint8_t, kCopyBufferSize> buffer;
    std::uint64_t copied = 0;
    // The result starts as a success of 0, so a socket that reaches end of input at once reports
    // Ok(0).
    CopyResult result = copied;
    for (;;) {
        auto [error, read] =
            co_await socket.async_read_some(asio::buffer(buffer), runtime::use_result);
        // An orderly end of TCP input is a success carrying the count so far, not an error.
        if (error == asio::error::eof) {
            result = copied;
            break;
        }
        if (error) {
            result = std::unexpected(socket_error(error));
            break;
        }
        // The next read waits for this write, so a slow stream slows the TCP reads in turn and the
        // buffer is not refilled before it has been passed on.
        auto written = co_await send.write_all(std::span(buffer.data(), read));
        if (!written) {
            result = std::unexpected(std::move(written.error()));
            break;
        }
        copied += read;
    }
    // The far end sees the end of the stream whatever ended the copy.
    (void)send.finish();
    co_return result;
}

runtime::Task<CopyResult> copy_quic_to_tcp(quic::RecvStream& recv, tcp::socket& socket) {
    std::array<std::uint8_t, kCopyBufferSize> buffer;
    std::uint64_t copied = 0;
    CopyResult result = copied;
    for (;;) {
        // A zero-byte read is taken as the far end's finish and ends the copy with success; an
        // error ends it with that error.
        auto read = co_await recv.read(buffer);
        if (!read) {
            result = std::unexpected(std::move(read.error()));
            break;
        }
        if (*read == 0) {
            result = copied;
            break;
        }
        auto [error, written] = co_await asio::async_write(
            socket, asio::buffer(buffer.data(), *read), runtime::use_result);
        if (error) {
            result = std::unexpected(socket_error(error));
            break;
        }
        copied += written;
    }
    boost::system::error_code ignored;
    // A failed shutdown is ignored, because the result already records how this direction ended.
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    co_return result;
}

}  // namespace

std::string describe(const CopyResult& result) {
    if (result) {
        // For example, 42 bytes copied gives Ok(42), and an error gives Err followed by its text
        // in parentheses.
        return fmt::format("Ok({})", *result);
    }
    return fmt::format("Err({})", result.error().text);
}

runtime::Task<CopyResults> copy_both_ways(tcp::socket& socket, quic::BidiStream& stream) {
    using namespace asio::experimental::awaitable_operators;
    auto [tcp_to_quic, quic_to_tcp] =
        co_await (copy_tcp_to_quic(socket, stream.send) && copy_quic_to_tcp(stream.recv, socket));
    co_return CopyResults{std::move(tcp_to_quic), std::move(quic_to_tcp)};
}

}  // namespace orderlens::tunnel_client
