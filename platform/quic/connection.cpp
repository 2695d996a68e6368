/*
 * Implements the user handles of a QUIC connection on top of one shared ConnectionState. Each
 * waiting operation is a loop: it calls a non-waiting state method that returns an empty optional
 * when it would have to wait, and otherwise awaits runtime::select on the matching ConnectionEvent
 * and tries again. ConnectionEvent passes its event kind, plus a stream for stream events, on to
 * the state's ready, subscribe and unsubscribe. Stream halves and Connections hold the
 * ConnectionRef that keeps the connection open, and each half tells the state when it is released.
 */
#include "platform/quic/connection.hpp"

#include "platform/quic/detail/connection_state.hpp"
#include "platform/runtime/select.hpp"

namespace orderlens::quic {

using detail::Event;

namespace detail {
ConnectionRef::~ConnectionRef() {
    // Runs when the last user handle goes, so the connection is closed once nothing can use it.
    state_->close_implicitly();
}
}  // namespace detail

ConnectionEvent::ConnectionEvent(std::shared_ptr<detail::ConnectionState> state,
                                 detail::Event event, std::shared_ptr<detail::StreamState> stream)
    : state_(std::move(state)), stream_(std::move(stream)), event_(event) {}

bool ConnectionEvent::ready() {
    // The stream pointer is null for events that belong to the whole connection.
    return state_->ready(event_, stream_.get());
}

void ConnectionEvent::subscribe(const std::shared_ptr<runtime::Waker>& waker) {
    state_->subscribe(event_, stream_.get(), waker);
}

void ConnectionEvent::unsubscribe(const std::shared_ptr<runtime::Waker>& waker) {
    state_->unsubscribe(event_, stream_.get(), waker);
}

RecvStream::RecvStream(std::shared_ptr<detail::ConnectionRef> connection,
                       std::shared_ptr<detail::StreamState> stream)
    : connection_(std::move(connection)), stream_(std::move(stream)) {}

RecvStream& RecvStream::operator=(RecvStream&& other) noexcept {
    // The current half is given back to the state before it is replaced. A moved-from shared_ptr
    // is empty, so the other object's destructor releases nothing.
    if (this != &other) {
        release();
        connection_ = std::move(other.connection_);
        stream_ = std::move(other.stream_);
    }
    return *this;
}

runtime::Task<std::expected<std::size_t, Error>> RecvStream::read(std::span<std::uint8_t> out) {
    for (;;) {
        // Data that is already buffered returns without suspending; after each wake the loop asks
        // again instead of relying on the wake alone.
        if (auto result = try_read(out)) {
            co_return std::move(*result);
        }
        co_await runtime::select(when_readable());
    }
}

std::optional<std::expected<std::size_t, Error>> RecvStream::try_read(std::span<std::uint8_t> out) {
    // An empty buffer returns 0 at once, without asking the state.
    if (out.empty()) {
        return std::size_t{0};
    }
    return connection_->state().try_read(*stream_, out);
}

ConnectionEvent RecvStream::when_readable() const {
    return ConnectionEvent(connection_->shared(), Event::Readable, stream_);
}

runtime::Task<std::expected<void, Error>> RecvStream::read_exact(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    // For example, with a 10-byte buffer, reads of 4 and then 6 give filled values of 4 and 10 and
    // the loop ends; a read of 0 before that ends with "stream finished early".
    while (filled < out.size()) {
        auto result = co_await read(out.subspan(filled));
        if (!result) {
            co_return std::unexpected(std::move(result.error()));
        }
        if (*result == 0) {
            co_return std::unexpected(Error("stream finished early"));
        }
        filled += *result;
    }
    co_return std::expected<void, Error>{};
}

void RecvStream::release() {
    // stream_ is null after a move or an earlier release, so a second call does nothing.
    // connection_ is reset last because release_reader reaches the state through it.
    if (stream_) {
        connection_->state().release_reader(*stream_);
        stream_.reset();
        connection_.reset();
    }
}

SendStream::SendStream(std::shared_ptr<detail::ConnectionRef> connection,
                       std::shared_ptr<detail::StreamState> stream)
    : connection_(std::move(connection)), stream_(std::move(stream)) {}

SendStream& SendStream::operator=(SendStream&& other) noexcept {
    if (this != &other) {
        release();
        connection_ = std::move(other.connection_);
        stream_ = std::move(other.stream_);
    }
    return *this;
}

runtime::Task<std::expected<void, Error>> SendStream::write_all(
    std::span<const std::uint8_t> data) {
    auto& state = connection_->state();
    for (;;) {
        // Every try passes the whole span; an empty result means the state cannot take the bytes
        // yet, so the loop waits for this stream to become writable.
        if (auto result = state.try_write(*stream_, data)) {
            co_return std::move(*result);
        }
        co_await runtime::select(ConnectionEvent(connection_->shared(), Event::Writable, stream_));
    }
}

runtime::Task<std::expected<void, Error>> SendStream::write_all(std::string_view text) {
    // The span only views the text's bytes, with the same length, and copies nothing.
    return write_all(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::expected<void, Error> SendStream::finish() {
    return connection_->state().finish(*stream_);
}

void SendStream::release() {
    if (stream_) {
        connection_->state().release_writer(*stream_);
        stream_.reset();
        connection_.reset();
    }
}

detail::ConnectionState& Connection::state() const {
    return connection_->state();
}

runtime::Task<std::expected<BidiStream, Error>> Connection::open_bidi() {
    for (;;) {
        // An empty result means there is no credit for a new stream yet. For a bidirectional
        // stream both halves share one StreamState and one ConnectionRef.
        if (auto opened = state().try_open(true)) {
            if (!*opened) {
                co_return std::unexpected(std::move(opened->error()));
            }
            co_return BidiStream{SendStream(connection_, **opened),
                                 RecvStream(connection_, **opened)};
        }
        co_await runtime::select(ConnectionEvent(connection_->shared(), Event::CreditBidi));
    }
}

runtime::Task<std::expected<SendStream, Error>> Connection::open_uni() {
    for (;;) {
        if (auto opened = state().try_open(false)) {
            if (!*opened) {
                co_return std::unexpected(std::move(opened->error()));
            }
            co_return SendStream(connection_, std::move(**opened));
        }
        co_await runtime::select(ConnectionEvent(connection_->shared(), Event::CreditUni));
    }
}

std::optional<std::expected<RecvStream, Error>> Connection::try_accept_uni() {
    // Three outcomes: empty when no stream is waiting, an error once the connection has ended, or
    // the oldest stream.
    auto accepted = state().try_accept(false);
    if (!accepted) {
        return std::nullopt;
    }
    if (!*accepted) {
        return std::unexpected(std::move(accepted->error()));
    }
    return RecvStream(connection_, std::move(**accepted));
}

std::optional<std::expected<BidiStream, Error>> Connection::try_accept_bidi() {
    auto accepted = state().try_accept(true);
    if (!accepted) {
        return std::nullopt;
    }
    if (!*accepted) {
        return std::unexpected(std::move(accepted->error()));
    }
    return BidiStream{SendStream(connection_, **accepted), RecvStream(connection_, **accepted)};
}

runtime::Task<std::expected<RecvStream, Error>> Connection::accept_uni() {
    for (;;) {
        if (auto accepted = try_accept_uni()) {
            co_return std::move(*accepted);
        }
        co_await runtime::select(when_uni_stream());
    }
}

runtime::Task<std::expected<BidiStream, Error>> Connection::accept_bidi() {
    for (;;) {
        if (auto accepted = try_accept_bidi()) {
            co_return std::move(*accepted);
        }
        co_await runtime::select(when_bidi_stream());
    }
}

ConnectionEvent Connection::when_uni_stream() const {
    return ConnectionEvent(connection_->shared(), Event::IncomingUni);
}

ConnectionEvent Connection::when_bidi_stream() const {
    return ConnectionEvent(connection_->shared(), Event::IncomingBidi);
}

std::optional<std::expected<std::vector<std::uint8_t>, Error>> Connection::try_read_datagram() {
    return state().try_take_datagram();
}

runtime::Task<std::expected<std::vector<std::uint8_t>, Error>> Connection::read_datagram() {
    for (;;) {
        if (auto datagram = try_read_datagram()) {
            co_return std::move(*datagram);
        }
        co_await runtime::select(when_datagram());
    }
}

ConnectionEvent Connection::when_datagram() const {
    return ConnectionEvent(connection_->shared(), Event::Datagram);
}

runtime::Task<std::expected<void, Error>> Connection::send_datagram(
    std::vector<std::uint8_t> datagram) {
    for (;;) {
        // The coroutine frame owns the datagram across waits; each try is given the same vector
        // until the queue accepts it.
        if (auto queued = state().try_queue_datagram(datagram)) {
            co_return std::move(*queued);
        }
        co_await runtime::select(ConnectionEvent(connection_->shared(), Event::DatagramRoom));
    }
}

void Connection::close(std::uint64_t code, std::string_view reason) {
    state().close(code, reason);
}

std::optional<Error> Connection::close_reason() const {
    return state().close_reason();
}

ConnectionEvent Connection::when_closed() const {
    return ConnectionEvent(connection_->shared(), Event::Closed);
}

runtime::Task<Error> Connection::closed() const {
    // Once the Closed event is ready a close reason exists, which the dereference relies on.
    co_await runtime::select(when_closed());
    co_return *close_reason();
}

boost::asio::ip::udp::endpoint Connection::remote_address() const {
    return state().remote();
}

std::optional<std::string> Connection::alpn() const {
    return state().alpn();
}

}  // namespace orderlens::quic
