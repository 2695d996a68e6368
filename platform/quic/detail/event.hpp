// What a waiter of a QUIC connection can wait for.
#pragma once

#include <cstdint>

namespace orderlens::quic::detail {

enum class Event : std::uint8_t {
    Handshake,     // the handshake has finished or failed
    Datagram,      // a datagram has arrived
    IncomingUni,   // the peer has opened a unidirectional stream
    IncomingBidi,  // the peer has opened a bidirectional stream
    CreditUni,     // a unidirectional stream may be opened
    CreditBidi,    // a bidirectional stream may be opened
    DatagramRoom,  // the queue of outgoing datagrams has room
    Closed,        // the connection has ended, for any cause
    Readable,      // a stream has bytes, its end or an error
    Writable,      // a stream's send buffer has room, or writing has failed
};

}  // namespace orderlens::quic::detail
