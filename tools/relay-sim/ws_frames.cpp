/*
 * Builds the server's WebSocket frames and reads the client's. `websocket_accept_key` appends the
 * fixed handshake GUID to the client key, then SHA-1 hashes and Base64-encodes the result.
 * `append_frame` writes one final, unmasked frame, using the shortest length form that fits.
 * `ClientFrameReader::feed` appends bytes to a buffer. `next` parses frames from `start_`, unmasks
 * them, and joins fragments in `partial_` until a final frame completes the message.
 */
#include "tools/relay-sim/ws_frames.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace orderlens::relay_sim {
namespace {

constexpr std::string_view kHandshakeGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

bool is_control(Opcode opcode) {
    return (static_cast<std::uint8_t>(opcode) & 0x8) != 0;
}

bool is_known(std::uint8_t opcode) {
    return opcode <= 0x2 || (opcode >= 0x8 && opcode <= 0xa);
}

}  // namespace

std::string websocket_accept_key(std::string_view client_key) {
    std::string input(client_key);
    input += kHandshakeGuid;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    // A 20-byte digest encodes to 4*((20+2)/3) = 28 characters, plus one for the NUL that
    // EVP_EncodeBlock writes; the returned length leaves that NUL out.
    unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
    const int length = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
}

void append_frame(std::vector<std::uint8_t>& out, Opcode opcode,
                  std::span<const std::uint8_t> payload) {
    out.push_back(static_cast<std::uint8_t>(0x80 | static_cast<std::uint8_t>(opcode)));
    const std::uint64_t size = payload.size();
    // Payloads up to 125 bytes put the length in the second byte. Up to 65535, a 126 is followed
    // by a 16-bit big-endian length; e.g. 300 gives 126, 0x01, 0x2c. Anything larger gets 127 and
    // a 64-bit length.
    if (size < 126) {
        out.push_back(static_cast<std::uint8_t>(size));
    } else if (size <= 0xffff) {
        out.push_back(126);
        out.push_back(static_cast<std::uint8_t>(size >> 8));
        out.push_back(static_cast<std::uint8_t>(size));
    } else {
        out.push_back(127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            out.push_back(static_cast<std::uint8_t>(size >> shift));
        }
    }
    out.insert(out.end(), payload.begin(), payload.end());
}

void append_frame(std::vector<std::uint8_t>& out, Opcode opcode, std::string_view payload) {
    append_frame(out, opcode,
                 std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
}

void ClientFrameReader::feed(std::span<const std::uint8_t> bytes) {
    // Drops the bytes `next` has already consumed so the buffer does not grow without bound;
    // `start_` must be reset to 0 along with it.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::expected<std::optional<ClientFrame>, std::string> ClientFrameReader::next() {
    for (;;) {
        const std::span<const std::uint8_t> data(buffer_.data() + start_, buffer_.size() - start_);
        // An incomplete header yields an empty optional and consumes nothing, so the caller must
        // feed more bytes.
        if (data.size() < 2) {
            return std::nullopt;
        }
        const bool fin = (data[0] & 0x80) != 0;
        const std::uint8_t code = data[0] & 0x0f;
        if ((data[0] & 0x70) != 0) {
            return std::unexpected("reserved bits set");
        }
        if (!is_known(code)) {
            return std::unexpected("unknown opcode");
        }
        if ((data[1] & 0x80) == 0) {
            return std::unexpected("unmasked client frame");
        }
        const auto opcode = static_cast<Opcode>(code);
        std::size_t header = 2;
        std::uint64_t size = data[1] & 0x7f;
        // A length field of 126 or 127 means a 2- or 8-byte big-endian length follows, and parsing
        // waits until those bytes are present.
        if (size == 126 || size == 127) {
            const std::size_t width = size == 126 ? 2 : 8;
            if (data.size() < header + width) {
                return std::nullopt;
            }
            size = 0;
            for (std::size_t i = 0; i < width; ++i) {
                size = (size << 8) | data[header + i];
            }
            header += width;
        }
        if (is_control(opcode) && (size > 125 || !fin)) {
            return std::unexpected("bad control frame");
        }
        const std::size_t joined = partial_ ? partial_->payload.size() : 0;
        // Written as a subtraction so a huge 64-bit length cannot overflow the sum. The check
        // comes before waiting for the payload, so an oversized frame fails at once instead of
        // being buffered.
        if (size > kMaxMessage - joined) {
            return std::unexpected("message too big");
        }
        // A frame needs the header, 4 mask bytes and the payload; e.g. a 5-byte payload needs
        // 2+4+5 = 11 bytes.
        if (data.size() < header + 4 + size) {
            return std::nullopt;
        }
        const std::uint8_t* mask = data.data() + header;
        std::string payload(static_cast<std::size_t>(size), '\0');
        for (std::size_t i = 0; i < payload.size(); ++i) {
            payload[i] = static_cast<char>(data[header + 4 + i] ^ mask[i % 4]);
        }
        start_ += header + 4 + static_cast<std::size_t>(size);

        // Control frames may arrive between fragments and are returned at once, leaving `partial_`
        // untouched.
        if (is_control(opcode)) {
            return ClientFrame{opcode, std::move(payload)};
        }
        if (opcode == Opcode::Continuation) {
            if (!partial_) {
                return std::unexpected("continuation without a message");
            }
            partial_->payload += payload;
        } else {
            if (partial_) {
                return std::unexpected("new message inside a fragmented one");
            }
            partial_ = ClientFrame{opcode, std::move(payload)};
        }
        // A non-final fragment loops on to parse the next buffered frame.
        if (fin) {
            auto message = std::move(*partial_);
            partial_.reset();
            return message;
        }
    }
}

}  // namespace orderlens::relay_sim
