// What the tunnel is told when it starts, copied into the accept loop and each connection task.
#pragma once

#include <string>

namespace orderlens::tunnel_client {

struct TunnelSettings {
    std::string tunnel_url;  // quic://host:port of the tunnel endpoint
    std::string api_key;
    std::string service;  // named in every stream's service line
};

}  // namespace orderlens::tunnel_client
