/*
 * Runs a QUIC server on one UDP socket. A coroutine on the socket's strand receives datagrams and
 * hands each one to the connection registered for the sender's address; if the sender has no
 * connection, ngtcp2_accept decides whether the packet can start a new one. When a connection's
 * handshake finishes, its callback queues a Connection under the mutex and wakes any accept()
 * waiting through an AcceptSource. The address map is used only on the strand, so finish hooks and
 * close() post their work there. Closing sets the closed flag, drops unaccepted connections,
 * closes live ones implicitly and calls close_soon on the socket.
 */
#include "platform/quic/server_endpoint.hpp"

#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "platform/quic/detail/connection_state.hpp"
#include "platform/quic/detail/udp_socket.hpp"
#include "platform/runtime/select.hpp"

namespace orderlens::quic {
namespace detail {

// State shared by a ServerEndpoint and its receive coroutine. run holds a shared_ptr to it for as
// long as it loops, while connection callbacks hold only weak pointers.
struct ServerCore : std::enable_shared_from_this<ServerCore> {
    ServerCore(std::shared_ptr<UdpSocket> socket, ServerTlsConfig tls)
        : socket(std::move(socket)), tls(std::move(tls)) {}

    std::shared_ptr<UdpSocket> socket;
    ServerTlsConfig tls;
    // Connections by the client's address; used on the socket's strand only.
    std::map<boost::asio::ip::udp::endpoint, std::shared_ptr<ConnectionState>> connections;

    std::mutex mutex;  // guards what follows
    // Connections whose handshake has finished but which no accept() has taken yet; they are
    // handed out first in, first out, in the order on_accepted queued them.
    std::deque<Connection> accepted;
    bool closed = false;
    // Wakers of accept() calls blocked in select; on_accepted and close() notify all of them.
    runtime::WaitSet accept_waiters;

    // Ready when a connection waits to be accepted or the endpoint is closed.
    struct AcceptSource {
        // Borrowed reference, so the source must not outlive the ServerCore it was built from;
        // accept() builds a new one on each round of its loop.
        ServerCore& core;
        // Reads both conditions under the same mutex that on_accepted and close() hold while they
        // change them and notify the waiters.
        bool ready() {
            std::lock_guard lock(core.mutex);
            return core.closed || !core.accepted.empty();
        }
        void subscribe(const std::shared_ptr<runtime::Waker>& waker) {
            std::lock_guard lock(core.mutex);
            core.accept_waiters.add(waker);
        }
        void unsubscribe(const std::shared_ptr<runtime::Waker>& waker) {
            std::lock_guard lock(core.mutex);
            core.accept_waiters.remove(waker);
        }
    };

    // Runs with the new connection's lock held, so nothing here may drop a handle.
    void on_accepted(const std::shared_ptr<ConnectionState>& state) {
        std::lock_guard lock(mutex);
        // After close() nothing more is queued, so accept() keeps returning the closed error
        // rather than handing out a connection that arrived late.
        if (closed) {
            return;
        }
        // The queued Connection owns a new ConnectionRef wrapping the shared state; the address
        // map still holds the state itself.
        accepted.emplace_back(std::make_shared<ConnectionRef>(state));
        accept_waiters.notify_all();
    }

    // Erases the map entry on the strand, because the map is used only there. The pointer check
    // keeps a newer connection from the same address, registered after this one finished, from
    // being erased by the old one's hook.
    void on_finished(const boost::asio::ip::udp::endpoint& from, const ConnectionState* state) {
        boost::asio::post(socket->strand(), [self = shared_from_this(), from, state] {
            const auto found = self->connections.find(from);
            if (found != self->connections.end() && found->second.get() == state) {
                self->connections.erase(found);
            }
        });
    }

    // Called only from run, so it is on the strand. Packets from a known address go straight to
    // that connection; any other packet must pass ngtcp2_accept, and a nonzero result drops it
    // without a reply.
    void handle_packet(const boost::asio::ip::udp::endpoint& from,
                       std::span<const std::uint8_t> packet) {
        if (const auto found = connections.find(from); found != connections.end()) {
            found->second->receive(from, packet);
            return;
        }
        ngtcp2_pkt_hd initial;
        if (ngtcp2_accept(&initial, packet.data(), packet.size()) != 0) {
            return;
        }
        // Weak because the map owns each state, and a state owns its callbacks; a strong pointer
        // here would form a cycle that keeps the core alive.
        std::weak_ptr<ServerCore> weak = weak_from_this();
        auto made = ConnectionState::make_server(
            socket, tls, from, initial, [weak](const std::shared_ptr<ConnectionState>& state) {
                if (auto core = weak.lock()) {
                    core->on_accepted(state);
                }
            });
        // When make_server fails, no map entry is added and the packet is dropped, so the next
        // packet from that address is tried again as a new connection.
        if (!made) {
            return;
        }
        auto state = std::move(*made);
        // Kept only for the identity comparison in on_finished; it is never dereferenced there.
        const ConnectionState* raw = state.get();
        state->set_finished_hook([weak, from, raw] {
            if (auto core = weak.lock()) {
                core->on_finished(from, raw);
            }
        });
        // The connection is registered before start() and before the initial packet is fed to it
        // through the same receive path that later packets use.
        connections[from] = state;
        state->start();
        state->receive(from, packet);
    }

    static runtime::Task<void> run(std::shared_ptr<ServerCore> self) {
        // 64 KiB, which is enough for any UDP payload, reused on every receive. The span given to
        // handle_packet is valid only until the loop receives again.
        std::vector<std::uint8_t> buffer(64 * 1024);
        for (;;) {
            boost::asio::ip::udp::endpoint from;
            auto [ec, size] = co_await self->socket->socket().async_receive_from(
                boost::asio::buffer(buffer), from, runtime::use_result);
            // A datagram that did not fit, or an ICMP report about one of ours, is no reason to
            // stop; any other failure of the socket ends the endpoint's receiving.
            const bool passing = ec == boost::asio::error::message_size ||
                                 ec == boost::asio::error::connection_refused ||
                                 ec == boost::asio::error::connection_reset;
            if (ec && !passing) {
                break;
            }
            // Silent mode reads and then discards every datagram, so no connection sees it and
            // nothing is sent in reply. The tolerated errors also go round again here.
            if (ec || self->socket->silent()) {
                continue;
            }
            self->handle_packet(from, std::span(buffer).first(size));
        }
        // Reached only after a socket error ends the loop; this drops the strand's references to
        // every connection.
        self->connections.clear();
    }

    // Idempotent: a second call finds closed set and returns.
    void close() {
        std::deque<Connection> unaccepted;
        {
            std::lock_guard lock(mutex);
            if (closed) {
                return;
            }
            closed = true;
            unaccepted.swap(accepted);
            accept_waiters.notify_all();
        }
        unaccepted.clear();
        // Posted because the map may be touched only on the strand; each live connection is closed
        // implicitly there.
        boost::asio::post(socket->strand(), [self = shared_from_this()] {
            for (auto& [from, state] : self->connections) {
                state->close_implicitly();
            }
        });
        socket->close_soon();
    }
};

}  // namespace detail

// Binds the socket, then starts run detached on the socket's strand. The coroutine holds its own
// shared_ptr to the core, so receiving continues after the returned endpoint is moved.
std::expected<ServerEndpoint, Error> ServerEndpoint::bind(
    const boost::asio::ip::udp::endpoint& local, ServerTlsConfig tls) {
    auto socket = detail::UdpSocket::bind(local);
    if (!socket) {
        return std::unexpected(socket.error());
    }
    auto core = std::make_shared<detail::ServerCore>(std::move(*socket), std::move(tls));
    boost::asio::co_spawn(core->socket->strand(), detail::ServerCore::run(core),
                          boost::asio::detached);
    return ServerEndpoint(std::move(core));
}

// Runs on moved-from endpoints too; close() checks for the null core_ that a move leaves.
ServerEndpoint::~ServerEndpoint() {
    close();
}

void ServerEndpoint::close() {
    if (core_) {
        core_->close();
    }
}

boost::asio::ip::udp::endpoint ServerEndpoint::local_address() const {
    return core_->socket->local();
}

// Checks, then waits, then checks again. A wake from select only means something changed, and
// another accept() may already have taken the queued connection. A queued connection is returned
// before the closed flag is checked.
runtime::Task<std::expected<Connection, Error>> ServerEndpoint::accept() {
    for (;;) {
        {
            std::lock_guard lock(core_->mutex);
            if (!core_->accepted.empty()) {
                Connection next = std::move(core_->accepted.front());
                core_->accepted.pop_front();
                co_return next;
            }
            if (core_->closed) {
                co_return std::unexpected(Error("the endpoint is closed"));
            }
        }
        detail::ServerCore::AcceptSource source{*core_};
        // Waits without holding the mutex; ready() and subscribe() lock it themselves.
        co_await runtime::select(source);
    }
}

void ServerEndpoint::set_silent(bool silent) {
    core_->socket->set_silent(silent);
}

}  // namespace orderlens::quic
