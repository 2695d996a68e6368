// The relay's QUIC endpoint, simulated: a real QUIC server (ALPN "brantelle-l2") that checks
// the auth line on the client's control stream, takes the subscribe lines, plays the feed as
// datagrams and as length-prefixed unidirectional streams, and misbehaves when told to. It
// runs on the run time's scheduler; its methods may be called from any thread that is not one
// of its tasks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "feed/src/relay_message.hpp"
#include "platform/runtime/error.hpp"
#include "tools/relay-sim/feed_settings.hpp"
#include "tools/relay-sim/quic_server.hpp"

namespace orderlens::relay_sim {

// How relay messages travel.
enum class QuicCarrier {
    Datagram,  // one message per datagram
    Stream,    // one message per unidirectional stream, after its 4-byte big-endian length
    Auto,      // a datagram when the message fits in one, else a stream
};

// What the endpoint can be told to do on a link.
namespace quic_action {
// A relay message; with `seq` set it carries that number and the numbering goes on from it.
struct Message {
    L2Payload payload;
    std::optional<std::uint64_t> seq;
    QuicCarrier carrier = QuicCarrier::Datagram;
};
struct Datagram {  // a datagram of any bytes, garbage included
    std::vector<std::uint8_t> bytes;
};
struct Stream {  // a unidirectional stream of exactly these bytes, length prefix included
    std::vector<std::uint8_t> bytes;
    bool finish = true;  // false leaves the stream open, stalled after its bytes
};
struct SkipSequence {  // the next `count` numbers are never sent
    std::uint64_t count = 1;
};
struct Close {  // the connection closed with this code and reason
    std::uint64_t code = 0;
    std::string reason;
};
struct Silence {};  // the whole endpoint stops answering and sending, as a vanished server
}  // namespace quic_action

using QuicAction =
    std::variant<quic_action::Message, quic_action::Datagram, quic_action::Stream,
                 quic_action::SkipSequence, quic_action::Close, quic_action::Silence>;

// The reply the endpoint writes to an auth line: its bytes as they are, line feed included.
inline constexpr std::string_view kAuthAccepted = "{\"status\":\"ok\"}\n";
inline constexpr std::string_view kAuthRejected =
    "{\"status\":\"error\",\"message\":\"invalid api key\"}\n";

struct QuicEndpointConfig : QuicServerSettings {
    FeedSettings feed{};
    QuicCarrier carrier = QuicCarrier::Auto;  // how the synthetic feed travels
    std::vector<QuicAction> on_subscribe{};   // played to a link right after its subscription
    // Bytes written instead of the usual reply to the auth line; the control stream is
    // finished after them when `finish_after_reply` is set.
    std::optional<std::string> auth_reply{};
    bool finish_after_reply = false;
    bool silent = false;  // never answers anything, so handshakes time out
};

// One line a client wrote on a control stream, in arrival order over all links.
struct ControlLine {
    std::size_t link = 0;  // 1 for the first link the endpoint accepted, and so on
    std::string text;      // without its line feed
};

class QuicEndpoint {
  public:
    // Binds the endpoint and starts accepting; fails when the address cannot be bound or the
    // certificate or key cannot be loaded.
    static std::expected<std::unique_ptr<QuicEndpoint>, Error> start(QuicEndpointConfig config);
    ~QuicEndpoint();
    QuicEndpoint(const QuicEndpoint&) = delete;
    QuicEndpoint& operator=(const QuicEndpoint&) = delete;

    std::uint16_t port() const { return port_; }
    // quic:// with the bound address and port.
    std::string url() const;

    // Queues the action on every open link.
    void perform(QuicAction action);

    std::vector<ControlLine> lines() const;
    // The control stream's bytes of one link exactly as they came.
    std::string control_bytes(std::size_t link) const;
    // How each closed link ended, as the transport tells it, in the order they closed.
    std::vector<std::string> close_reasons() const;
    std::size_t links_opened() const;
    std::size_t links_closed() const;

    static constexpr std::chrono::seconds kWait{10};
    // Wait until the condition holds over what the endpoint has seen, or the time is up.
    bool wait_for_line(std::string_view text, std::chrono::milliseconds timeout = kWait) const;
    bool wait_for_lines(std::size_t count, std::chrono::milliseconds timeout = kWait) const;
    bool wait_for_links(std::size_t count, std::chrono::milliseconds timeout = kWait) const;
    bool wait_for_links_closed(std::size_t count, std::chrono::milliseconds timeout = kWait) const;

    // Ends every link and the endpoint; also done by the destructor.
    void stop();

    struct Shared;

  private:
    QuicEndpoint(std::shared_ptr<Shared> shared, std::uint16_t port);

    std::shared_ptr<Shared> shared_;
    std::uint16_t port_;
};

}  // namespace orderlens::relay_sim
