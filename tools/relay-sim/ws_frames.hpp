// The server's side of WebSocket framing (RFC 6455): the accept key of the opening handshake,
// unmasked frames to the client, and the reading of the client's masked frames into messages.
// The endpoint frames by hand so that it can batch many messages into one write and send
// exactly the frames a misbehaving relay would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orderlens::relay_sim {

enum class Opcode : std::uint8_t {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xa,
};

// Sec-WebSocket-Accept for the client's Sec-WebSocket-Key.
std::string websocket_accept_key(std::string_view client_key);

// Appends one final, unmasked frame.
void append_frame(std::vector<std::uint8_t>& out, Opcode opcode,
                  std::span<const std::uint8_t> payload);
void append_frame(std::vector<std::uint8_t>& out, Opcode opcode, std::string_view payload);

// A whole data message (fragments joined) or one control frame from the client.
struct ClientFrame {
    Opcode opcode;
    std::string payload;
};

// Takes the client's bytes as they come and gives back complete messages. Frames must be
// masked, as RFC 6455 requires of a client.
class ClientFrameReader {
  public:
    static constexpr std::size_t kMaxMessage = 16 * 1024 * 1024;

    void feed(std::span<const std::uint8_t> bytes);

    // The next message, nothing while more bytes are needed, or the protocol fault.
    std::expected<std::optional<ClientFrame>, std::string> next();

  private:
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
    std::optional<ClientFrame> partial_;  // a fragmented data message being joined
};

}  // namespace orderlens::relay_sim
