#include "platform/tws/connection.hpp"

#include <array>
#include <optional>
#include <type_traits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "platform/log/log.hpp"
#include "platform/runtime/select.hpp"
#include "platform/tws/versions.hpp"

namespace orderlens::tws::detail {

namespace {

// The request a reply belongs to; none for messages about the connection as a whole.
std::optional<std::int32_t> request_of(const Reply& reply) {
    return std::visit(
        [](const auto& body) -> std::optional<std::int32_t> {
            using Body = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<Body, BrokerMessage>) {
                return body.id >= 0 ? std::optional(body.id) : std::nullopt;
            } else if constexpr (requires { body.request_id; }) {
                return body.request_id;
            } else {
                return std::nullopt;
            }
        },
        reply);
}

template <typename T, typename Variant>
struct IsAlternative;
template <typename T, typename... Ts>
struct IsAlternative<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {
};

// The reply as an item of a stream of kind Item, if that kind of stream carries it.
template <typename Item>
std::optional<Item> as_item(Reply&& reply) {
    return std::visit(
        [](auto&& body) -> std::optional<Item> {
            using Body = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<Body, BrokerMessage>) {
                return std::optional<Item>(std::in_place, std::move(body));
            } else if constexpr (requires { body.body; }) {
                using Inner = std::decay_t<decltype(body.body)>;
                if constexpr (IsAlternative<Inner, Item>::value) {
                    return std::optional<Item>(std::in_place, std::move(body.body));
                }
            }
            return std::nullopt;
        },
        std::move(reply));
}

template <typename Item>
runtime::Task<void> send_to_stream(runtime::Sender<Item> stream, Reply reply) {
    if (auto item = as_item<Item>(std::move(reply))) {
        co_await stream.send(std::move(*item));
    }
}

}  // namespace

void end_request(Connection& connection, std::int32_t request_id, std::string cancel) {
    connection.forget(request_id);
    if (!cancel.empty()) {
        connection.send(std::move(cancel));
    }
}

Connection::Connection(boost::asio::ip::tcp::socket socket, int server_version, std::string address,
                       FrameReader pending)
    : socket_(std::move(socket)),
      server_version_(server_version),
      address_(std::move(address)),
      reader_(std::move(pending)),
      close_timer_(socket_.get_executor()) {}

void Connection::start() {
    auto self = shared_from_this();
    boost::asio::co_spawn(
        socket_.get_executor(), [self]() { return self->read_loop(); }, boost::asio::detached);
    boost::asio::co_spawn(
        socket_.get_executor(), [self]() { return self->write_loop(); }, boost::asio::detached);
}

void Connection::close() {
    if (closing_.exchange(true)) {
        return;
    }
    open_.store(false);
    // The writer writes what waits, then ends the sending side; the reader closes the socket
    // when the gateway has ended its side, the timer when the gateway takes too long.
    outgoing_.seal();
    end_all_streams(false);
    boost::asio::post(socket_.get_executor(), [self = shared_from_this()] {
        if (!self->socket_.is_open()) {
            return;  // the session ended already
        }
        self->close_timer_.expires_after(kCloseWait);
        self->close_timer_.async_wait([self](boost::system::error_code error) {
            if (!error) {
                self->shut_socket();
            }
        });
    });
}

void Connection::shut_socket() {
    close_timer_.cancel();
    boost::system::error_code ignored;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

void Connection::forget(std::int32_t request_id) {
    std::optional<StreamSender> dropped;  // released outside the lock
    std::lock_guard lock(mutex_);
    if (auto it = streams_.find(request_id); it != streams_.end()) {
        dropped = std::move(it->second);
        streams_.erase(it);
    }
}

void Connection::end_all_streams(bool closing) {
    if (closing) {
        open_.store(false);
        outgoing_.close();
    }
    std::map<std::int32_t, StreamSender> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(streams_);
}

runtime::Task<void> Connection::read_loop() {
    std::array<char, 16 * 1024> buffer{};
    for (;;) {
        // Messages already buffered (from the handshake's last read too) come first.
        for (;;) {
            auto message = reader_.next();
            if (!message) {
                log::warn(log::kIbkrClient, "TWS connection to {} broken: {}", address_,
                          message.error().text);
                end_all_streams();
                shut_socket();
                co_return;
            }
            if (!*message) {
                break;
            }
            auto reply = decode_reply(**message, server_version_);
            if (reply && *reply) {
                co_await deliver(std::move(**reply));
            } else if (!reply) {
                log::debug(log::kIbkrClient, "TWS message dropped: {}", reply.error().text);
            }
        }
        auto [error, read] =
            co_await socket_.async_read_some(boost::asio::buffer(buffer), runtime::use_result);
        if (error) {
            // The gateway's end of a session we close is no news.
            if (!closing_.load() && error != boost::asio::error::operation_aborted &&
                error != boost::asio::error::bad_descriptor) {
                log::warn(log::kIbkrClient, "TWS connection to {} ended: {}", address_,
                          error.message());
            }
            end_all_streams();
            shut_socket();
            co_return;
        }
        reader_.feed(std::string_view(buffer.data(), read));
    }
}

runtime::Task<void> Connection::deliver(Reply reply) {
    const auto request = request_of(reply);
    if (!request) {
        if (const auto* message = std::get_if<BrokerMessage>(&reply)) {
            if (message->code == kMarketDataLost) {
                // Their streams end, so their users subscribe again.
                log::warn(log::kIbkrClient, "TWS at {} lost the open requests: {}", address_,
                          message->display_text());
                end_all_streams(false);
            } else {
                log::debug(log::kIbkrClient, "TWS: {}", message->display_text());
            }
        }
        co_return;
    }
    std::optional<StreamSender> sender;
    {
        std::lock_guard lock(mutex_);
        if (auto it = streams_.find(*request); it != streams_.end()) {
            sender = it->second;
        }
    }
    if (!sender) {
        co_return;  // a request already released, or one this client never made
    }
    // Waits while the request's consumer is behind: nothing is dropped.
    co_await std::visit([&reply](auto& stream) { return send_to_stream(stream, std::move(reply)); },
                        *sender);
}

runtime::Task<void> Connection::write_loop() {
    for (;;) {
        co_await runtime::select(outgoing_);
        // Once closed nothing more is queued, so this take has the last frames. A failed
        // socket has dropped them.
        const bool last = outgoing_.is_closed();
        for (auto& frame : outgoing_.take_all()) {
            auto [error, written] = co_await boost::asio::async_write(
                socket_, boost::asio::buffer(frame), runtime::use_result);
            if (error) {
                end_all_streams();
                shut_socket();
                co_return;
            }
        }
        if (last) {
            // The gateway answers the end of our sending side by ending the session.
            boost::system::error_code ignored;
            socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
            co_return;
        }
    }
}

}  // namespace orderlens::tws::detail
