// What one QUIC stream holds on our side: received bytes not yet read, and written bytes kept
// until the peer has acknowledged them. Guarded by the connection's lock.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "platform/runtime/error.hpp"
#include "platform/runtime/waker.hpp"

namespace orderlens::quic::detail {

struct StreamState {
    StreamState(std::int64_t id, bool readable, bool writable, bool remote)
        : id(id), has_read_side(readable), has_write_side(writable), remote(remote) {}

    std::int64_t id;
    bool has_read_side;
    bool has_write_side;
    bool remote;          // opened by the peer
    bool closed = false;  // the transport has closed the stream

    // Receiving.
    std::vector<std::uint8_t> received;
    std::size_t read_position = 0;
    bool fin_received = false;
    std::optional<Error> read_error;
    bool reader_released = false;
    runtime::WaitSet readers;

    // Sending. `chunks` starts at stream offset `chunks_offset`; bytes below `sent` have been
    // handed to the transport, bytes below `acked` have been acknowledged and dropped.
    std::deque<std::vector<std::uint8_t>> chunks;
    std::uint64_t chunks_offset = 0;
    std::uint64_t written = 0;
    std::uint64_t sent = 0;
    std::uint64_t acked = 0;
    bool fin_requested = false;
    bool fin_sent = false;
    bool blocked = false;  // waiting for the peer's flow-control credit
    bool queued = false;   // in the connection's send queue
    std::optional<Error> write_error;
    bool writer_released = false;
    runtime::WaitSet writers;

    // Stream credit goes back to the peer once every handle of a peer's stream is released.
    bool credit_returned = false;

    std::size_t readable() const { return received.size() - read_position; }
    bool has_unsent() const { return sent < written || (fin_requested && !fin_sent); }
    bool released() const {
        return (!has_read_side || reader_released) && (!has_write_side || writer_released);
    }
};

}  // namespace orderlens::quic::detail
