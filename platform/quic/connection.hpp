// A QUIC connection as the rest of the program sees it: cheap handles that share one
// connection, streams with their sending and receiving halves, datagrams, and the close. Every
// wait is a runtime task that a cancel drops at its next suspension, and the arrivals of
// datagrams and streams are sources for runtime::select, which look without taking.
//
// The connection lives while any handle (a Connection, a stream half, a Connecting) does;
// when the last one goes, the connection is closed with code 0 and no reason.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "platform/quic/detail/event.hpp"
#include "platform/runtime/error.hpp"
#include "platform/runtime/scheduler.hpp"
#include "platform/runtime/waker.hpp"

namespace orderlens::quic {

namespace detail {
class ConnectionState;
struct StreamState;

// The users' share of one connection; the last one closes it.
class ConnectionRef {
  public:
    explicit ConnectionRef(std::shared_ptr<ConnectionState> state) : state_(std::move(state)) {}
    ConnectionRef(const ConnectionRef&) = delete;
    ConnectionRef& operator=(const ConnectionRef&) = delete;
    ~ConnectionRef();

    ConnectionState& state() const { return *state_; }
    const std::shared_ptr<ConnectionState>& shared() const { return state_; }

  private:
    std::shared_ptr<ConnectionState> state_;
};
}  // namespace detail

// One event of a connection or of a stream, as a source for runtime::select.
class ConnectionEvent {
  public:
    ConnectionEvent(std::shared_ptr<detail::ConnectionState> state, detail::Event event,
                    std::shared_ptr<detail::StreamState> stream = nullptr);

    bool ready();
    void subscribe(const std::shared_ptr<runtime::Waker>& waker);
    void unsubscribe(const std::shared_ptr<runtime::Waker>& waker);

  private:
    std::shared_ptr<detail::ConnectionState> state_;
    std::shared_ptr<detail::StreamState> stream_;
    detail::Event event_;
};

class RecvStream {
  public:
    RecvStream() = default;
    RecvStream(std::shared_ptr<detail::ConnectionRef> connection,
               std::shared_ptr<detail::StreamState> stream);
    RecvStream(RecvStream&&) noexcept = default;
    RecvStream& operator=(RecvStream&& other) noexcept;
    ~RecvStream() { release(); }

    // Waits for at least one byte and reads what is there; 0 at the end of the stream.
    runtime::Task<std::expected<std::size_t, Error>> read(std::span<std::uint8_t> out);
    // Fills `out`; a stream that ends first fails with "stream finished early".
    runtime::Task<std::expected<void, Error>> read_exact(std::span<std::uint8_t> out);
    // Reads what is there without waiting: nothing when a read would wait, 0 at the end.
    std::optional<std::expected<std::size_t, Error>> try_read(std::span<std::uint8_t> out);
    // Source interface: ready once try_read has bytes, the end or an error to give.
    ConnectionEvent when_readable() const;

    // Drops this half. Before the stream's end, the peer is asked to stop sending (code 0).
    void release();
    explicit operator bool() const { return stream_ != nullptr; }

  private:
    std::shared_ptr<detail::ConnectionRef> connection_;
    std::shared_ptr<detail::StreamState> stream_;
};

class SendStream {
  public:
    SendStream() = default;
    SendStream(std::shared_ptr<detail::ConnectionRef> connection,
               std::shared_ptr<detail::StreamState> stream);
    SendStream(SendStream&&) noexcept = default;
    SendStream& operator=(SendStream&& other) noexcept;
    ~SendStream() { release(); }

    // Hands every byte to the transport, waiting while too much is unacknowledged.
    runtime::Task<std::expected<void, Error>> write_all(std::span<const std::uint8_t> data);
    runtime::Task<std::expected<void, Error>> write_all(std::string_view text);
    // Ends the sending direction after what has been written.
    std::expected<void, Error> finish();

    // Drops this half; a stream not yet finished is finished.
    void release();
    explicit operator bool() const { return stream_ != nullptr; }

  private:
    std::shared_ptr<detail::ConnectionRef> connection_;
    std::shared_ptr<detail::StreamState> stream_;
};

struct BidiStream {
    SendStream send;
    RecvStream recv;
};

class Connection {
  public:
    Connection() = default;
    explicit Connection(std::shared_ptr<detail::ConnectionRef> connection)
        : connection_(std::move(connection)) {}

    runtime::Task<std::expected<BidiStream, Error>> open_bidi();
    runtime::Task<std::expected<SendStream, Error>> open_uni();

    // Streams the peer has opened, oldest first; they fail once the connection has ended.
    runtime::Task<std::expected<RecvStream, Error>> accept_uni();
    runtime::Task<std::expected<BidiStream, Error>> accept_bidi();
    std::optional<std::expected<RecvStream, Error>> try_accept_uni();
    std::optional<std::expected<BidiStream, Error>> try_accept_bidi();
    ConnectionEvent when_uni_stream() const;
    ConnectionEvent when_bidi_stream() const;

    // Datagrams that have arrived, oldest first; they fail once the connection has ended.
    runtime::Task<std::expected<std::vector<std::uint8_t>, Error>> read_datagram();
    std::optional<std::expected<std::vector<std::uint8_t>, Error>> try_read_datagram();
    ConnectionEvent when_datagram() const;
    // Queues one datagram, waiting while the queue is full.
    runtime::Task<std::expected<void, Error>> send_datagram(std::vector<std::uint8_t> datagram);

    void close(std::uint64_t code, std::string_view reason);
    // Why the connection has ended, for any cause; nothing while it is open.
    std::optional<Error> close_reason() const;
    ConnectionEvent when_closed() const;
    runtime::Task<Error> closed() const;

    boost::asio::ip::udp::endpoint remote_address() const;
    std::optional<std::string> alpn() const;

    explicit operator bool() const { return connection_ != nullptr; }

  private:
    detail::ConnectionState& state() const;

    std::shared_ptr<detail::ConnectionRef> connection_;
};

}  // namespace orderlens::quic
