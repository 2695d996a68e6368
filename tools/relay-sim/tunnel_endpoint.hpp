// The relay's tunnel endpoint, simulated: a real QUIC server (ALPN "brantelle-tunnel") that
// checks the auth line on the client's control stream and then joins every further stream the
// client opens to a TCP address, once the stream's service line names the service it serves.
// On command it rejects the key, refuses the service, holds its auth replies back or drops
// the links. It runs on the run time's scheduler; its methods may be called from any thread
// that is not one of its tasks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "platform/runtime/error.hpp"
#include "tools/relay-sim/quic_server.hpp"

namespace orderlens::relay_sim {

// The replies the endpoint writes, line feed included.
inline constexpr std::string_view kTunnelAuthAccepted = "{\"status\":\"ok\"}\n";
inline constexpr std::string_view kTunnelAuthRejected =
    "{\"status\":\"error\",\"message\":\"invalid api key\"}\n";
inline constexpr std::string_view kTunnelServiceConnected = "{\"status\":\"connected\"}\n";
inline constexpr std::string_view kTunnelServiceRefused =
    "{\"status\":\"error\",\"message\":\"service refused\"}\n";

struct TunnelEndpointConfig : QuicServerSettings {
    std::string service = "ibkr";           // the one service it joins streams to
    boost::asio::ip::tcp::endpoint target;  // where that service's bytes go
};

class TunnelEndpoint {
  public:
    // Binds the endpoint and starts accepting; fails when the address cannot be bound or the
    // certificate or key cannot be loaded.
    static std::expected<std::unique_ptr<TunnelEndpoint>, Error> start(TunnelEndpointConfig config);
    ~TunnelEndpoint();
    TunnelEndpoint(const TunnelEndpoint&) = delete;
    TunnelEndpoint& operator=(const TunnelEndpoint&) = delete;

    std::uint16_t port() const { return port_; }
    // quic:// with the bound address and port.
    std::string url() const;

    // While set, every auth line is answered with kTunnelAuthRejected.
    void reject_keys(bool reject);
    // While set, every service line is answered with kTunnelServiceRefused.
    void refuse_services(bool refuse);
    // While set, auth replies wait; clearing it sends the waiting ones.
    void hold_auth_replies(bool hold);
    // Closes every open link with code 1 and the reason "dropped".
    void drop_links();

    // The lines clients wrote, without their line feeds, in arrival order over all links.
    std::vector<std::string> auth_lines() const;
    std::vector<std::string> service_lines() const;
    // How each closed link ended, as the transport tells it, in the order they closed.
    std::vector<std::string> close_reasons() const;
    std::size_t links_opened() const;

    static constexpr std::chrono::seconds kWait{10};
    // Wait until so many have been seen, or the time is up.
    bool wait_for_auth_lines(std::size_t count, std::chrono::milliseconds timeout = kWait) const;
    bool wait_for_links_closed(std::size_t count, std::chrono::milliseconds timeout = kWait) const;

    // Ends every link and the endpoint; also done by the destructor.
    void stop();

    struct Shared;

  private:
    TunnelEndpoint(std::shared_ptr<Shared> shared, std::uint16_t port);

    std::shared_ptr<Shared> shared_;
    std::uint16_t port_;
};

}  // namespace orderlens::relay_sim
