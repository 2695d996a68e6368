// Carrying one local connection over its QUIC data stream: two copies that run together, each
// through its own 8 KiB buffer, each passing on the end of its direction (a QUIC finish, a TCP
// shutdown of the sending side) so the half-closes of both peers reach each other.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "platform/quic/connection.hpp"
#include "platform/runtime/error.hpp"

namespace orderlens::tunnel_client {

inline constexpr std::size_t kCopyBufferSize = 8192;

// The bytes copied in one direction, or the error that ended the copy.
using CopyResult = std::expected<std::uint64_t, Error>;

struct CopyResults {
    CopyResult tcp_to_quic;
    CopyResult quic_to_tcp;
};

// "Ok(42)" or "Err(...)", as the closed line writes the copy results.
std::string describe(const CopyResult& result);

// Runs both copies at once on the calling task and returns when both have ended: TCP input
// goes to `stream.send` until the local end of input, then the stream is finished; the
// stream's bytes go to the socket until the far end finishes, then the socket's sending side
// is shut down. A failure ends only its own direction.
runtime::Task<CopyResults> copy_both_ways(boost::asio::ip::tcp::socket& socket,
                                          quic::BidiStream& stream);

}  // namespace orderlens::tunnel_client
