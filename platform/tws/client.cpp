/*
 * Connects to a TWS gateway and serves the client's requests over the resulting session. `connect`
 * races `open_session` (resolve, TCP connect, handshake loop) against a timer, then moves the
 * socket onto a strand of its own and hands it to a `detail::Connection`, whose reader and writer
 * it starts. Each request method checks that the connection is open, takes the next request id,
 * registers a stream for that id and then queues the encoded request. `contract_details` drains
 * its stream until the end marker. The shared `Connection` is all the state a `Client` holds, and
 * moving a `Client` moves that pointer.
 */
#include "platform/tws/client.hpp"

#include <array>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

#include "platform/tws/connection.hpp"
#include "platform/tws/handshake.hpp"
#include "platform/tws/requests.hpp"

namespace orderlens::tws {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// What the handshake hands on: the negotiated server version, plus the reader with any bytes read
// past the handshake, so the connection's reader starts with them.
struct Session {
    int server_version = 0;
    FrameReader pending;
};

// Resolves, connects and runs the handshake on `socket`.
runtime::Task<std::expected<Session, Error>> open_session(tcp::socket& socket,
                                                          const std::string& address,
                                                          std::int32_t client_id) {
    // Splitting at the last colon lets hosts that contain colons through, as in "::1:7497", which
    // gives host "::1" and port "7497". An address with no colon fails before any network use.
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) {
        co_return std::unexpected(Error(fmt::format("invalid TWS address '{}'", address)));
    }
    const std::string host = address.substr(0, colon);
    const std::string port = address.substr(colon + 1);

    tcp::resolver resolver(socket.get_executor());
    auto [resolve_error, endpoints] =
        co_await resolver.async_resolve(host, port, runtime::use_result);
    if (resolve_error) {
        co_return std::unexpected(
            Error(fmt::format("failed to resolve {}: {}", address, resolve_error.message())));
    }
    auto [connect_error, endpoint] =
        co_await asio::async_connect(socket, endpoints, runtime::use_result);
    if (connect_error) {
        co_return std::unexpected(
            Error(fmt::format("failed to connect to {}: {}", address, connect_error.message())));
    }

    // The greeting is written first. After that, each complete message read goes to the handshake,
    // which may queue reply bytes that the next pass of the loop writes before reading again.
    Handshake handshake(client_id);
    std::string to_send = Handshake::greeting();
    FrameReader reader;
    std::array<char, 4096> buffer{};
    for (;;) {
        if (!to_send.empty()) {
            auto [write_error, written] =
                co_await asio::async_write(socket, asio::buffer(to_send), runtime::use_result);
            if (write_error) {
                co_return std::unexpected(Error(fmt::format("TWS handshake with {} failed: {}",
                                                            address, write_error.message())));
            }
            to_send.clear();
        }
        auto [read_error, read] =
            co_await socket.async_read_some(asio::buffer(buffer), runtime::use_result);
        // A gateway that closes during the handshake gets an error formed by the handshake, not
        // the socket's own text.
        if (read_error == asio::error::eof || read_error == asio::error::connection_reset) {
            co_return std::unexpected(handshake.on_closed());
        }
        if (read_error) {
            co_return std::unexpected(Error(
                fmt::format("TWS handshake with {} failed: {}", address, read_error.message())));
        }
        reader.feed(std::string_view(buffer.data(), read));
        for (;;) {
            auto message = reader.next();
            if (!message) {
                co_return std::unexpected(message.error());
            }
            // An empty optional means no complete frame is buffered yet, so the loop goes back to
            // reading.
            if (!*message) {
                break;
            }
            auto step = handshake.on_message(**message);
            if (!step) {
                co_return std::unexpected(step.error());
            }
            to_send += step->to_send;
            // Readiness returns at once even if more frames are buffered. They stay in `reader`,
            // which moves into the session.
            if (step->ready) {
                co_return Session{handshake.server_version(), std::move(reader)};
            }
        }
    }
}

}  // namespace

runtime::Task<std::expected<Client, Error>> Client::connect(
    std::string address, std::int32_t client_id, std::chrono::steady_clock::duration timeout) {
    using namespace asio::experimental::awaitable_operators;
    const auto executor = co_await asio::this_coro::executor;
    tcp::socket socket(executor);
    asio::steady_timer timer(executor, timeout);
    // The `||` operator runs both operations and cancels the one still pending when the other
    // completes. Index 1 means the timer finished first and the handshake was abandoned.
    auto outcome = co_await (open_session(socket, address, client_id) ||
                             timer.async_wait(asio::use_awaitable));
    if (outcome.index() == 1) {
        // The seconds are truncated, so a 1500 ms timeout reports "within 1 s".
        co_return std::unexpected(
            Error(fmt::format("TWS at {} did not complete the handshake within {} s", address,
                              std::chrono::duration_cast<std::chrono::seconds>(timeout).count())));
    }
    auto session = std::get<0>(std::move(outcome));
    if (!session) {
        co_return std::unexpected(session.error());
    }
    // The session's socket moves to a strand of its own, where its reader and writer run.
    const auto protocol = socket.local_endpoint().protocol();
    // The native handle is released from the socket bound to the caller's executor and rewrapped
    // on a new strand. The protocol is read from the local endpoint, since the socket constructor
    // needs it alongside the handle.
    tcp::socket owned(runtime::make_strand(), protocol, socket.release());
    auto connection = std::make_shared<detail::Connection>(
        std::move(owned), session->server_version, std::move(address), std::move(session->pending));
    // `start` relies on `shared_from_this`, so it can only run once `make_shared` has built the
    // connection.
    connection->start();
    co_return Client(std::move(connection));
}

// The connection this client held is closed before the other's is taken over. Self-move changes
// nothing. The moved-from client is left with no connection, so its destructor closes nothing.
Client& Client::operator=(Client&& other) noexcept {
    if (this != &other) {
        if (connection_) {
            connection_->close();
        }
        connection_ = std::move(other.connection_);
    }
    return *this;
}

Client::~Client() {
    if (connection_) {
        connection_->close();
    }
}

// Requires a client that has not been moved from, since `connection_` is dereferenced unchecked.
int Client::server_version() const {
    return connection_->server_version();
}

bool Client::is_connected() const {
    // A moved-from client, which has no connection, counts as not connected.
    return connection_ && connection_->is_open();
}

std::expected<void, Error> Client::check_connected() const {
    if (!is_connected()) {
        // With no connection the address part of the message is empty.
        return std::unexpected(Error(fmt::format(
            "not connected to TWS at {}", connection_ ? connection_->address() : std::string())));
    }
    return {};
}

template <typename Item>
std::expected<Subscription<Item>, Error> Client::open(std::int32_t request_id,
                                                      std::expected<std::string, Error> request,
                                                      std::string cancel) {
    if (!request) {
        return std::unexpected(request.error());
    }
    // The stream is registered before the request is sent, so a reply read right after sending
    // finds it. On a closed connection `open_stream` registers nothing and `send` returns false,
    // which turns into the not-connected error.
    auto items = connection_->template open_stream<Item>(request_id);
    Subscription<Item> subscription(connection_, request_id, std::move(cancel), std::move(items));
    if (!connection_->send(std::move(*request))) {
        return std::unexpected(check_connected().error());
    }
    return subscription;
}

std::expected<Subscription<DepthItem>, Error> Client::market_depth(const Contract& contract,
                                                                   std::int32_t rows,
                                                                   bool smart_depth) {
    if (auto connected = check_connected(); !connected) {
        return std::unexpected(connected.error());
    }
    // Request ids come from a per-connection counter starting at 1, so the first request uses 1
    // and the next 2.
    const int version = connection_->server_version();
    const std::int32_t id = connection_->next_request_id();
    return open<DepthItem>(id, encode_req_mkt_depth(version, id, contract, rows, smart_depth),
                           encode_cancel_mkt_depth(version, id, smart_depth));
}

std::expected<Subscription<TickByTickItem>, Error> Client::tick_by_tick(
    const Contract& contract, std::string_view tick_type, std::int32_t number_of_ticks,
    bool ignore_size) {
    if (auto connected = check_connected(); !connected) {
        return std::unexpected(connected.error());
    }
    const int version = connection_->server_version();
    const std::int32_t id = connection_->next_request_id();
    return open<TickByTickItem>(
        id, encode_req_tick_by_tick(version, id, contract, tick_type, number_of_ticks, ignore_size),
        encode_cancel_tick_by_tick(id));
}

std::expected<Subscription<MarketDataItem>, Error> Client::market_data(
    const Contract& contract, std::string_view generic_ticks, bool snapshot,
    bool regulatory_snapshot) {
    if (auto connected = check_connected(); !connected) {
        return std::unexpected(connected.error());
    }
    const int version = connection_->server_version();
    const std::int32_t id = connection_->next_request_id();
    return open<MarketDataItem>(
        id,
        encode_req_mkt_data(version, id, contract, generic_ticks, snapshot, regulatory_snapshot),
        encode_cancel_mkt_data(id));
}

runtime::Task<std::expected<std::vector<ContractDetails>, Error>> Client::contract_details(
    const Contract& contract) {
    if (auto connected = check_connected(); !connected) {
        co_return std::unexpected(connected.error());
    }
    const std::int32_t id = connection_->next_request_id();
    // The request has no cancel message: releasing it only forgets it.
    auto request = open<ContractDetailsItem>(
        id, encode_req_contract_details(connection_->server_version(), id, contract), "");
    if (!request) {
        co_return std::unexpected(request.error());
    }
    std::vector<ContractDetails> details;
    // `next` yields nothing once the stream ends. Details are collected, the end marker returns
    // them, and notices are skipped while any other broker message fails the request.
    while (auto item = co_await request->next()) {
        if (auto* entry = std::get_if<ContractDetails>(&*item)) {
            details.push_back(std::move(*entry));
        } else if (std::holds_alternative<ContractDetailsEnd>(*item)) {
            co_return details;
        } else if (const auto& message = std::get<BrokerMessage>(*item); !message.is_notice()) {
            co_return std::unexpected(Error(message.display_text()));
        }
    }
    // Reached when the stream ended without an end marker, as when the connection closed or the
    // gateway's lost-requests message ended every stream.
    co_return std::unexpected(Error(fmt::format(
        "TWS connection to {} ended before the contract details", connection_->address())));
}

}  // namespace orderlens::tws
