// The QUIC link to the relay service, shared by the relay client and the tunnel: a quic:// URL
// turned into an address and a TLS server name, a new client endpoint, the handshake, and the
// authentication with the API key on the control stream. Also the JSON lines the clients
// write on that stream and the reader of the server's reply lines.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/udp.hpp>

#include "platform/quic/connection.hpp"
#include "platform/runtime/error.hpp"
#include "platform/runtime/stop_signal.hpp"

namespace orderlens::quic_link {

inline constexpr std::string_view kRelayProtocol = "brantelle-l2";
inline constexpr std::string_view kTunnelProtocol = "brantelle-tunnel";

// An authenticated link. Its connection owns the endpoint; the control stream is the first
// bidirectional stream, on which the auth line went out and the reply came back.
struct QuicLink {
    quic::Connection connection;
    quic::SendStream control_send;
    quic::RecvStream control_recv;
    boost::asio::ip::udp::endpoint remote;
};

// Where a quic:// URL points before resolution: an address literal, or a host to resolve.
struct QuicTarget {
    std::optional<boost::asio::ip::udp::endpoint> address;  // set for an address literal
    std::string host;                                       // otherwise the host to resolve
    std::uint16_t port = 0;
};

// The URL rules: "quic://" first (case kept), then a socket address, or host and port split
// at the last colon with a decimal port of at most 65535 and an optional "+".
std::expected<QuicTarget, Error> parse_quic_url(std::string_view url);

struct ResolvedTarget {
    boost::asio::ip::udp::endpoint remote;
    std::string server_name;  // the host as written, or the address alone for a literal
};

// Resolves a host with one blocking call of the system resolver, on the calling thread; an IP
// address text needs no lookup.
std::expected<ResolvedTarget, Error> resolve_quic_target(const QuicTarget& target);

// Relay variant: watches the stop signal during the handshake; nothing (and no error) when
// the signal changed first. Logs under orderlens::quic_client.
runtime::Task<std::expected<std::optional<QuicLink>, Error>> open_relay_link(
    std::string url, std::optional<std::string> api_key, runtime::StopReceiver& stop);

// Tunnel variant: waits for the handshake alone. Logs under orderlens::tunnel_client.
runtime::Task<std::expected<QuicLink, Error>> open_tunnel_link(std::string url,
                                                               std::optional<std::string> api_key);

// One reply line: the bytes up to the first line feed (not included), at most 4096 of them,
// read one byte at a time so nothing beyond the line feed is taken, as UTF-8 text.
runtime::Task<std::expected<std::string, Error>> read_control_line(quic::RecvStream& stream);

// The lines the clients write: compact JSON objects, members in the order given, each
// followed by a line feed.
std::string auth_line(const std::optional<std::string>& api_key);
std::string subscribe_line(std::string_view symbol);
std::string luld_subscribe_line(std::string_view symbol);
std::string set_depth_line(std::string_view symbol, std::int32_t depth);

// A JSON string literal of the text, quotes included.
std::string json_string(std::string_view text);

// Rust-style description of the first fault of bytes that are not UTF-8, or nothing.
std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace orderlens::quic_link
