#include "feed/src/quic_link.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "platform/quic/client_endpoint.hpp"
#include "platform/quic/socket_address.hpp"
#include "platform/runtime/select.hpp"
#include "platform/text/utf8.hpp"

namespace orderlens::quic_link {
namespace {

using boost::asio::ip::udp;

constexpr std::string_view kScheme = "quic://";
// The size check runs after each byte is appended, so a line of exactly 4096 bytes passes and the
// 4097th byte fails.
constexpr std::size_t kMaxReplyLine = 4096;

// What differs between the two users of a link.
struct Variant {
    // Given to the TLS configuration for every connection of this variant.
    std::string_view protocol;
    std::string_view log_target;
    // When true, the extra connecting and authenticated log lines are written and the auth failure
    // text says "Tunnel".
    bool tunnel;
};

constexpr Variant kRelay{kRelayProtocol, log::kQuicClient, false};
constexpr Variant kTunnel{kTunnelProtocol, log::kTunnelClient, true};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A u16 as Rust's str::parse reads one: an optional "+", then decimal digits.
std::expected<std::uint16_t, std::string> parse_port(std::string_view text) {
    if (text.empty()) {
        return std::unexpected("cannot parse integer from empty string");
    }
    // A lone "+" leaves no digits and fails as an invalid digit, and so does a leading "-".
    std::string_view digits = text.front() == '+' ? text.substr(1) : text;
    if (digits.empty()) {
        return std::unexpected("invalid digit found in string");
    }
    // Leading zeros are accepted ("0080" gives 80). The bound is checked after every digit:
    // "65536" reaches 6553*10+6 = 65536 and is rejected before any further digit can overflow.
    std::uint32_t value = 0;
    for (const char c : digits) {
        if (!is_digit(c)) {
            return std::unexpected("invalid digit found in string");
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) {
            return std::unexpected("number too large to fit in target type");
        }
    }
    return static_cast<std::uint16_t>(value);
}

// Digits only, as a socket address's port is written.
std::optional<std::uint16_t> literal_port(std::string_view text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) {
        return std::nullopt;
    }
    auto port = parse_port(text);
    return port ? std::optional(*port) : std::nullopt;
}

// An IPv4 address and port (192.0.2.7:4433) or a bracketed IPv6 address and port
// ([2001:db8::1]:4433).
std::optional<udp::endpoint> socket_address(std::string_view rest) {
    boost::system::error_code ec;
    // The first "]:" closes the address: "[::1]:4433" gives close = 4, address text "::1" and port
    // text "4433".
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find("]:");
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        const auto address =
            boost::asio::ip::make_address_v6(std::string(rest.substr(1, close - 1)), ec);
        const auto port = literal_port(rest.substr(close + 2));
        if (ec || !port) {
            return std::nullopt;
        }
        return udp::endpoint(address, *port);
    }
    // Only IPv4 is tried here, split at the last colon; "localhost:4433" fails make_address_v4 and
    // returns nothing.
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const auto address = boost::asio::ip::make_address_v4(std::string(rest.substr(0, colon)), ec);
    const auto port = literal_port(rest.substr(colon + 1));
    if (ec || !port) {
        return std::nullopt;
    }
    return udp::endpoint(address, *port);
}

// Everything up to the handshake: configuration, endpoint and the start of the connection.
struct Started {
    quic::Connecting connecting;
    udp::endpoint remote;
};

std::expected<Started, Error> start(std::string_view url, const Variant& variant) {
    auto target = parse_quic_url(url);
    if (!target) {
        return std::unexpected(target.error());
    }
    auto resolved = resolve_quic_target(*target);
    if (!resolved) {
        return std::unexpected(resolved.error());
    }
    auto tls = quic::ClientTlsConfig::make(std::string(variant.protocol));
    if (!tls) {
        return std::unexpected(tls.error());
    }
    // Each call binds its own endpoint on the IPv4 any address with a system-chosen port.
    auto endpoint =
        quic::ClientEndpoint::bind(udp::endpoint(boost::asio::ip::address_v4::any(), 0));
    if (!endpoint) {
        return std::unexpected(endpoint.error());
    }
    if (variant.tunnel) {
        log::info(variant.log_target, "Tunnel connecting to {} ({})", url,
                  quic::to_text(resolved->remote));
    }
    // Returns as soon as the handshake has begun; the callers wait for it to finish.
    auto connecting = endpoint->connect(*tls, resolved->remote, resolved->server_name);
    if (!connecting) {
        return std::unexpected(connecting.error());
    }
    // The remote is kept for the connected log line and for the link.
    return Started{std::move(*connecting), resolved->remote};
}

// After the handshake: the connected line, the control stream, the auth line and its reply.
runtime::Task<std::expected<QuicLink, Error>> authenticate(quic::Connection connection,
                                                           udp::endpoint remote,
                                                           std::optional<std::string> api_key,
                                                           std::string url, Variant variant) {
    if (variant.tunnel) {
        log::info(variant.log_target, "Tunnel QUIC connected to {}", quic::to_text(remote));
    } else {
        log::info(variant.log_target, "L2 QUIC: connected to {}", quic::to_text(remote));
    }
    // The first stream opened becomes the control stream, which QuicLink keeps for later command
    // lines.
    auto control = co_await connection.open_bidi();
    if (!control) {
        co_return std::unexpected(control.error());
    }
    const auto written = co_await control->send.write_all(auth_line(api_key));
    if (!written) {
        co_return std::unexpected(written.error());
    }
    auto reply = co_await read_control_line(control->recv);
    if (!reply) {
        co_return std::unexpected(reply.error());
    }
    // A plain substring test, so any reply line containing "ok" in quotes, in any field, counts as
    // success.
    if (reply->find("\"ok\"") == std::string::npos) {
        co_return std::unexpected(Error(variant.tunnel
                                            ? fmt::format("Tunnel auth failed: {}", *reply)
                                            : fmt::format("QUIC auth failed: {}", *reply)));
    }
    if (variant.tunnel) {
        log::info(variant.log_target, "Tunnel authenticated with {}", url);
    }
    // The control streams move into the link, so later command lines go out on the same stream.
    co_return QuicLink{std::move(connection), std::move(control->send), std::move(control->recv),
                       remote};
}

}  // namespace

std::expected<QuicTarget, Error> parse_quic_url(std::string_view url) {
    if (!url.starts_with(kScheme)) {
        return std::unexpected(Error("QUIC URL must start with quic://"));
    }
    const std::string_view rest = url.substr(kScheme.size());
    // A socket address is tried first, so for a literal the host stays empty and the address is
    // set.
    if (auto address = socket_address(rest)) {
        return QuicTarget{*address, {}, address->port()};
    }
    // Host and port split at the last colon: "example.com:4433" gives host "example.com", and
    // "::1:443" gives host "::1" and port 443.
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) {
        return std::unexpected(Error(fmt::format("QUIC URL must include port: {}", rest)));
    }
    const std::string_view port_text = rest.substr(colon + 1);
    auto port = parse_port(port_text);
    if (!port) {
        return std::unexpected(
            Error(fmt::format("Invalid port '{}': {}", port_text, port.error())));
    }
    return QuicTarget{std::nullopt, std::string(rest.substr(0, colon)), *port};
}

std::expected<ResolvedTarget, Error> resolve_quic_target(const QuicTarget& target) {
    if (target.address) {
        // For a literal, the server name is the address text without the port.
        return ResolvedTarget{*target.address, target.address->address().to_string()};
    }
    boost::system::error_code ec;
    // An IP text that make_address accepts skips the resolver, but the server name keeps the host
    // as written.
    const auto ip = boost::asio::ip::make_address(target.host, ec);
    if (!ec) {
        return ResolvedTarget{udp::endpoint(ip, target.port), target.host};
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(target.port);
    const int rv = ::getaddrinfo(target.host.c_str(), service.c_str(), &hints, &found);
    if (rv != 0) {
        // For EAI_SYSTEM the reason comes from errno, otherwise from gai_strerror.
        const char* reason = rv == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rv);
        return std::unexpected(
            Error(fmt::format("DNS resolution failed for '{}': {}", target.host, reason)));
    }
    std::optional<udp::endpoint> first;
    // Takes the first IPv4 or IPv6 entry in the resolver's order and ignores the rest.
    for (const addrinfo* entry = found; entry != nullptr && !first; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET || entry->ai_family == AF_INET6) {
            udp::endpoint endpoint;
            // Copies the raw socket address bytes, then sets the endpoint's size to their length.
            std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
            endpoint.resize(entry->ai_addrlen);
            first = endpoint;
        }
    }
    ::freeaddrinfo(found);
    if (!first) {
        return std::unexpected(Error(fmt::format("No addresses found for '{}'", target.host)));
    }
    return ResolvedTarget{*first, target.host};
}

runtime::Task<std::expected<std::optional<QuicLink>, Error>> open_relay_link(
    std::string url, std::optional<std::string> api_key, runtime::StopReceiver& stop) {
    auto started = start(url, kRelay);
    if (!started) {
        co_return std::unexpected(started.error());
    }
    // The stop signal is looked at first, so it wins over a handshake that ends at once.
    const auto first = co_await runtime::select(stop, started->connecting);
    // Index 0 is the stop signal: an empty optional is returned rather than an error, and the
    // pending connection is dropped unread.
    if (first == 0) {
        co_return std::optional<QuicLink>{};
    }
    // Read only after select has reported that the handshake ended.
    auto connection = started->connecting.result();
    if (!connection) {
        co_return std::unexpected(connection.error());
    }
    auto link = co_await authenticate(std::move(*connection), started->remote, std::move(api_key),
                                      std::move(url), kRelay);
    if (!link) {
        co_return std::unexpected(link.error());
    }
    co_return std::optional<QuicLink>(std::move(*link));
}

runtime::Task<std::expected<QuicLink, Error>> open_tunnel_link(std::string url,
                                                               std::optional<std::string> api_key) {
    auto started = start(url, kTunnel);
    if (!started) {
        co_return std::unexpected(started.error());
    }
    // No stop signal is watched, so this waits until the handshake either succeeds or fails.
    auto connection = co_await started->connecting.established();
    if (!connection) {
        co_return std::unexpected(connection.error());
    }
    auto link = co_await authenticate(std::move(*connection), started->remote, std::move(api_key),
                                      std::move(url), kTunnel);
    co_return link;
}

runtime::Task<std::expected<std::string, Error>> read_control_line(quic::RecvStream& stream) {
    std::string line;
    for (;;) {
        std::uint8_t byte = 0;
        // A stream that ends before a line feed makes read_exact fail, which is reported as a
        // read_line failure.
        const auto read = co_await stream.read_exact(std::span(&byte, 1));
        if (!read) {
            co_return std::unexpected(
                Error(fmt::format("read_line failed: {}", read.error().text)));
        }
        if (byte == '\n') {
            break;
        }
        line.push_back(static_cast<char>(byte));
        if (line.size() > kMaxReplyLine) {
            co_return std::unexpected(Error("Response too large"));
        }
    }
    // The UTF-8 check runs only once the whole line is in hand.
    if (auto fault = utf8_error(line)) {
        co_return std::unexpected(Error(std::move(*fault)));
    }
    co_return line;
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::string auth_line(const std::optional<std::string>& api_key) {
    // The doubled braces are fmt escapes for literal braces. Without a key, the api_key member is
    // written as an empty JSON string.
    return fmt::format("{{\"action\":\"auth\",\"api_key\":{}}}\n",
                       json_string(api_key.value_or("")));
}

std::string subscribe_line(std::string_view symbol) {
    return fmt::format("{{\"action\":\"subscribe\",\"symbol\":{}}}\n", json_string(symbol));
}

std::string luld_subscribe_line(std::string_view symbol) {
    return fmt::format("{{\"action\":\"subscribe_luld\",\"symbol\":{}}}\n", json_string(symbol));
}

std::string set_depth_line(std::string_view symbol, std::int32_t depth) {
    // The depth is written as a bare decimal integer, sign included.
    return fmt::format("{{\"action\":\"set_depth\",\"symbol\":{},\"depth\":{}}}\n",
                       json_string(symbol), depth);
}

std::optional<std::string> utf8_error(std::string_view text) {
    const auto fault = utf8::first_ill_formed(utf8::bytes_of(text));
    if (!fault) {
        return std::nullopt;
    }
    // A text that stops in the middle of a sequence gets the incomplete message; otherwise the
    // length of the sequence's valid prefix is reported along with the index.
    if (fault->truncated) {
        return fmt::format("incomplete utf-8 byte sequence from index {}", fault->index);
    }
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", fault->valid_prefix,
                       fault->index);
}

}  // namespace orderlens::quic_link
