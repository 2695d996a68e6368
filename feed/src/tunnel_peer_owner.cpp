/*
 * Finds the owner of a loopback client socket by asking the kernel's sock_diag netlink interface
 * for the one TCP socket whose source is the peer endpoint and whose destination is the listener.
 * check_peer_is_same_user compares that socket's uid with the process's effective uid.
 * NetlinkSocket owns the netlink descriptor for a single query and closes it on every return path.
 * The request is sent once and one reply datagram is read; the first error message or well-formed
 * socket message in it decides the result.
 */
#include "feed/src/tunnel_peer_owner.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace orderlens::tunnel_client {
namespace {

using boost::asio::ip::tcp;

constexpr const char* kLookupFailed = "Could not find the owner of the local peer";

class NetlinkSocket {
  public:
    // SOCK_DGRAM with NETLINK_SOCK_DIAG opens the kernel's socket-diagnostics channel, and
    // SOCK_CLOEXEC keeps the descriptor out of child processes. A failed open leaves fd_ negative,
    // which the caller checks.
    NetlinkSocket() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
    ~NetlinkSocket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // Copying is deleted so the descriptor is closed exactly once.
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

Error system_error(int code) {
    // strerror turns either errno or the kernel's negated error code back into text.
    return Error(kLookupFailed, std::strerror(code));
}

// Writes an address into the diag request's four 32-bit words, in network byte order.
void put_address(__be32 (&words)[4], const boost::asio::ip::address& address) {
    // Zeroing first matters for IPv4: its four bytes fill only the first word, and the other three
    // must be zero for the exact match.
    std::memset(words, 0, sizeof(words));
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        std::memcpy(words, bytes.data(), bytes.size());
    } else {
        const auto bytes = address.to_v6().to_bytes();
        std::memcpy(words, bytes.data(), bytes.size());
    }
}

}  // namespace

std::expected<uid_t, Error> peer_socket_owner(const tcp::endpoint& local,
                                              const tcp::endpoint& peer) {
    // The request names one family for both addresses, so an IPv4 listener with an IPv6 peer, or
    // the reverse, cannot be looked up.
    if (local.address().is_v4() != peer.address().is_v4()) {
        return std::unexpected(Error(kLookupFailed, "address families differ"));
    }
    NetlinkSocket netlink;
    if (netlink.fd() < 0) {
        return std::unexpected(system_error(errno));
    }

    // One exact look-up, not a dump: the socket whose local end is the peer's address and
    // whose remote end is our listener's.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    // nlmsg_len is the size of the whole struct, covering the header and the request together.
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without NLM_F_DUMP the kernel answers with the one socket matching the full id, or with an
    // error message.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = peer.address().is_v4() ? AF_INET : AF_INET6;
    message.request.sdiag_protocol = IPPROTO_TCP;
    // All state bits are set, so the socket matches whatever TCP state it is in.
    message.request.idiag_states = ~0u;
    // Ports go in network byte order; the peer is the source because the socket looked up is the
    // client's own end.
    message.request.id.idiag_sport = htons(peer.port());
    message.request.id.idiag_dport = htons(local.port());
    put_address(message.request.id.idiag_src, peer.address());
    put_address(message.request.id.idiag_dst, local.address());
    // No cookie is given, so the kernel matches on addresses and ports alone.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    // A zeroed sockaddr_nl, with nl_pid 0, addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink.fd(), &message, sizeof(message), 0,
                 reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel)) < 0) {
        return std::unexpected(system_error(errno));
    }

    // The buffer is aligned for the nlmsghdr casts below, and one buffer of this size is read for
    // the single non-dump reply.
    alignas(nlmsghdr) std::array<char, 8192> reply{};
    ssize_t received = 0;
    // A signal that interrupts recv causes a retry rather than a failure.
    do {
        received = ::recv(netlink.fd(), reply.data(), reply.size(), 0);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        return std::unexpected(system_error(errno));
    }

    // NLMSG_OK and NLMSG_NEXT track the bytes left in an int, reducing it by each message's
    // aligned length.
    auto remaining = static_cast<int>(received);
    for (auto* header = reinterpret_cast<nlmsghdr*>(reply.data()); NLMSG_OK(header, remaining);
         header = NLMSG_NEXT(header, remaining)) {
        if (header->nlmsg_type == NLMSG_ERROR) {
            const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
            // The netlink error field holds a negated errno, for example -ENOENT when no socket
            // matches, so it is negated back for strerror.
            return std::unexpected(system_error(-failure->error));
        }
        // Messages of another type, or too short to hold an inet_diag_msg, are skipped rather than
        // read past their end.
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            continue;
        }
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        // A socket that no process holds any more (closed, orphaned or in time-wait) reports
        // no inode and no real owner, so it cannot be vouched for.
        if (found->idiag_inode == 0) {
            return std::unexpected(Error("Local peer has closed its socket"));
        }
        return static_cast<uid_t>(found->idiag_uid);
    }
    return std::unexpected(Error(kLookupFailed, "no reply from the kernel"));
}

std::expected<void, Error> check_peer_is_same_user(const tcp::endpoint& local,
                                                   const tcp::endpoint& peer) {
    auto owner = peer_socket_owner(local, peer);
    if (!owner) {
        return std::unexpected(owner.error());
    }
    // Only the effective uid is accepted, so a root-owned peer is refused like any other user
    // unless the program itself runs as root.
    if (*owner != ::geteuid()) {
        return std::unexpected(
            Error(fmt::format("Local peer belongs to another user (uid {})", *owner)));
    }
    return {};
}

}  // namespace orderlens::tunnel_client
