// Writes relay messages: one MessagePack map with the sequence number `seq`, the kind under
// `type` and the payload's fields. The defaults are what the relay itself sends (names as str
// keys, `type` right after `seq`); the switches give the other encodings the client accepts.
#pragma once

#include <cstdint>
#include <vector>

#include "feed/src/relay_message.hpp"
#include "tools/relay-sim/msgpack_writer.hpp"

namespace orderlens::relay_sim {

struct EncodingOptions {
    bool positional_keys = false;    // fields keyed by their position number, not their name
    bool kind_as_number = false;     // `type` as the kind's number (positive fixint)
    bool type_last = false;          // `type` after the payload's fields
    bool text_as_bin = false;        // every key and text as bin instead of str
    bool entries_as_arrays = false;  // snapshot entries as arrays of their values
};

// Appends one message to the writer, so a batch of messages can share one buffer.
void encode_message(MsgpackWriter& out, std::uint64_t seq, const L2Payload& payload,
                    const EncodingOptions& options = {});

std::vector<std::uint8_t> encode_message(std::uint64_t seq, const L2Payload& payload,
                                         const EncodingOptions& options = {});

}  // namespace orderlens::relay_sim
