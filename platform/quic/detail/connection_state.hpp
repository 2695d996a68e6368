// One QUIC connection over ngtcp2 and GnuTLS. Every ngtcp2 call and callback happens here,
// under the connection's lock, so the public handles may be used from any strand. Packets come
// in on the socket's strand; a timer task on the connection's own strand handles the
// transport's timers and sends what the handles have queued.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <boost/asio/ip/udp.hpp>

#include "platform/quic/detail/event.hpp"
#include "platform/quic/detail/stream_state.hpp"
#include "platform/quic/detail/tls_session.hpp"
#include "platform/quic/detail/udp_socket.hpp"
#include "platform/quic/tls_config.hpp"
#include "platform/runtime/error.hpp"
#include "platform/runtime/scheduler.hpp"
#include "platform/runtime/waker.hpp"

namespace orderlens::quic::detail {

using Bytes = std::vector<std::uint8_t>;

class ConnectionState : public std::enable_shared_from_this<ConnectionState> {
  public:
    using Endpoint = boost::asio::ip::udp::endpoint;
    // Called, with the connection's lock held, once a server connection's handshake is done.
    using AcceptedHook = std::function<void(const std::shared_ptr<ConnectionState>&)>;
    // Called once the connection has ended, with the lock held.
    using FinishedHook = std::function<void()>;

    static std::expected<std::shared_ptr<ConnectionState>, Error> make_client(
        std::shared_ptr<UdpSocket> socket, const ClientTlsConfig& tls, const Endpoint& remote,
        const std::string& server_name);

    // From the client's first Initial packet, which ngtcp2_accept has decoded into `initial`.
    static std::expected<std::shared_ptr<ConnectionState>, Error> make_server(
        std::shared_ptr<UdpSocket> socket, const ServerTlsConfig& tls, const Endpoint& remote,
        const ngtcp2_pkt_hd& initial, AcceptedHook accepted);

    ~ConnectionState();
    ConnectionState(const ConnectionState&) = delete;
    ConnectionState& operator=(const ConnectionState&) = delete;

    // Set before start().
    void set_finished_hook(FinishedHook finished) { finished_ = std::move(finished); }

    // Sends the first flight (client) and starts the timer task.
    void start();

    // Packets from the network, on the socket's strand. A client takes the first packet and
    // whatever else is already waiting on the socket, then answers once.
    void receive_burst(std::span<std::uint8_t> buffer, std::size_t first_size,
                       const Endpoint& first_from);
    void receive(const Endpoint& from, std::span<const std::uint8_t> packet);
    // The socket failed under a client connection.
    void fail(Error error);

    // Sources for runtime::select.
    bool ready(Event event, const StreamState* stream);
    void subscribe(Event event, StreamState* stream, const std::shared_ptr<runtime::Waker>& waker);
    void unsubscribe(Event event, StreamState* stream,
                     const std::shared_ptr<runtime::Waker>& waker);

    // The operations behind the public handles. A `try_` operation gives nothing when it has
    // to wait for the matching event.
    std::optional<std::expected<void, Error>> try_handshake_result();
    std::optional<std::expected<std::shared_ptr<StreamState>, Error>> try_open(bool bidi);
    std::optional<std::expected<std::shared_ptr<StreamState>, Error>> try_accept(bool bidi);
    std::optional<std::expected<Bytes, Error>> try_take_datagram();
    std::optional<std::expected<void, Error>> try_queue_datagram(Bytes& datagram);
    std::optional<std::expected<std::size_t, Error>> try_read(StreamState& stream,
                                                              std::span<std::uint8_t> out);
    std::optional<std::expected<void, Error>> try_write(StreamState& stream,
                                                        std::span<const std::uint8_t> data);
    std::expected<void, Error> finish(StreamState& stream);
    void release_reader(StreamState& stream);
    void release_writer(StreamState& stream);

    void close(std::uint64_t code, std::string_view reason);
    // The last handle has gone: close with code 0 and no reason, unless already closed.
    void close_implicitly();
    std::optional<Error> close_reason();

    Endpoint remote() const { return remote_; }
    std::optional<std::string> alpn();

  private:
    ConnectionState(std::shared_ptr<UdpSocket> socket, const Endpoint& remote, bool is_server);

    struct Callbacks;
    friend struct Callbacks;

    static runtime::Task<void> run_timer(std::shared_ptr<ConnectionState> self);

    // All below run with the lock held.
    ngtcp2_path path();
    void process_locked(const Endpoint& from, std::span<const std::uint8_t> packet,
                        std::uint64_t now);
    void handle_liberr_locked(int rv, std::uint64_t now);
    void flush_locked(std::uint64_t now);
    std::size_t write_packet_locked(std::span<std::uint8_t> out, std::uint64_t now);
    void queue_for_sending_locked(StreamState& stream);
    void consumed_locked(StreamState& stream, std::size_t bytes);
    // Lets the peer send `bytes` more on the connection; announced at once only in batches.
    void give_connection_credit_locked(std::uint64_t bytes);
    void return_credit_locked(StreamState& stream);
    void close_locked(const ngtcp2_connection_close_error& ccerr, Error error, std::uint64_t now);
    void end_locked(Error error);
    void request_flush_locked();
    void rearm_locked();
    std::size_t max_datagram_payload_locked();
    runtime::WaitSet& waiters_locked(Event event, StreamState* stream);
    Error closed_error_locked() const { return *close_error_; }

    std::mutex mutex_;
    std::shared_ptr<UdpSocket> socket_;
    Endpoint local_;
    Endpoint remote_;
    bool is_server_;

    ngtcp2_crypto_conn_ref conn_ref_{};
    std::shared_ptr<Credentials> credentials_;  // outlives the session that uses it
    std::string server_name_;                   // the session keeps a pointer to it
    TlsSession tls_;
    ngtcp2_conn* conn_ = nullptr;

    std::string expected_alpn_;  // client: the one protocol it offered
    bool handshake_done_ = false;
    bool alpn_refused_ = false;
    bool stateless_reset_ = false;
    std::optional<Error> close_error_;  // set once the connection has ended
    AcceptedHook accepted_;
    FinishedHook finished_;

    std::map<std::int64_t, std::shared_ptr<StreamState>> streams_;
    std::deque<std::shared_ptr<StreamState>> incoming_uni_;
    std::deque<std::shared_ptr<StreamState>> incoming_bidi_;
    std::deque<std::shared_ptr<StreamState>> send_queue_;

    std::deque<Bytes> datagrams_in_;
    std::size_t datagrams_in_bytes_ = 0;
    std::deque<Bytes> datagrams_out_;
    std::size_t datagrams_out_bytes_ = 0;

    runtime::WaitSet handshake_waiters_;
    runtime::WaitSet datagram_waiters_;
    runtime::WaitSet incoming_waiters_;
    runtime::WaitSet credit_waiters_;
    runtime::WaitSet datagram_room_waiters_;
    runtime::WaitSet closed_waiters_;

    runtime::Executor timer_strand_;
    std::shared_ptr<runtime::Waker> timer_waker_;
    bool flush_wanted_ = false;
    std::uint64_t unannounced_credit_ = 0;   // flow-control credit given back since the last flush
    std::uint64_t unannounced_streams_ = 0;  // stream credit given back since the last flush
    std::uint64_t armed_expiry_ = UINT64_MAX;  // the expiry the timer task waits for
    std::vector<std::uint8_t> packet_buffer_;
};

}  // namespace orderlens::quic::detail
