// The relay URL of the WebSocket route: what the link needs of it, and the form of it that may
// be logged, without the API key.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/runtime/error.hpp"

namespace orderlens::ws_client {

struct RelayAddress {
    bool tls = false;              // wss://
    std::string host;              // for name resolution and TLS; an IPv6 literal without brackets
    std::string port;              // the URL's port, or 80 / 443
    std::string host_header;       // host and port as the URL writes them, for the Host header
    std::string target;            // path and query, "/" when the path is empty
    bool host_is_address = false;  // an IP literal: no server name indication
};

// Accepts ws:// and wss:// URLs with a host. The error texts never repeat the URL, which may
// carry the API key.
std::expected<RelayAddress, Error> parse_relay_url(std::string_view url);

// The URL without its `api_key` query parameters.
std::string without_api_key(std::string_view url);

}  // namespace orderlens::ws_client
