// The command-line options record, its defaults, and the reading of a command line into it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace orderlens {

// The relay service's default host, named in the three default URLs.
inline constexpr char kDefaultRelayHost[] = "relay.brantelle.net";
inline constexpr char kDefaultRemote[] = "wss://relay.brantelle.net/api/ws/l2";
inline constexpr char kDefaultQuicUrl[] = "quic://relay.brantelle.net:4433";

struct Args {
    std::optional<std::string> symbol;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::int32_t client_id = 1100;
    std::int32_t ibkr_rows = 10;
    std::uint64_t depth = 10;
    bool luld_enabled = false;
    bool chart = false;
    std::string remote = kDefaultRemote;
    std::optional<std::string> api_key;
    bool direct = false;
    std::string quic_url = kDefaultQuicUrl;
    std::string protocol = "quic";
    std::string tunnel_quic_url = kDefaultQuicUrl;
    std::optional<std::string> tunnel_ibkr_host;
    std::string log_level = "info";
    std::string log_file = "/tmp/orderlens-tui.log";

    bool operator==(const Args&) const = default;
};

// Every option at its default.
inline Args args_default() {
    return Args{};
}

// Why reading a command line gave no options: help or the version was asked for (the text is
// what goes to standard output, line feed included), or the command line is invalid (the text
// is the parser's message).
struct ArgsStop {
    enum class Kind { Help, Version, Invalid };
    Kind kind;
    std::string text;
};

// Reads the process's arguments, the first being the program's own path.
std::expected<Args, ArgsStop> parse_args(std::span<const std::string> arguments);

}  // namespace orderlens
