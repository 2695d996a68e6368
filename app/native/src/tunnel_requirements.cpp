/*
 * Checks the key before the broker host, so settings missing both report only the missing API key,
 * and neither value is altered on success.
 */
#include "app/native/src/tunnel_requirements.hpp"

namespace orderlens {

std::expected<std::string, Error> tunnel_api_key(const ConnectionSettings& settings) {
    std::string api_key = settings.api_key.value_or("");
    if (api_key.empty()) {
        return std::unexpected(Error("API key is required for quic-tunnel mode"));
    }
    if (settings.tunnel_ibkr_host.empty()) {
        return std::unexpected(Error("Tunnel IBKR Host is required for quic-tunnel mode"));
    }
    return api_key;
}

}  // namespace orderlens
