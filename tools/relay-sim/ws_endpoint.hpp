// The relay's WebSocket endpoint, simulated: a real ws:// or wss:// server that takes the
// client's JSON commands, plays the feed as binary MessagePack messages with sequence numbers,
// sends "Ping" and "Status" texts and protocol pings, and misbehaves when told to. It runs on the
// run time's scheduler; its methods may be called from any thread that is not one of its tasks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "feed/src/relay_message.hpp"
#include "platform/runtime/error.hpp"
#include "tools/relay-sim/feed_settings.hpp"
#include "tools/relay-sim/ws_frames.hpp"

namespace orderlens::relay_sim {

struct TlsFiles {
    std::filesystem::path certificate;  // PEM chain
    std::filesystem::path private_key;  // PEM
};

// What the endpoint can be told to do on a link.
namespace ws_action {
// A relay message; with `seq` set it carries that number and the numbering goes on from it.
struct Message {
    L2Payload payload;
    std::optional<std::uint64_t> seq;
};
struct Binary {  // a binary message of any bytes, garbage included
    std::vector<std::uint8_t> bytes;
};
struct Text {
    std::string text;
};
struct Ping {  // a protocol ping
    std::string payload;
};
struct SkipSequence {  // the next `count` numbers are never sent
    std::uint64_t count = 1;
};
struct Close {};  // a close frame (1000), then the TCP close once the client answers it
struct Drop {};   // the TCP close, without a close frame
// From here the link writes and answers nothing of its own (no feed, keep-alives, pongs or
// answers to the client); the actions it is told later still apply, a Close or a Drop included.
struct Stall {};
}  // namespace ws_action

using WsAction =
    std::variant<ws_action::Message, ws_action::Binary, ws_action::Text, ws_action::Ping,
                 ws_action::SkipSequence, ws_action::Close, ws_action::Drop, ws_action::Stall>;

struct WsEndpointConfig {
    std::string bind_address = "127.0.0.1";
    std::uint16_t port = 0;                // 0 takes a free port
    std::optional<TlsFiles> tls{};         // wss:// when set
    std::optional<std::string> api_key{};  // when set, the upgrade needs ?api_key= with it
    FeedSettings feed{};
    std::vector<WsAction> on_subscribe{};    // played to a link right after its subscription
    std::chrono::milliseconds keepalive{0};  // "Ping" text and protocol ping this often; 0: never
    bool stall_handshake = false;            // read the upgrade request, never answer it
};

// One message or control frame a client sent, in arrival order over all links.
struct ReceivedFrame {
    std::size_t link = 0;  // 1 for the first link the endpoint upgraded, and so on
    Opcode opcode = Opcode::Text;
    std::string payload;
};

struct UpgradeRequest {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::steady_clock::time_point at;
};

class WsEndpoint {
  public:
    // Binds the listener and starts accepting; fails when the address cannot be bound or the
    // certificate or key cannot be loaded.
    static std::expected<std::unique_ptr<WsEndpoint>, Error> start(WsEndpointConfig config);
    ~WsEndpoint();
    WsEndpoint(const WsEndpoint&) = delete;
    WsEndpoint& operator=(const WsEndpoint&) = delete;

    std::uint16_t port() const { return port_; }
    // ws:// or wss:// with the bound address and port.
    std::string url(std::string_view path_and_query = "/api/ws/l2") const;

    // Queues the action on every open link.
    void perform(WsAction action);

    std::vector<ReceivedFrame> frames() const;
    std::vector<UpgradeRequest> requests() const;
    // Links upgraded so far, and links ended so far (among them).
    std::size_t links_opened() const;
    std::size_t links_closed() const;

    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kWait{10};
    // Wait until the condition holds over what the endpoint has seen, or the time is up.
    bool wait_for_frame(const std::function<bool(const ReceivedFrame&)>& match,
                        std::chrono::milliseconds timeout = kWait) const;
    bool wait_for_text(std::string_view text, std::chrono::milliseconds timeout = kWait) const;
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = kWait) const;
    bool wait_for_links_closed(std::size_t count, std::chrono::milliseconds timeout = kWait) const;

    // Ends every link and the listener; also done by the destructor.
    void stop();

    struct Shared;

  private:
    WsEndpoint(std::shared_ptr<Shared> shared, std::uint16_t port);

    std::shared_ptr<Shared> shared_;
    std::uint16_t port_;
};

}  // namespace orderlens::relay_sim
