// Who owns the other end of a loopback TCP connection. The tunnel's listener is reachable by
// every local user, so it carries only connections whose peer socket belongs to the user the
// program runs as; the kernel's socket table (sock_diag) tells the owner.
#pragma once

#include <sys/types.h>

#include <expected>

#include <boost/asio/ip/tcp.hpp>

#include "platform/runtime/error.hpp"

namespace orderlens::tunnel_client {

// The user id owning the socket whose local address is `peer` and whose remote address is
// `local`, that is the client end of a connection we accepted on `local`. Fails when no such
// socket is found, or when no process holds it any more (it has been closed).
std::expected<uid_t, Error> peer_socket_owner(const boost::asio::ip::tcp::endpoint& local,
                                              const boost::asio::ip::tcp::endpoint& peer);

// Succeeds only when the peer socket belongs to the program's effective user.
std::expected<void, Error> check_peer_is_same_user(const boost::asio::ip::tcp::endpoint& local,
                                                   const boost::asio::ip::tcp::endpoint& peer);

}  // namespace orderlens::tunnel_client
