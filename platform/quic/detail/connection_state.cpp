/*
 * Runs one QUIC connection over a UdpSocket with ngtcp2 and GnuTLS, for either a client or a
 * server, and turns its streams and datagrams into polled, non-blocking operations. Every ngtcp2
 * call happens under mutex_. Packets come in through receive or receive_burst into
 * ngtcp2_conn_read_pkt, whose Callbacks fill stream buffers, incoming-stream queues and the
 * datagram queue and wake the matching wait sets. The try_* methods return nullopt when the caller
 * must wait; the caller then subscribes a Waker to the Event, and ready tells whether waiting is
 * over. Writes only queue bytes and call request_flush_locked, which wakes the run_timer task on
 * timer_strand_; that task handles ngtcp2 expiry and calls flush_locked, which builds packets in
 * write_packet_locked. A state comes from make_client or make_server and must then get start;
 * close_locked and end_locked set close_error_ once, after which every operation returns early or
 * reports the close.
 */
#include "platform/quic/detail/connection_state.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "platform/quic/detail/close_text.hpp"
#include "platform/quic/socket_address.hpp"

namespace orderlens::quic::detail {
namespace {

// The transport's settings. The idle timeout ends a silent connection, also one whose
// handshake never gets an answer; there are no keep-alive packets.
constexpr std::uint64_t kIdleTimeout = 30 * NGTCP2_SECONDS;
// A stream window holds the largest relay message (1,000,000 bytes and its length) at once.
constexpr std::uint64_t kStreamWindow = 1280 * 1024;
// Connection-wide receive window shared by all streams; it holds about twelve full stream windows
// (16 MiB against 1.25 MiB each).
constexpr std::uint64_t kConnectionWindow = 16 * 1024 * 1024;
// Advertised for both bidirectional and unidirectional peer streams, and the base of
// kStreamCreditAnnouncement.
constexpr std::uint64_t kMaxStreams = 100;
// Largest DATAGRAM frame we accept, sent as max_datagram_frame_size in our transport parameters.
constexpr std::uint64_t kMaxDatagramFrame = 65535;
// Credit handed back is announced at once only from these amounts on; smaller amounts go out
// with the next packet, since the peer still holds most of its window. This keeps a reader of
// many small streams from sending a packet per stream.
constexpr std::uint64_t kCreditAnnouncement = kStreamWindow / 4;
// A flush is requested once 25 peer streams have been handed back with return_credit_locked; fewer
// ride on the next packet.
constexpr std::uint64_t kStreamCreditAnnouncement = kMaxStreams / 4;

// Bytes our side keeps for one stream until the peer acknowledges them; a writer waits beyond.
constexpr std::uint64_t kSendBufferLimit = 1024 * 1024;
// Datagrams not yet read; the oldest are dropped beyond this, as the network may drop them.
constexpr std::size_t kDatagramsInLimit = 4 * 1024 * 1024;
// Datagrams not yet sent; a sender waits beyond this.
constexpr std::size_t kDatagramsOutLimit = 1024 * 1024;

// Upper bound both on packets built in one flush_locked and on packets read in one receive_burst,
// so one call never holds the lock unbounded.
constexpr std::size_t kBurstPackets = 64;
// Size of packet_buffer_, into which every outgoing packet, the CONNECTION_CLOSE included, is
// built before it goes to the socket.
constexpr std::size_t kPacketBufferSize = 1500;
// Length of the random connection IDs made by random_cid for the client's first destination and
// for our source IDs.
constexpr std::size_t kCidLength = 16;
// Room a 1-RTT packet and a DATAGRAM frame header take besides the datagram itself.
constexpr std::size_t kDatagramOverhead = 48;
constexpr std::uint8_t kNoApplicationProtocolAlert = 120;

// ngtcp2 counts time in nanoseconds; this gives runtime::Clock's time since its epoch in that
// unit, so library deadlines and the timer's clock agree.
std::uint64_t timestamp() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          runtime::Clock::now().time_since_epoch())
                                          .count());
}

// ngtcp2 reports UINT64_MAX when nothing is due; that maps to the latest time point so the timer
// only wakes when notified.
runtime::Clock::time_point to_time_point(ngtcp2_tstamp ts) {
    if (ts == UINT64_MAX) {
        return runtime::Clock::time_point::max();
    }
    return runtime::Clock::time_point(
        std::chrono::duration_cast<runtime::Clock::duration>(std::chrono::nanoseconds(ts)));
}

// Fills the buffer from the GnuTLS random generator; it serves connection IDs, stateless reset
// tokens and ngtcp2's rand callback.
void random_bytes(std::uint8_t* out, std::size_t length) {
    (void)gnutls_rnd(GNUTLS_RND_RANDOM, out, length);
}

// A fresh 16-byte ID; value-initialised first so bytes past datalen are zero.
ngtcp2_cid random_cid() {
    ngtcp2_cid cid{};
    cid.datalen = kCidLength;
    random_bytes(cid.data, cid.datalen);
    return cid;
}

// A DNS name of letters, digits, hyphens and underscores in dot-separated labels, or an IP
// address.
bool valid_server_name(const std::string& name) {
    // An address literal is accepted before the label rules run, so an IPv6 text with colons does
    // not fail them.
    boost::system::error_code ec;
    boost::asio::ip::make_address(name, ec);
    if (!ec) {
        return true;
    }
    // 253 characters is the longest name accepted; an empty name that is not an address is
    // refused.
    if (name.empty() || name.size() > 253) {
        return false;
    }
    // Characters of the current label so far, reset at each dot.
    std::size_t label = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '.') {
            // An empty label is refused unless its dot is the last character, so a leading dot
            // fails and a trailing dot passes.
            if (label == 0 && i + 1 != name.size()) {
                return false;
            }
            label = 0;
            continue;
        }
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '_';
        // The count is raised before the test, so a 64th character in one label fails.
        if (!allowed || ++label > 63) {
            return false;
        }
    }
    return true;
}

// Shared by both sides. The handshake timeout equals the idle timeout, so a peer that never
// answers ends the attempt after 30 seconds; initial_ts anchors ngtcp2's clock to timestamp().
void default_settings(ngtcp2_settings& settings, ngtcp2_transport_params& params) {
    ngtcp2_settings_default(&settings);
    settings.initial_ts = timestamp();
    settings.handshake_timeout = kIdleTimeout;

    ngtcp2_transport_params_default(&params);
    // Stream limits and windows are the same in both directions, so a peer may open 100 streams of
    // each kind before credit is returned.
    params.initial_max_streams_bidi = kMaxStreams;
    params.initial_max_streams_uni = kMaxStreams;
    params.initial_max_stream_data_bidi_local = kStreamWindow;
    params.initial_max_stream_data_bidi_remote = kStreamWindow;
    params.initial_max_stream_data_uni = kStreamWindow;
    params.initial_max_data = kConnectionWindow;
    params.max_idle_timeout = kIdleTimeout;
    params.max_datagram_frame_size = kMaxDatagramFrame;
}

}  // namespace

// The ngtcp2 callbacks; each runs inside an ngtcp2 call, so the connection's lock is held.
struct ConnectionState::Callbacks {
    // user_data is the ConnectionState passed as the last argument of ngtcp2_conn_client_new or
    // ngtcp2_conn_server_new.
    static ConnectionState& self(void* user_data) {
        return *static_cast<ConnectionState*>(user_data);
    }

    // Null for an ID never entered in streams_ or already erased by stream_close; callers treat
    // that as nothing to do.
    static StreamState* find(ConnectionState& c, std::int64_t id) {
        const auto found = c.streams_.find(id);
        return found == c.streams_.end() ? nullptr : found->second.get();
    }

    // On the client the selected ALPN must equal expected_alpn_; otherwise alpn_refused_ is set
    // and the callback failure comes back out of ngtcp2_conn_read_pkt, where handle_liberr_locked
    // closes with the no-application-protocol alert. The server does no such check here.
    static int handshake_completed(ngtcp2_conn*, void* user_data) {
        auto& c = self(user_data);
        if (!c.is_server_) {
            const auto alpn = selected_alpn(c.tls_.get());
            if (!alpn || *alpn != c.expected_alpn_) {
                c.alpn_refused_ = true;
                return NGTCP2_ERR_CALLBACK_FAILURE;
            }
        }
        c.handshake_done_ = true;
        c.handshake_waiters_.notify_all();
        // accepted_ runs with the lock held and receives shared_from_this, which needs the state
        // to be owned by a shared_ptr, as make_server arranges.
        if (c.accepted_) {
            c.accepted_(c.shared_from_this());
        }
        return 0;
    }

    // Received bytes are kept in the stream's buffer without extending any window; credit goes
    // back only when try_read consumes them (consumed_locked), so a slow reader slows the peer.
    static int recv_stream_data(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t id,
                                std::uint64_t, const std::uint8_t* data, std::size_t length,
                                void* user_data, void*) {
        auto& c = self(user_data);
        auto* stream = find(c, id);
        if (stream == nullptr || stream->reader_released) {
            // Nobody reads these bytes; give their credit back at once.
            ngtcp2_conn_extend_max_stream_offset(conn, id, length);
            ngtcp2_conn_extend_max_offset(conn, length);
            return 0;
        }
        stream->received.insert(stream->received.end(), data, data + length);
        // Marks the end so try_read returns 0 once the buffer is empty.
        if ((flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0) {
            stream->fin_received = true;
        }
        stream->readers.notify_all();
        return 0;
    }

    // acked only moves forward. Whole chunks are freed from the front once every byte of them is
    // both acknowledged and sent; chunks_offset is the stream offset of the first kept chunk. With
    // chunks of 100 and 50 bytes at offset 0 and acked reaching 120, the first is freed,
    // chunks_offset becomes 100, and the second stays until acked reaches 150. Writers wake
    // because written - acked shrank.
    static int acked_stream_data_offset(ngtcp2_conn*, std::int64_t id, std::uint64_t offset,
                                        std::uint64_t length, void* user_data, void*) {
        auto* stream = find(self(user_data), id);
        if (stream == nullptr) {
            return 0;
        }
        stream->acked = std::max(stream->acked, offset + length);
        while (!stream->chunks.empty() &&
               stream->chunks_offset + stream->chunks.front().size() <= stream->acked &&
               stream->chunks_offset + stream->chunks.front().size() <= stream->sent) {
            stream->chunks_offset += stream->chunks.front().size();
            stream->chunks.pop_front();
        }
        stream->writers.notify_all();
        return 0;
    }

    // Runs for peer-opened streams. The stream is entered in streams_ so later callbacks find it,
    // and put on the incoming queue of its direction, where try_accept hands it out.
    static int stream_open(ngtcp2_conn*, std::int64_t id, void* user_data) {
        auto& c = self(user_data);
        const bool bidi = ngtcp2_is_bidi_stream(id) != 0;
        auto stream = std::make_shared<StreamState>(id, true, bidi, true);
        c.streams_[id] = stream;
        (bidi ? c.incoming_bidi_ : c.incoming_uni_).push_back(std::move(stream));
        c.incoming_waiters_.notify_all();
        return 0;
    }

    // Turns an unclean end of either side into an error for its user: the read side unless FIN
    // arrived, the write side unless FIN was sent and everything written is acknowledged. The
    // entry is then erased from streams_; handles keep the StreamState alive, but find returns
    // null from now on and queue_for_sending_locked refuses it.
    static int stream_close(ngtcp2_conn*, std::uint32_t, std::int64_t id, std::uint64_t code,
                            void* user_data, void*) {
        auto& c = self(user_data);
        const auto found = c.streams_.find(id);
        if (found == c.streams_.end()) {
            return 0;
        }
        auto& stream = *found->second;
        stream.closed = true;
        if (stream.has_read_side && !stream.fin_received && !stream.read_error) {
            stream.read_error = Error(fmt::format("stream reset by peer (code {})", code));
        }
        const bool delivered = stream.fin_sent && stream.acked >= stream.written;
        if (stream.has_write_side && !delivered && !stream.write_error) {
            stream.write_error = Error(fmt::format("sending stopped by peer (code {})", code));
        }
        // Unsent and unacknowledged bytes are dropped, since they can no longer be delivered.
        stream.chunks.clear();
        stream.readers.notify_all();
        stream.writers.notify_all();
        c.streams_.erase(found);
        return 0;
    }

    // The stream's own window no longer matters after a reset, but the unread bytes still count
    // against the connection window, so that credit goes back before the buffer is cleared. A
    // reader wakes to the error, which try_read checks first.
    static int stream_reset(ngtcp2_conn* conn, std::int64_t id, std::uint64_t, std::uint64_t code,
                            void* user_data, void*) {
        auto* stream = find(self(user_data), id);
        if (stream == nullptr) {
            return 0;
        }
        if (!stream->read_error) {
            stream->read_error = Error(fmt::format("stream reset by peer (code {})", code));
        }
        // What will never be read gives its credit back.
        ngtcp2_conn_extend_max_offset(conn, stream->readable());
        stream->received.clear();
        stream->read_position = 0;
        stream->readers.notify_all();
        return 0;
    }

    // Only recorded; handle_liberr_locked reads it when ngtcp2 reports draining to tell a reset
    // from a peer's close.
    static int recv_stateless_reset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*,
                                    void* user_data) {
        self(user_data).stateless_reset_ = true;
        return 0;
    }

    // Serves both directions with one wait set; ready separates CreditUni from CreditBidi by
    // asking ngtcp2 how many streams are left.
    static int extend_max_local_streams(ngtcp2_conn*, std::uint64_t, void* user_data) {
        self(user_data).credit_waiters_.notify_all();
        return 0;
    }

    // A stream marked blocked in write_packet_locked is queued again once the peer raises its
    // window. No flush is asked here: the packet carrying the new limit is being read in receive
    // or receive_burst, which flushes afterwards.
    static int extend_max_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t, void* user_data,
                                      void*) {
        auto& c = self(user_data);
        auto* stream = find(c, id);
        if (stream != nullptr && stream->blocked) {
            stream->blocked = false;
            c.queue_for_sending_locked(*stream);
        }
        return 0;
    }

    // Beyond 4 MiB of unread datagrams the oldest go, but the newest is always kept: a 5 MiB
    // datagram arriving alone stays, while a 1 MiB one arriving on top of 3.5 MiB pushes out old
    // ones until the total is at most 4 MiB or one is left.
    static int recv_datagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data,
                             std::size_t length, void* user_data) {
        auto& c = self(user_data);
        c.datagrams_in_.emplace_back(data, data + length);
        c.datagrams_in_bytes_ += length;
        while (c.datagrams_in_bytes_ > kDatagramsInLimit && c.datagrams_in_.size() > 1) {
            c.datagrams_in_bytes_ -= c.datagrams_in_.front().size();
            c.datagrams_in_.pop_front();
        }
        c.datagram_waiters_.notify_all();
        return 0;
    }

    // ngtcp2's random source, taken from the same GnuTLS generator.
    static void rand(std::uint8_t* out, std::size_t length, const ngtcp2_rand_ctx*) {
        random_bytes(out, length);
    }

    // ngtcp2 picks the length; both the ID and its stateless reset token are random.
    static int get_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token,
                                     std::size_t length, void*) {
        cid->datalen = length;
        random_bytes(cid->data, length);
        random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
        return 0;
    }

    // Client and server differ only in the handshake entry points from ngtcp2_crypto; all other
    // callbacks are the same.
    static ngtcp2_callbacks table(bool server) {
        ngtcp2_callbacks table{};
        if (server) {
            table.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
        } else {
            table.client_initial = ngtcp2_crypto_client_initial_cb;
            table.recv_retry = ngtcp2_crypto_recv_retry_cb;
        }
        table.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
        table.encrypt = ngtcp2_crypto_encrypt_cb;
        table.decrypt = ngtcp2_crypto_decrypt_cb;
        table.hp_mask = ngtcp2_crypto_hp_mask_cb;
        table.update_key = ngtcp2_crypto_update_key_cb;
        table.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
        table.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
        table.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
        table.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
        table.handshake_completed = handshake_completed;
        table.recv_stream_data = recv_stream_data;
        table.acked_stream_data_offset = acked_stream_data_offset;
        table.stream_open = stream_open;
        table.stream_close = stream_close;
        table.stream_reset = stream_reset;
        table.recv_stateless_reset = recv_stateless_reset;
        table.extend_max_local_streams_bidi = extend_max_local_streams;
        table.extend_max_local_streams_uni = extend_max_local_streams;
        table.extend_max_stream_data = extend_max_stream_data;
        table.recv_datagram = recv_datagram;
        table.rand = rand;
        table.get_new_connection_id = get_new_connection_id;
        return table;
    }
};

// conn_ref_ lets the TLS session find the ngtcp2 connection through get_conn; conn_ is still null
// here and set by make_client or make_server. The timer waker runs on the strand the timer task is
// spawned on.
ConnectionState::ConnectionState(std::shared_ptr<UdpSocket> socket, const Endpoint& remote,
                                 bool is_server)
    : socket_(std::move(socket)),
      local_(socket_->local()),
      remote_(remote),
      is_server_(is_server),
      timer_strand_(runtime::make_strand()),
      timer_waker_(std::make_shared<runtime::Waker>(timer_strand_)),
      packet_buffer_(kPacketBufferSize) {
    conn_ref_.user_data = this;
    // A lambda without captures converts to the plain function pointer ngtcp2_crypto_conn_ref
    // expects.
    conn_ref_.get_conn = [](ngtcp2_crypto_conn_ref* ref) {
        return static_cast<ConnectionState*>(ref->user_data)->conn_;
    };
}

// conn_ stays null when creation failed, so only a connection ngtcp2 built is deleted.
ConnectionState::~ConnectionState() {
    if (conn_ != nullptr) {
        ngtcp2_conn_del(conn_);
    }
}

// The remote address must be of the socket's family and the name must pass valid_server_name
// before any TLS work. Both initial connection IDs are random, and a failed ngtcp2_conn_client_new
// leaves conn_ null so the destructor skips it.
std::expected<std::shared_ptr<ConnectionState>, Error> ConnectionState::make_client(
    std::shared_ptr<UdpSocket> socket, const ClientTlsConfig& tls, const Endpoint& remote,
    const std::string& server_name) {
    if (remote.protocol() != socket->local().protocol()) {
        return std::unexpected(Error(fmt::format("invalid remote address: {}", to_text(remote))));
    }
    if (!valid_server_name(server_name)) {
        return std::unexpected(Error(fmt::format("invalid server name: {}", server_name)));
    }
    // Wrapped in a shared_ptr at once; shared_from_this in start and handshake_completed depends
    // on that.
    std::shared_ptr<ConnectionState> state(new ConnectionState(std::move(socket), remote, false));
    state->expected_alpn_ = tls.alpn();
    state->credentials_ = tls.credentials();
    state->server_name_ = server_name;
    auto session = make_client_session(tls, state->server_name_, &state->conn_ref_);
    if (!session) {
        return std::unexpected(session.error());
    }
    state->tls_ = std::move(*session);

    ngtcp2_settings settings;
    ngtcp2_transport_params params;
    default_settings(settings, params);
    const auto callbacks = Callbacks::table(false);
    const auto dcid = random_cid();
    const auto scid = random_cid();
    const auto path = state->path();
    if (const int rv =
            ngtcp2_conn_client_new(&state->conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1,
                                   &callbacks, &settings, &params, nullptr, state.get());
        rv != 0) {
        state->conn_ = nullptr;
        return std::unexpected(Error(ngtcp2_strerror(rv)));
    }
    // Hands the GnuTLS session to ngtcp2 so the crypto callbacks in the table can reach it.
    ngtcp2_conn_set_tls_native_handle(state->conn_, state->tls_.get());
    return state;
}

// initial is the header of the client's first packet: its source ID becomes our destination, its
// destination goes back as original_dcid, and its version is used. accepted_ fires from
// handshake_completed.
std::expected<std::shared_ptr<ConnectionState>, Error> ConnectionState::make_server(
    std::shared_ptr<UdpSocket> socket, const ServerTlsConfig& tls, const Endpoint& remote,
    const ngtcp2_pkt_hd& initial, AcceptedHook accepted) {
    std::shared_ptr<ConnectionState> state(new ConnectionState(std::move(socket), remote, true));
    state->accepted_ = std::move(accepted);
    state->credentials_ = tls.credentials();
    auto session = make_server_session(tls, &state->conn_ref_);
    if (!session) {
        return std::unexpected(session.error());
    }
    state->tls_ = std::move(*session);

    ngtcp2_settings settings;
    ngtcp2_transport_params params;
    default_settings(settings, params);
    params.original_dcid = initial.dcid;
    const auto callbacks = Callbacks::table(true);
    const auto scid = random_cid();
    const auto path = state->path();
    if (const int rv =
            ngtcp2_conn_server_new(&state->conn_, &initial.scid, &scid, &path, initial.version,
                                   &callbacks, &settings, &params, nullptr, state.get());
        rv != 0) {
        state->conn_ = nullptr;
        return std::unexpected(Error(ngtcp2_strerror(rv)));
    }
    ngtcp2_conn_set_tls_native_handle(state->conn_, state->tls_.get());
    return state;
}

// The path points into local_ and remote_, not at copies, so it describes the only path this
// connection uses.
ngtcp2_path ConnectionState::path() {
    ngtcp2_path path{};
    path.local.addr = local_.data();
    path.local.addrlen = static_cast<ngtcp2_socklen>(local_.size());
    path.remote.addr = remote_.data();
    path.remote.addrlen = static_cast<ngtcp2_socklen>(remote_.size());
    return path;
}

// A client builds and sends its first Initial at once; a server only answers packets. The timer
// task holds a shared_ptr, keeping the state alive until close_error_ ends the task.
void ConnectionState::start() {
    {
        std::lock_guard lock(mutex_);
        if (!is_server_) {
            flush_locked(timestamp());
        }
    }
    boost::asio::co_spawn(timer_strand_, run_timer(shared_from_this()), boost::asio::detached);
}

// Each round, under the lock, handles an expiry that is due, flushes, and picks the next deadline;
// the wait happens outside the lock. flush_wanted_ makes the deadline now, so a flush that stopped
// at the burst limit goes on right after others had a chance at the lock. armed_expiry_ lets
// rearm_locked see when ngtcp2 wants to wake earlier.
runtime::Task<void> ConnectionState::run_timer(std::shared_ptr<ConnectionState> self) {
    for (;;) {
        runtime::Clock::time_point deadline;
        {
            std::lock_guard lock(self->mutex_);
            if (self->close_error_) {
                break;
            }
            const auto now = timestamp();
            // ngtcp2 returns UINT64_MAX when no timer is pending, so this branch is then skipped.
            if (ngtcp2_conn_get_expiry(self->conn_) <= now) {
                if (const int rv = ngtcp2_conn_handle_expiry(self->conn_, now); rv != 0) {
                    self->handle_liberr_locked(rv, now);
                    break;
                }
            }
            self->flush_locked(now);
            if (self->close_error_) {
                break;
            }
            self->armed_expiry_ = ngtcp2_conn_get_expiry(self->conn_);
            deadline =
                self->flush_wanted_ ? runtime::Clock::now() : to_time_point(self->armed_expiry_);
        }
        // Returns at the deadline or earlier when notify is called, as request_flush_locked,
        // rearm_locked and end_locked do.
        co_await self->timer_waker_->wait(deadline);
    }
}

// The first packet is already in the buffer; up to 63 more are taken without blocking (receive_now
// returns 0 when none is waiting), and one flush answers them all. Reading stops once the
// connection has ended.
void ConnectionState::receive_burst(std::span<std::uint8_t> buffer, std::size_t first_size,
                                    const Endpoint& first_from) {
    std::lock_guard lock(mutex_);
    process_locked(first_from, buffer.first(first_size), timestamp());
    Endpoint from;
    for (std::size_t i = 1; i < kBurstPackets && !close_error_; ++i) {
        const std::size_t size = socket_->receive_now(buffer, from);
        if (size == 0) {
            break;
        }
        process_locked(from, buffer.first(size), timestamp());
    }
    flush_locked(timestamp());
    rearm_locked();
}

// The single-packet path: read, answer, then wake the timer if ngtcp2's next deadline moved
// earlier.
void ConnectionState::receive(const Endpoint& from, std::span<const std::uint8_t> packet) {
    std::lock_guard lock(mutex_);
    const auto now = timestamp();
    process_locked(from, packet, now);
    flush_locked(now);
    rearm_locked();
}

// Ends the connection with the given error without sending anything to the peer.
void ConnectionState::fail(Error error) {
    std::lock_guard lock(mutex_);
    end_locked(std::move(error));
}

// Packets from any address but remote_ are ignored, as is everything after the end or while the
// socket is silent.
void ConnectionState::process_locked(const Endpoint& from, std::span<const std::uint8_t> packet,
                                     std::uint64_t now) {
    if (close_error_ || from != remote_ || socket_->silent()) {
        return;
    }
    const auto current = path();
    ngtcp2_pkt_info info{};
    if (const int rv =
            ngtcp2_conn_read_pkt(conn_, &current, &info, packet.data(), packet.size(), now);
        rv != 0) {
        handle_liberr_locked(rv, now);
    }
}

// Maps an ngtcp2 error to the user-visible Error. Draining, timeouts, dropped connections, Retry
// and version negotiation end without sending anything; a TLS failure sends the alert TLS
// produced; a refused ALPN sends alert 120; every other code closes with a transport error built
// from the code itself.
void ConnectionState::handle_liberr_locked(int rv, std::uint64_t now) {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    switch (rv) {
        // Draining means the peer has ended the connection, either by its own CONNECTION_CLOSE,
        // whose code and reason go into the text, or by a stateless reset.
        case NGTCP2_ERR_DRAINING: {
            if (stateless_reset_) {
                end_locked(Error("reset by peer"));
                return;
            }
            ngtcp2_connection_close_error received;
            ngtcp2_conn_get_connection_close_error(conn_, &received);
            end_locked(Error(peer_close_text(received)));
            return;
        }
        case NGTCP2_ERR_IDLE_CLOSE:
        case NGTCP2_ERR_HANDSHAKE_TIMEOUT:
            end_locked(Error("timed out"));
            return;
        // Nothing more goes to the peer for these codes.
        case NGTCP2_ERR_DROP_CONN:
        case NGTCP2_ERR_RETRY:
            end_locked(Error("connection dropped"));
            return;
        case NGTCP2_ERR_RECV_VERSION_NEGOTIATION:
            end_locked(Error("the peer does not speak QUIC version 1"));
            return;
        case NGTCP2_ERR_CRYPTO:
            ngtcp2_connection_close_error_set_transport_error_tls_alert(
                &ccerr, ngtcp2_conn_get_tls_alert(conn_), nullptr, 0);
            close_locked(ccerr,
                         Error("the cryptographic handshake failed: " +
                               describe_handshake_failure(tls_.get())),
                         now);
            return;
        // A callback failure without a refused ALPN is handled like any other code below.
        case NGTCP2_ERR_CALLBACK_FAILURE:
            if (alpn_refused_) {
                ngtcp2_connection_close_error_set_transport_error_tls_alert(
                    &ccerr, kNoApplicationProtocolAlert, nullptr, 0);
                close_locked(ccerr,
                             Error("the cryptographic handshake failed: the peer selected no "
                                   "application protocol"),
                             now);
                return;
            }
            break;
        default:
            break;
    }
    // The general case: a transport error derived from the ngtcp2 code, with no reason phrase.
    ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, rv, nullptr, 0);
    close_locked(ccerr, Error(ngtcp2_strerror(rv)), now);
}

// Up to 64 packets go out per call. The counters restart because the packets written now give
// ngtcp2 the chance to send the extended limits. The transmit time is updated after writing, also
// when nothing was sent.
void ConnectionState::flush_locked(std::uint64_t now) {
    if (close_error_) {
        return;
    }
    flush_wanted_ = false;
    unannounced_credit_ = 0;
    unannounced_streams_ = 0;
    for (std::size_t i = 0; i < kBurstPackets; ++i) {
        const std::size_t size = write_packet_locked(packet_buffer_, now);
        // write_packet_locked may have ended the connection through handle_liberr_locked, which
        // already sent any CONNECTION_CLOSE.
        if (close_error_) {
            return;
        }
        if (size == 0) {
            ngtcp2_conn_update_pkt_tx_time(conn_, now);
            return;
        }
        socket_->send(remote_, std::span(packet_buffer_).first(size));
    }
    ngtcp2_conn_update_pkt_tx_time(conn_, now);
    // More may be waiting; the timer task goes on at once, so a burst does not hold the lock.
    request_flush_locked();
}

// Builds one packet, giving queued stream data first place, then queued datagrams, then whatever
// ngtcp2 has of its own (acknowledgements, retransmissions, control frames). The MORE flags let
// several streams or datagrams share a packet: ngtcp2 answers WRITE_MORE while room is left and
// the loop adds the next one. Returns the packet's size, or 0 when nothing is due or the
// connection failed.
std::size_t ConnectionState::write_packet_locked(std::span<std::uint8_t> out, std::uint64_t now) {
    ngtcp2_path_storage storage;
    ngtcp2_path_storage_zero(&storage);
    ngtcp2_pkt_info info{};
    for (;;) {
        // Front entries with nothing to send leave the queue and drop queued, so
        // queue_for_sending_locked can enter them again later.
        while (!send_queue_.empty()) {
            auto& front = *send_queue_.front();
            if (!front.closed && !front.write_error && !front.blocked && front.has_unsent()) {
                break;
            }
            front.queued = false;
            send_queue_.pop_front();
        }
        if (!send_queue_.empty()) {
            auto stream = send_queue_.front();
            // The unsent part of the chunks is offered as at most 16 vectors; more is offered on a
            // later round.
            std::array<ngtcp2_vec, 16> vecs{};
            std::size_t count = 0;
            std::uint64_t offered = 0;
            std::uint64_t offset = stream->chunks_offset;
            for (auto& chunk : stream->chunks) {
                const std::uint64_t end = offset + chunk.size();
                // With a chunk at offset 100 of 50 bytes and sent at 120, skip is 20 and 30 bytes
                // are offered; a chunk ending at or before sent is passed over.
                if (end > stream->sent) {
                    const std::size_t skip =
                        stream->sent > offset ? static_cast<std::size_t>(stream->sent - offset) : 0;
                    vecs[count++] = ngtcp2_vec{chunk.data() + skip, chunk.size() - skip};
                    offered += chunk.size() - skip;
                    if (count == vecs.size()) {
                        break;
                    }
                }
                offset = end;
            }
            std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
            // FIN goes along only when this call offers every remaining byte, and counts as sent
            // only if all of them were accepted.
            if (stream->fin_requested && stream->sent + offered == stream->written) {
                flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
            }
            ngtcp2_ssize accepted = -1;
            const auto written =
                ngtcp2_conn_writev_stream(conn_, &storage.path, &info, out.data(), out.size(),
                                          &accepted, flags, stream->id, vecs.data(), count, now);
            // accepted stays -1 when no stream data went into the packet.
            if (accepted >= 0) {
                stream->sent += static_cast<std::uint64_t>(accepted);
                if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) != 0 &&
                    static_cast<std::uint64_t>(accepted) == offered) {
                    stream->fin_sent = true;
                }
            }
            // A stream that got bytes into the packet goes behind the others, for fairness; one
            // that did not stays first, so streams start in the order they were written.
            const auto rotate = [&] {
                if (accepted < 0) {
                    return;
                }
                send_queue_.pop_front();
                if (stream->has_unsent()) {
                    send_queue_.push_back(stream);
                } else {
                    stream->queued = false;
                }
            };
            switch (written) {
                case NGTCP2_ERR_WRITE_MORE:
                    rotate();
                    continue;
                // The stream is dropped from the queue by the pruning at the top of the next
                // round; extend_max_stream_data queues it again.
                case NGTCP2_ERR_STREAM_DATA_BLOCKED:
                    stream->blocked = true;
                    continue;
                // The pruning then removes the stream because of its write error, and its writers
                // wake to see it.
                case NGTCP2_ERR_STREAM_SHUT_WR:
                case NGTCP2_ERR_STREAM_NOT_FOUND:
                    if (!stream->write_error) {
                        stream->write_error = Error("sending stopped by peer");
                    }
                    stream->writers.notify_all();
                    continue;
                default:
                    break;
            }
            // Any other negative result is fatal and closes the connection.
            if (written < 0) {
                handle_liberr_locked(static_cast<int>(written), now);
                return 0;
            }
            // A finished packet: rotate the stream, then hand the bytes back to flush_locked.
            rotate();
            return static_cast<std::size_t>(written);
        }
        // Datagrams only go out when no stream is ready, and each is tried whole.
        if (!datagrams_out_.empty()) {
            auto& datagram = datagrams_out_.front();
            ngtcp2_vec vec{datagram.data(), datagram.size()};
            int accepted = 0;
            const auto written = ngtcp2_conn_writev_datagram(
                conn_, &storage.path, &info, out.data(), out.size(), &accepted,
                NGTCP2_WRITE_DATAGRAM_FLAG_MORE, 0, &vec, 1, now);
            // These two results are treated as never sendable, so the datagram is dropped instead
            // of holding up the queue.
            const bool unsendable =
                written == NGTCP2_ERR_INVALID_ARGUMENT || written == NGTCP2_ERR_INVALID_STATE;
            // Room freed in the outgoing queue wakes senders waiting for DatagramRoom.
            if (accepted != 0 || unsendable) {
                datagrams_out_bytes_ -= datagram.size();
                datagrams_out_.pop_front();
                datagram_room_waiters_.notify_all();
            }
            if (written == NGTCP2_ERR_WRITE_MORE || unsendable) {
                continue;
            }
            if (written < 0) {
                handle_liberr_locked(static_cast<int>(written), now);
                return 0;
            }
            return static_cast<std::size_t>(written);
        }
        // Nothing queued by users; ngtcp2 may still have acknowledgements or control frames, and
        // returns 0 when it has none.
        const auto written =
            ngtcp2_conn_write_pkt(conn_, &storage.path, &info, out.data(), out.size(), now);
        if (written < 0) {
            handle_liberr_locked(static_cast<int>(written), now);
            return 0;
        }
        return static_cast<std::size_t>(written);
    }
}

// Idempotent through queued. A blocked or closed stream, or one no longer in streams_, is not
// entered, since the queue needs the map's shared_ptr. It does not ask for a flush; callers do.
void ConnectionState::queue_for_sending_locked(StreamState& stream) {
    if (stream.queued || stream.blocked || stream.closed) {
        return;
    }
    const auto found = streams_.find(stream.id);
    if (found == streams_.end()) {
        return;
    }
    stream.queued = true;
    send_queue_.push_back(found->second);
}

// After a read, the stream window grows by the bytes read unless the stream is closed, and the
// connection window always does.
void ConnectionState::consumed_locked(StreamState& stream, std::size_t bytes) {
    if (close_error_) {
        return;
    }
    if (!stream.closed) {
        ngtcp2_conn_extend_max_stream_offset(conn_, stream.id, bytes);
    }
    give_connection_credit_locked(bytes);
}

// The window is extended in ngtcp2 at once, but a flush is asked only after 327,680 bytes (a
// quarter of 1,310,720) have gathered; smaller amounts wait for the next packet.
void ConnectionState::give_connection_credit_locked(std::uint64_t bytes) {
    ngtcp2_conn_extend_max_offset(conn_, bytes);
    unannounced_credit_ += bytes;
    if (unannounced_credit_ >= kCreditAnnouncement) {
        request_flush_locked();
    }
}

// Only for peer-opened streams, only once, and only after both reader and writer are released; the
// peer may then open one more stream of that kind.
void ConnectionState::return_credit_locked(StreamState& stream) {
    if (!stream.remote || stream.credit_returned || !stream.released() || close_error_) {
        return;
    }
    stream.credit_returned = true;
    if (ngtcp2_is_bidi_stream(stream.id) != 0) {
        ngtcp2_conn_extend_max_streams_bidi(conn_, 1);
    } else {
        ngtcp2_conn_extend_max_streams_uni(conn_, 1);
    }
    if (++unannounced_streams_ >= kStreamCreditAnnouncement) {
        request_flush_locked();
    }
}

// Sends a CONNECTION_CLOSE unless ngtcp2 is already closing or draining, then ends. It is built in
// packet_buffer_, like any other packet.
void ConnectionState::close_locked(const ngtcp2_connection_close_error& ccerr, Error error,
                                   std::uint64_t now) {
    if (close_error_) {
        return;
    }
    if (ngtcp2_conn_is_in_closing_period(conn_) == 0 &&
        ngtcp2_conn_is_in_draining_period(conn_) == 0) {
        ngtcp2_path_storage storage;
        ngtcp2_path_storage_zero(&storage);
        ngtcp2_pkt_info info{};
        const auto written = ngtcp2_conn_write_connection_close(
            conn_, &storage.path, &info, packet_buffer_.data(), packet_buffer_.size(), &ccerr, now);
        if (written > 0) {
            socket_->send(remote_,
                          std::span(packet_buffer_).first(static_cast<std::size_t>(written)));
        }
    }
    end_locked(std::move(error));
}

// Runs at most once: close_error_ is set first, so every later operation returns early or reports
// it. All waits wake, queued outgoing data is dropped, the timer task wakes to see the end and
// stop, a client's socket is closed soon, and finished_ runs last, still under the lock.
void ConnectionState::end_locked(Error error) {
    if (close_error_) {
        return;
    }
    close_error_ = std::move(error);
    for (auto* waiters : {&handshake_waiters_, &datagram_waiters_, &incoming_waiters_,
                          &credit_waiters_, &datagram_room_waiters_, &closed_waiters_}) {
        waiters->notify_all();
    }
    for (auto& [id, stream] : streams_) {
        stream->readers.notify_all();
        stream->writers.notify_all();
    }
    send_queue_.clear();
    datagrams_out_.clear();
    datagrams_out_bytes_ = 0;
    timer_waker_->notify();
    if (!is_server_) {
        socket_->close_soon();
    }
    if (finished_) {
        finished_();
    }
}

// Notifies only when no flush is pending yet, so many writes before the timer runs cost one
// wake-up.
void ConnectionState::request_flush_locked() {
    if (!flush_wanted_) {
        flush_wanted_ = true;
        timer_waker_->notify();
    }
}

// The timer sleeps until armed_expiry_; when a packet moved ngtcp2's deadline earlier, say from
// 200 ms to 20 ms ahead, it is woken to sleep again with the new one.
void ConnectionState::rearm_locked() {
    if (!close_error_ && ngtcp2_conn_get_expiry(conn_) < armed_expiry_) {
        timer_waker_->notify();
    }
}

// 0 while the peer's transport parameters are unknown or forbid datagrams. Otherwise the smaller
// of the peer's frame limit less 9 and the path's payload size less kDatagramOverhead: with 65535
// and 1200 that is min(65526, 1152) = 1152.
std::size_t ConnectionState::max_datagram_payload_locked() {
    const auto* params = ngtcp2_conn_get_remote_transport_params(conn_);
    if (params == nullptr || params->max_datagram_frame_size == 0) {
        return 0;
    }
    const std::size_t frame_limit =
        params->max_datagram_frame_size > 9 ? params->max_datagram_frame_size - 9 : 0;
    const std::size_t path_size = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_);
    const std::size_t path_limit =
        path_size > kDatagramOverhead ? path_size - kDatagramOverhead : 0;
    return std::min(frame_limit, path_limit);
}

// The stream pointer is used only for Readable and Writable. The return after the switch serves a
// value outside the listed events.
runtime::WaitSet& ConnectionState::waiters_locked(Event event, StreamState* stream) {
    switch (event) {
        case Event::Handshake:
            return handshake_waiters_;
        case Event::Datagram:
            return datagram_waiters_;
        case Event::IncomingUni:
        case Event::IncomingBidi:
            return incoming_waiters_;
        case Event::CreditUni:
        case Event::CreditBidi:
            return credit_waiters_;
        case Event::DatagramRoom:
            return datagram_room_waiters_;
        case Event::Closed:
            return closed_waiters_;
        case Event::Readable:
            return stream->readers;
        case Event::Writable:
            return stream->writers;
    }
    return closed_waiters_;
}

// Once the connection has ended every event counts as ready, so waiters wake and learn of the end
// from the matching try_* call; Closed becomes ready in no other way.
bool ConnectionState::ready(Event event, const StreamState* stream) {
    std::lock_guard lock(mutex_);
    if (close_error_) {
        return true;
    }
    switch (event) {
        case Event::Handshake:
            return handshake_done_;
        case Event::Datagram:
            return !datagrams_in_.empty();
        case Event::IncomingUni:
            return !incoming_uni_.empty();
        case Event::IncomingBidi:
            return !incoming_bidi_.empty();
        case Event::CreditUni:
            return ngtcp2_conn_get_streams_uni_left(conn_) > 0;
        case Event::CreditBidi:
            return ngtcp2_conn_get_streams_bidi_left(conn_) > 0;
        case Event::DatagramRoom:
            return datagrams_out_bytes_ < kDatagramsOutLimit;
        case Event::Closed:
            return false;
        case Event::Readable:
            return stream->readable() > 0 || stream->fin_received || stream->read_error;
        case Event::Writable:
            // A finished stream or one with a write error counts as writable so try_write returns
            // its error instead of waiting.
            return stream->write_error || stream->fin_requested ||
                   stream->written - stream->acked < kSendBufferLimit;
    }
    return false;
}

// A Waker added here is woken by the notify_all calls on the event's wait set.
void ConnectionState::subscribe(Event event, StreamState* stream,
                                const std::shared_ptr<runtime::Waker>& waker) {
    std::lock_guard lock(mutex_);
    waiters_locked(event, stream).add(waker);
}

void ConnectionState::unsubscribe(Event event, StreamState* stream,
                                  const std::shared_ptr<runtime::Waker>& waker) {
    std::lock_guard lock(mutex_);
    waiters_locked(event, stream).remove(waker);
}

// nullopt means the handshake is still going on and the caller should wait on Handshake.
std::optional<std::expected<void, Error>> ConnectionState::try_handshake_result() {
    std::lock_guard lock(mutex_);
    // A connection that was established stays so even if the peer closed it before this was
    // asked: the caller gets it and learns of the close from its first read.
    if (handshake_done_) {
        return std::expected<void, Error>{};
    }
    if (close_error_) {
        return std::unexpected(closed_error_locked());
    }
    return std::nullopt;
}

// When the peer allows no more streams of the kind, nullopt tells the caller to wait on CreditUni
// or CreditBidi. The new stream enters streams_ but the send queue only once something is written
// or finished.
std::optional<std::expected<std::shared_ptr<StreamState>, Error>> ConnectionState::try_open(
    bool bidi) {
    std::lock_guard lock(mutex_);
    if (close_error_) {
        return std::unexpected(closed_error_locked());
    }
    std::int64_t id = -1;
    const int rv = bidi ? ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr)
                        : ngtcp2_conn_open_uni_stream(conn_, &id, nullptr);
    if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) {
        return std::nullopt;
    }
    if (rv != 0) {
        return std::unexpected(Error(ngtcp2_strerror(rv)));
    }
    auto stream = std::make_shared<StreamState>(id, bidi, true, false);
    streams_[id] = stream;
    return stream;
}

// Streams already accepted by the transport are still handed out after the end; the close error
// comes only when the queue is empty.
std::optional<std::expected<std::shared_ptr<StreamState>, Error>> ConnectionState::try_accept(
    bool bidi) {
    std::lock_guard lock(mutex_);
    auto& queue = bidi ? incoming_bidi_ : incoming_uni_;
    if (!queue.empty()) {
        auto stream = std::move(queue.front());
        queue.pop_front();
        return stream;
    }
    if (close_error_) {
        return std::unexpected(closed_error_locked());
    }
    return std::nullopt;
}

// Buffered datagrams are delivered first, even after the end.
std::optional<std::expected<Bytes, Error>> ConnectionState::try_take_datagram() {
    std::lock_guard lock(mutex_);
    if (!datagrams_in_.empty()) {
        Bytes datagram = std::move(datagrams_in_.front());
        datagrams_in_.pop_front();
        datagrams_in_bytes_ -= datagram.size();
        return datagram;
    }
    if (close_error_) {
        return std::unexpected(closed_error_locked());
    }
    return std::nullopt;
}

// The datagram is taken by reference and moved only when queued, so on an error or nullopt the
// caller still has it. Size is checked before room, so a datagram that can never fit fails at once
// instead of waiting. The limit is tested before adding, so one datagram may carry the total past
// 1 MiB.
std::optional<std::expected<void, Error>> ConnectionState::try_queue_datagram(Bytes& datagram) {
    std::lock_guard lock(mutex_);
    if (close_error_) {
        return std::unexpected(closed_error_locked());
    }
    const std::size_t limit = max_datagram_payload_locked();
    if (limit == 0) {
        return std::unexpected(Error("the peer does not accept datagrams"));
    }
    if (datagram.size() > limit) {
        return std::unexpected(
            Error(fmt::format("datagram too large: {} bytes, at most {}", datagram.size(), limit)));
    }
    if (datagrams_out_bytes_ >= kDatagramsOutLimit) {
        return std::nullopt;
    }
    datagrams_out_bytes_ += datagram.size();
    datagrams_out_.push_back(std::move(datagram));
    request_flush_locked();
    return std::expected<void, Error>{};
}

// A read error wins over buffered data. After copying, the buffer is emptied when fully read, or
// its read prefix is cut once more than 64 KiB and more than half of it has been read: 100,000
// read of 150,000 cuts it to 50,000. The bytes read return their credit. With nothing buffered,
// FIN gives 0, the end gives the close error, and otherwise the caller waits on Readable.
std::optional<std::expected<std::size_t, Error>> ConnectionState::try_read(
    StreamState& stream, std::span<std::uint8_t> out) {
    std::lock_guard lock(mutex_);
    if (stream.read_error) {
        return std::unexpected(*stream.read_error);
    }
    if (stream.readable() > 0 && !out.empty()) {
        const std::size_t size = std::min(out.size(), stream.readable());
        std::memcpy(out.data(), stream.received.data() + stream.read_position, size);
        stream.read_position += size;
        if (stream.read_position == stream.received.size()) {
            stream.received.clear();
            stream.read_position = 0;
        } else if (stream.read_position > 64 * 1024 &&
                   stream.read_position > stream.received.size() / 2) {
            stream.received.erase(
                stream.received.begin(),
                stream.received.begin() + static_cast<std::ptrdiff_t>(stream.read_position));
            stream.read_position = 0;
        }
        consumed_locked(stream, size);
        return size;
    }
    if (stream.fin_received) {
        return std::size_t{0};
    }
    if (close_error_) {
        return std::unexpected(closed_error_locked());
    }
    return std::nullopt;
}

// Waits once 1 MiB written is unacknowledged. The test comes before the bytes are added, so with
// 1,000,000 bytes outstanding a 500,000-byte write is taken and leaves 1,500,000. An empty write
// succeeds and queues nothing.
std::optional<std::expected<void, Error>> ConnectionState::try_write(
    StreamState& stream, std::span<const std::uint8_t> data) {
    std::lock_guard lock(mutex_);
    if (close_error_) {
        return std::unexpected(closed_error_locked());
    }
    if (stream.write_error) {
        return std::unexpected(*stream.write_error);
    }
    if (stream.fin_requested) {
        return std::unexpected(Error("the stream has been finished"));
    }
    if (stream.written - stream.acked >= kSendBufferLimit) {
        return std::nullopt;
    }
    if (!data.empty()) {
        stream.chunks.emplace_back(data.begin(), data.end());
        stream.written += data.size();
        queue_for_sending_locked(stream);
        request_flush_locked();
    }
    return std::expected<void, Error>{};
}

// Repeat calls change nothing; the FIN goes out with the last queued bytes or on an empty stream
// frame if all were already sent.
std::expected<void, Error> ConnectionState::finish(StreamState& stream) {
    std::lock_guard lock(mutex_);
    if (close_error_) {
        return std::unexpected(closed_error_locked());
    }
    if (stream.write_error) {
        return std::unexpected(*stream.write_error);
    }
    if (!stream.fin_requested) {
        stream.fin_requested = true;
        queue_for_sending_locked(stream);
        request_flush_locked();
    }
    return {};
}

// Unread bytes are dropped and their connection credit returned; later arrivals are credited at
// once in recv_stream_data. Unless the stream has already ended, the peer is asked with code 0 to
// stop sending. Finally the stream's credit is returned if the writer is released too.
void ConnectionState::release_reader(StreamState& stream) {
    std::lock_guard lock(mutex_);
    if (stream.reader_released) {
        return;
    }
    stream.reader_released = true;
    const std::size_t unread = stream.readable();
    stream.received.clear();
    stream.read_position = 0;
    if (close_error_) {
        return;
    }
    if (unread > 0) {
        give_connection_credit_locked(unread);
    }
    // Tells the peer to stop sending what nobody will read.
    if (!stream.closed && !stream.fin_received && !stream.read_error) {
        ngtcp2_conn_shutdown_stream_read(conn_, stream.id, 0);
        request_flush_locked();
    }
    return_credit_locked(stream);
}

// Repeat calls do nothing, and after the end only the flag is set.
void ConnectionState::release_writer(StreamState& stream) {
    std::lock_guard lock(mutex_);
    if (stream.writer_released) {
        return;
    }
    stream.writer_released = true;
    if (close_error_) {
        return;
    }
    // A stream dropped without an explicit end is finished, so the peer sees its end.
    if (!stream.closed && !stream.write_error && !stream.fin_requested) {
        stream.fin_requested = true;
        queue_for_sending_locked(stream);
        request_flush_locked();
    }
    return_credit_locked(stream);
}

// After the handshake, pending stream data and datagrams are flushed first so they go out ahead of
// the close; before it nothing is flushed. The user's code and reason become an application error,
// and the local end reads "closed".
void ConnectionState::close(std::uint64_t code, std::string_view reason) {
    std::lock_guard lock(mutex_);
    if (close_error_) {
        return;
    }
    const auto now = timestamp();
    // What the handles have written goes out ahead of the close, as far as the transport lets.
    if (handshake_done_) {
        flush_locked(now);
    }
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_set_application_error(
        &ccerr, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
    close_locked(ccerr, Error("closed"), now);
}

// An application close with code 0 and no reason.
void ConnectionState::close_implicitly() {
    close(0, "");
}

// nullopt while the connection is open; afterwards the first error recorded by end_locked.
std::optional<Error> ConnectionState::close_reason() {
    std::lock_guard lock(mutex_);
    return close_error_;
}

// Reads the protocol chosen by the TLS session, under the lock.
std::optional<std::string> ConnectionState::alpn() {
    std::lock_guard lock(mutex_);
    return selected_alpn(tls_.get());
}

}  // namespace orderlens::quic::detail
