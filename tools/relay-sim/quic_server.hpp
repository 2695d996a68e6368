// What the simulated relay's QUIC endpoints share: where they listen, their certificate and the
// key they want, and binding a QUIC server from that.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/quic/server_endpoint.hpp"
#include "platform/runtime/error.hpp"

namespace orderlens::relay_sim {

struct QuicServerSettings {
    std::string bind_address = "127.0.0.1";
    std::uint16_t port = 0;                // 0 takes a free port
    std::filesystem::path certificate;     // PEM chain
    std::filesystem::path private_key;     // PEM
    std::optional<std::string> api_key{};  // when set, other keys are refused
};

// Fails when the address is not an IP address, the certificate or key cannot be loaded or the
// port cannot be bound.
std::expected<quic::ServerEndpoint, Error> bind_quic_server(const QuicServerSettings& settings,
                                                            std::string alpn);

}  // namespace orderlens::relay_sim
