/*
 * Runs one accepted loopback connection. open_service_stream performs every step that can fail
 * before any byte is copied, in a fixed order: check the peer's owner, acquire the shared link,
 * open a stream, send the service line and check the reply. Because the owner check comes first, a
 * connection from another user never causes a link to be set up. run_tunnel_connection either logs
 * that failure or hands the stream to copy_both_ways. The socket belongs to this task and goes
 * away when the task returns.
 */
#include "feed/src/tunnel_connection.hpp"

#include <expected>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "feed/src/quic_link.hpp"
#include "feed/src/tunnel_copy.hpp"
#include "feed/src/tunnel_peer_owner.hpp"
#include "platform/log/log.hpp"

namespace orderlens::tunnel_client {
namespace {

using boost::asio::ip::tcp;

// Doubled braces are literal braces in fmt, so the result is a one-line JSON object whose service
// value is what json_string makes of the name, ended by a newline.
std::string service_line(const std::string& service) {
    return fmt::format("{{\"service\":{}}}\n", quic_link::json_string(service));
}

// Everything before the copies: the data stream, once the endpoint has joined it to the
// service.
runtime::Task<std::expected<quic::BidiStream, Error>> open_service_stream(
    const tcp::socket& socket, const tcp::endpoint& peer, TunnelLinkSlot& slot,
    const TunnelSettings& settings) {
    boost::system::error_code error;
    // The listener's own address is needed because the owner lookup matches both ends of the
    // connection.
    const auto local = socket.local_endpoint(error);
    if (error) {
        co_return std::unexpected(Error(error.message()));
    }
    // Every local user can reach the loopback port; only our own user may use the account.
    if (auto same_user = check_peer_is_same_user(local, peer); !same_user) {
        co_return std::unexpected(std::move(same_user.error()));
    }
    // This may wait on the slot's lock while another task sets up a link, and a link that has
    // closed is replaced inside this call.
    auto link = co_await acquire_tunnel_link(slot, settings.tunnel_url, settings.api_key);
    if (!link) {
        co_return std::unexpected(std::move(link.error()));
    }
    auto stream = co_await link->open_bidi();
    if (!stream) {
        co_return std::unexpected(Error::wrap("Failed to open tunnel stream", stream.error()));
    }
    const std::string request = service_line(settings.service);
    const auto sent = co_await stream->send.write_all(request);
    if (!sent) {
        co_return std::unexpected(Error::wrap("Failed to send service request", sent.error()));
    }
    // The reply line is read from the same stream that will carry the data afterwards.
    auto reply = co_await quic_link::read_control_line(stream->recv);
    if (!reply) {
        co_return std::unexpected(std::move(reply.error()));
    }
    // Only the presence of the quoted word connected is checked; any reply without it fails and is
    // quoted in the error text.
    if (reply->find("\"connected\"") == std::string::npos) {
        co_return std::unexpected(Error(fmt::format("Tunnel handshake failed: {}", *reply)));
    }
    co_return std::move(*stream);
}

}  // namespace

runtime::Task<void> run_tunnel_connection(tcp::socket socket, tcp::endpoint peer,
                                          std::shared_ptr<TunnelLinkSlot> slot,
                                          TunnelSettings settings) {
    const std::string peer_text = fmt::format("{}", fmt::streamed(peer));
    auto stream = co_await open_service_stream(socket, peer, *slot, settings);
    if (!stream) {
        log::warn(log::kTunnelClient, "Tunnel session from {} ended: {}", peer_text,
                  stream.error().text);
        co_return;
    }
    log::debug(log::kTunnelClient, "Tunnel established: {} -> {} (service: {})", peer_text,
               settings.tunnel_url, settings.service);
    // This returns only after both directions have ended, so the closed line below reports both
    // results.
    const auto results = co_await copy_both_ways(socket, *stream);
    log::debug(log::kTunnelClient, "Tunnel closed: {} (tcp->quic: {}, quic->tcp: {})", peer_text,
               describe(results.tcp_to_quic), describe(results.quic_to_tcp));
}

}  // namespace orderlens::tunnel_client
