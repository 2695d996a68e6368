// The texts of the ways a connection can end, as its users see them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <ngtcp2/ngtcp2.h>

namespace orderlens::quic::detail {

// A CONNECTION_CLOSE that came from the peer.
std::string peer_close_text(const ngtcp2_connection_close_error& ccerr);

// The peer's reason phrase, with anything unprintable escaped, so a peer cannot put control
// characters into our log lines.
std::string printable(std::string_view text);

}  // namespace orderlens::quic::detail
