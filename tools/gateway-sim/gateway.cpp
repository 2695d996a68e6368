/*
 * Serves simulated gateway sessions over TCP from one background thread that runs an io_context.
 * Gateway::start binds the acceptor, then spawns accept_loop, which makes a Session per
 * connection, and play_loop when playing. Each Session reads bytes into its ClientStream, answers
 * the greeting, then dispatches every complete message by its first field and keeps open
 * subscriptions per request id. Calls from the test thread never touch sessions directly: they
 * post lambdas onto the io_context, so sessions, subscriptions and live_client_ids are used on
 * that one thread. Received requests and the open-session count sit behind State's mutex and
 * condition variable for the waiting calls.
 */
#include "tools/gateway-sim/gateway.hpp"

#include <array>
#include <charconv>
#include <deque>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "tools/gateway-sim/market_play.hpp"

namespace orderlens::gateway_sim {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Negotiated versions below this are refused by closing the connection right after the greeting,
// with no answer sent.
constexpr int kLowestServerVersion = 157;
// Completion token that makes co_await hand back the error code in a tuple instead of throwing, so
// each loop tests the error and ends without an exception.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// One subscription a session holds, keyed by request id in Session::subscriptions; rows and
// book_sent matter only for market depth, where play_step sends the full opening book once and row
// changes after that.
struct OpenSubscription {
    RequestKind kind;
    std::string symbol;
    int rows = 0;
    bool book_sent = false;
};

// Returns 0 both for an index past the end and for a field that doesn't parse, since from_chars
// leaves value untouched on failure; e.g. "12x" gives 12 and "" gives 0.
int int_field(const FieldList& fields, std::size_t at) {
    if (at >= fields.size()) {
        return 0;
    }
    int value = 0;
    std::from_chars(fields[at].data(), fields[at].data() + fields[at].size(), value);
    return value;
}

// Missing fields read as an empty string, so a short message never indexes out of range.
std::string text_field(const FieldList& fields, std::size_t at) {
    return at < fields.size() ? fields[at] : std::string();
}

}  // namespace

struct Session;

// Everything the gateway shares between its own thread and the test thread; Gateway owns it
// through a shared_ptr, and the io thread only gets a raw pointer.
struct Gateway::State {
    // Members are built in declaration order, so io exists before work, acceptor and play_timer
    // take its executor.
    explicit State(GatewayConfig config)
        : config(std::move(config)), work(io.get_executor()), acceptor(io), play_timer(io) {}

    GatewayConfig config;
    asio::io_context io;
    // Keeps io.run() from returning while nothing is pending; the destructor resets it before
    // stopping the io_context.
    asio::executor_work_guard<asio::io_context::executor_type> work;
    tcp::acceptor acceptor;
    asio::steady_timer play_timer;
    std::thread thread;
    std::uint16_t port = 0;  // the bound port, fixed once listening
    // One market for the whole gateway, shared by every session; each play step trades it exactly
    // once.
    MarketPlay market;

    // Used on the gateway's thread only.
    std::vector<std::shared_ptr<Session>> sessions;
    // Client ids of sessions whose API has started; checked together with config.client_ids_in_use
    // to refuse duplicates, and erased in Session::close.
    std::set<std::int32_t> live_client_ids;

    // Read by the test thread.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<ReceivedRequest> received;
    std::size_t open_sessions = 0;

    // Runs on the io thread; notify_all wakes every waiter in wait_for_count so each recounts
    // under the mutex.
    void record(ReceivedRequest request) {
        std::lock_guard lock(mutex);
        received.push_back(std::move(request));
        changed.notify_all();
    }
    // Only started sessions are counted: start_api adds one, and close subtracts one only when
    // api_started is set, so each add has one matching subtract.
    void count_session(int delta) {
        std::lock_guard lock(mutex);
        open_sessions = static_cast<std::size_t>(static_cast<long>(open_sessions) + delta);
        changed.notify_all();
    }

    template <typename F>
    void to_subscriptions(RequestKind kind, F make);
    void play_step();
    asio::awaitable<void> accept_loop();
    asio::awaitable<void> play_loop();
};

// One client connection; shared_from_this keeps the object alive through pending reads and writes
// even after close has removed it from state.sessions.
struct Session : std::enable_shared_from_this<Session> {
    Session(Gateway::State& state, tcp::socket socket) : state(state), socket(std::move(socket)) {}

    Gateway::State& state;
    tcp::socket socket;
    ClientStream stream;
    bool greeted = false;
    bool api_started = false;
    bool closed = false;
    int version = 0;
    std::int32_t client_id = 0;
    std::map<std::int32_t, OpenSubscription> subscriptions;
    std::deque<std::string> outbox;
    // True while one async_write is outstanding, keeping at most one write in flight so frames
    // never interleave on the socket.
    bool writing = false;
    // Set when the session must end once every queued frame has been written.
    bool close_when_written = false;

    // Frames queued after close are dropped; otherwise the fields are packed into one frame and
    // the write chain is started if idle.
    void send(const FieldList& fields) {
        if (closed) {
            return;
        }
        outbox.push_back(pack(fields));
        write_next();
    }

    // Writes the front frame and, on completion, pops it and calls itself again, so queued frames
    // go out one at a time in order; with the queue empty it closes if close_when_written is set.
    void write_next() {
        if (writing || closed) {
            return;
        }
        if (outbox.empty()) {
            if (close_when_written) {
                close();
            }
            return;
        }
        writing = true;
        // The buffer points into outbox.front(), which stays valid because the frame is popped
        // only in the completion handler and pushing to a deque's back leaves its front element in
        // place.
        asio::async_write(
            socket, asio::buffer(outbox.front()),
            [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                self->writing = false;
                if (!self->outbox.empty()) {
                    self->outbox.pop_front();
                }
                // On a write error the session closes and any remaining frames stay unsent.
                if (error) {
                    self->close();
                    return;
                }
                self->write_next();
            });
    }

    // Idempotent; only a session whose API started releases its client id and lowers the
    // open-session count, mirroring start_api.
    void close() {
        if (closed) {
            return;
        }
        closed = true;
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        if (api_started) {
            state.live_client_ids.erase(client_id);
            state.count_session(-1);
        }
        // Drops the state's reference; the caller still holds one through shared_from_this, so the
        // object outlives this call.
        std::erase(state.sessions, shared_from_this());
    }

    // Coroutine spawned by accept_loop; self keeps the session alive while it waits on the socket,
    // and any read error, including the one a pending read gets once close shuts the socket, ends
    // it.
    asio::awaitable<void> run() {
        auto self = shared_from_this();
        std::array<char, 8192> buffer{};
        while (!closed) {
            auto [error, read] = co_await socket.async_read_some(asio::buffer(buffer), kAsTuple);
            if (error) {
                close();
                co_return;
            }
            // Silent mode reads and discards every byte, so the client never gets a greeting
            // answer or anything else.
            if (state.config.silent) {
                continue;
            }
            stream.append(std::string_view(buffer.data(), read));
            process();
        }
    }

    // First waits for a complete greeting, negotiates the version and answers once; then drains
    // every complete message buffered so far, stopping at a partial one until more bytes arrive.
    void process() {
        if (!greeted) {
            auto greeting = stream.greeting();
            if (!greeting) {
                return;
            }
            const auto negotiated = negotiate(*greeting, state.config.server_version);
            // close_during_handshake, a failed negotiation or a version below kLowestServerVersion
            // all end the connection before any answer.
            if (state.config.close_during_handshake || !negotiated ||
                *negotiated < kLowestServerVersion) {
                close();
                return;
            }
            version = *negotiated;
            greeted = true;
            send({std::to_string(version), "20261215 09:30:00 US/Eastern"});
        }
        while (!closed) {
            auto message = stream.message();
            if (!message) {
                return;
            }
            handle(*message);
        }
    }

    // Dispatches by the integer in field 0; id 71 starts the API and every other message is
    // ignored until it has. Request id and symbol sit in fields 2 and 4 for depth, market data and
    // contract details, but in fields 1 and 3 for tick-by-tick.
    void handle(const FieldList& fields) {
        const int id = int_field(fields, 0);
        if (id == 71) {
            start_api(int_field(fields, 2));
            return;
        }
        if (!api_started) {
            return;
        }
        switch (id) {
            case 10:  // market depth
                open(RequestKind::MarketDepth, fields, int_field(fields, 2), text_field(fields, 4));
                // Rows come from the third field from the end; with fewer than three fields the
                // unsigned index wraps, int_field finds it out of range and rows becomes 0.
                // operator[] reaches the entry open just created.
                subscriptions[int_field(fields, 2)].rows = int_field(fields, fields.size() - 3);
                break;
            case 11:
                cancel(RequestKind::MarketDepth, fields, int_field(fields, 2));
                break;
            case 97:  // tick-by-tick
                // With tick_by_tick_error set the request is recorded but no subscription opens,
                // so play steps and send_trade never reach it.
                if (state.config.tick_by_tick_error) {
                    record(RequestKind::TickByTick, false, int_field(fields, 1),
                           text_field(fields, 3), fields);
                    send(error_message(version, int_field(fields, 1),
                                       *state.config.tick_by_tick_error,
                                       "Failed to request tick-by-tick data. Tick-by-tick data "
                                       "is not supported for this contract."));
                } else {
                    open(RequestKind::TickByTick, fields, int_field(fields, 1),
                         text_field(fields, 3));
                }
                break;
            case 98:
                cancel(RequestKind::TickByTick, fields, int_field(fields, 1));
                break;
            case 1: {  // market data: the data type and the tick parameters come first
                const int request = int_field(fields, 2);
                open(RequestKind::MarketData, fields, request, text_field(fields, 4));
                // Both answers are queued right away, before any play step reaches the new
                // subscription.
                send({"58", "1", std::to_string(request), "1"});
                send({"81", std::to_string(request), "0.01", "9c0001", "3"});
                break;
            }
            case 2:
                cancel(RequestKind::MarketData, fields, int_field(fields, 2));
                break;
            case 9:
                contract_details(fields);
                break;
            default:
                break;
        }
    }

    // Calls after a successful start do nothing. A refused id gets error 326 and the session
    // closes once that frame is written, through close_when_written checked in write_next; the id
    // is not stored, so its holder keeps it.
    void start_api(std::int32_t id) {
        if (api_started) {
            return;
        }
        if (state.config.client_ids_in_use.contains(id) || state.live_client_ids.contains(id)) {
            send(error_message(version, -1, 326,
                               "Unable to connect as the client id is already in use. Retry "
                               "with a unique client id."));
            close_when_written = true;
            write_next();
            return;
        }
        // The welcome frames are queued before the session is counted, but writes are
        // asynchronous, so wait_for_open_sessions can return before the client has read them.
        api_started = true;
        client_id = id;
        state.live_client_ids.insert(id);
        send({"15", "1", "DU1234567"});
        send({"9", "1", "1"});
        send(error_message(version, -1, 2104, "Market data farm connection is OK:usfarm"));
        send(error_message(version, -1, 2106, "HMDS data farm connection is OK:ushmds"));
        send(error_message(version, -1, 2158, "Sec-def data farm connection is OK:secdefnj"));
        state.count_session(+1);
    }

    void record(RequestKind kind, bool is_cancel, std::int32_t request, std::string symbol,
                const FieldList& fields) {
        state.record({kind, is_cancel, request, std::move(symbol), fields});
    }

    void open(RequestKind kind, const FieldList& fields, std::int32_t request, std::string symbol) {
        // A repeated request id replaces the old subscription, resetting rows and book_sent.
        subscriptions[request] = OpenSubscription{kind, symbol};
        record(kind, false, request, std::move(symbol), fields);
    }

    // Erasing an unknown id does nothing, yet the cancel is still recorded.
    void cancel(RequestKind kind, const FieldList& fields, std::int32_t request) {
        subscriptions.erase(request);
        record(kind, true, request, "", fields);
    }

    // Contract details are recorded but never become a subscription; the answer is one error, or
    // one message per configured entry followed by a final message carrying the request id, so an
    // empty list yields only that final message.
    void contract_details(const FieldList& fields) {
        const std::int32_t request = int_field(fields, 2);
        const std::string symbol = text_field(fields, 4);
        record(RequestKind::ContractDetails, false, request, symbol, fields);
        if (state.config.contract_details_error) {
            send(error_message(version, request, *state.config.contract_details_error,
                               "No security definition has been found for the request"));
            return;
        }
        for (const auto& entry : state.config.contract_details) {
            send(contract_data(version, request, symbol, entry));
        }
        send({"52", "1", std::to_string(request)});
    }
};

// Used by the send_* calls on the io thread; make builds one message per matching subscription and
// receives the session so it can use the negotiated version.
template <typename F>
void Gateway::State::to_subscriptions(RequestKind kind, F make) {
    // Iterates a copy of sessions so the loop holds its own references while sends run.
    for (const auto& session : std::vector(sessions)) {
        for (const auto& [request, subscription] : session->subscriptions) {
            if (subscription.kind == kind) {
                session->send(make(*session, request));
            }
        }
    }
}

// Each accepted socket becomes a session that is added to sessions before its run coroutine
// starts; an accept error, such as the one from closing the acceptor during shutdown, ends the
// loop.
asio::awaitable<void> Gateway::State::accept_loop() {
    for (;;) {
        auto [error, socket] = co_await acceptor.async_accept(kAsTuple);
        if (error) {
            co_return;
        }
        auto session = std::make_shared<Session>(*this, std::move(socket));
        sessions.push_back(session);
        asio::co_spawn(io, session->run(), asio::detached);
    }
}

// One step trades once, then feeds every subscription: depth gets rows opening rows per side the
// first time and three changed rows on each later step, tick-by-tick the latest trade, market data
// the two volume ticks.
void Gateway::State::play_step() {
    market.trade();
    // A copy again, so the loop keeps its own references to the sessions.
    for (const auto& session : std::vector(sessions)) {
        for (auto& [request, subscription] : session->subscriptions) {
            std::vector<FieldList> messages;
            switch (subscription.kind) {
                case RequestKind::MarketDepth:
                    messages =
                        subscription.book_sent
                            ? market.book_change(session->version, request, subscription.rows)
                            : market.opening_book(session->version, request, subscription.rows);
                    subscription.book_sent = true;
                    break;
                case RequestKind::TickByTick:
                    messages.push_back(market.tick_by_tick_trade(request));
                    break;
                case RequestKind::MarketData:
                    messages = market.volume_ticks(request);
                    break;
                case RequestKind::ContractDetails:
                    break;
            }
            for (const auto& message : messages) {
                session->send(message);
            }
        }
    }
}

// The timer is re-armed after each step, so steps come one interval after the previous one ended;
// cancelling the timer gives an error that ends the loop.
asio::awaitable<void> Gateway::State::play_loop() {
    for (;;) {
        play_timer.expires_after(config.play_interval);
        auto [error] = co_await play_timer.async_wait(kAsTuple);
        if (error) {
            co_return;
        }
        play_step();
    }
}

// Binds and listens before the thread starts, so failures return synchronously and the State is
// destroyed with no thread ever running.
std::expected<std::unique_ptr<Gateway>, std::string> Gateway::start(GatewayConfig config) {
    auto state = std::make_shared<State>(std::move(config));
    boost::system::error_code error;
    const auto address = asio::ip::make_address(state->config.host, error);
    if (error) {
        return std::unexpected(
            fmt::format("invalid address '{}': {}", state->config.host, error.message()));
    }
    const tcp::endpoint endpoint(address, state->config.port);
    // Each call runs only if the previous one left error clear; the comma makes the set_option
    // clause count as true so only error decides, listen runs only after a successful bind, and
    // error ends up holding the first failure.
    if (state->acceptor.open(endpoint.protocol(), error);
        !error && (state->acceptor.set_option(tcp::acceptor::reuse_address(true), error), true) &&
        !error && (state->acceptor.bind(endpoint, error), !error)) {
        state->acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        return std::unexpected(fmt::format("cannot listen on {}:{}: {}", state->config.host,
                                           state->config.port, error.message()));
    }
    // With port 0 the system chooses the port, and this reads back the one it chose.
    state->port = state->acceptor.local_endpoint().port();
    asio::co_spawn(state->io, state->accept_loop(), asio::detached);
    if (state->config.play) {
        asio::co_spawn(state->io, state->play_loop(), asio::detached);
    }
    // The thread gets a raw pointer while ownership stays with the Gateway, whose destructor joins
    // this thread before the State can be freed.
    state->thread = std::thread([state = state.get()] { state->io.run(); });
    return std::unique_ptr<Gateway>(new Gateway(std::move(state)));
}

// Closing the acceptor, the play timer and the sessions ends what waits on them, but not what has
// already completed and waits to be handled: a connection accepted would still start a session
// that reads, a play step due would still arm the timer again, and run() would never return.
// So the stop also stops the io_context, which ends run() once this handler is done whatever is
// pending; what is left is destroyed, not run, with the io_context.
Gateway::~Gateway() {
    // The shutdown is posted so it runs on the io thread, the only one that touches acceptor,
    // timer and sessions; join then waits until run() has returned.
    asio::post(state_->io, [state = state_.get()] {
        boost::system::error_code ignored;
        state->acceptor.close(ignored);
        state->play_timer.cancel();
        for (const auto& session : std::vector(state->sessions)) {
            session->close();
        }
        state->work.reset();
        state->io.stop();
    });
    state_->thread.join();
}

std::uint16_t Gateway::port() const {
    return state_->port;
}

// Values are captured by copy because the lambda runs later on the io thread; the message goes to
// every depth subscription of every session.
void Gateway::send_market_depth(int position, int operation, int side, double price,
                                std::string size) {
    asio::post(state_->io, [state = state_.get(), position, operation, side, price, size] {
        state->to_subscriptions(RequestKind::MarketDepth, [&](Session&, std::int32_t request) {
            return FieldList{"12",
                             "1",
                             std::to_string(request),
                             std::to_string(position),
                             std::to_string(operation),
                             std::to_string(side),
                             number_text(price),
                             size};
        });
    });
}

void Gateway::send_market_maker_depth(int position, std::string market_maker, int operation,
                                      int side, double price, std::string size, bool smart_depth) {
    // Each message is built with the receiving session's negotiated version, whereas
    // send_market_depth sends identical fields to all.
    asio::post(state_->io, [state = state_.get(), position, market_maker, operation, side, price,
                            size, smart_depth] {
        state->to_subscriptions(
            RequestKind::MarketDepth, [&](Session& session, std::int32_t request) {
                return market_depth_l2(session.version, request, position, market_maker, operation,
                                       side, price, size, smart_depth);
            });
    });
}

void Gateway::send_trade(std::int64_t unix_time, double price, std::string size,
                         std::string exchange) {
    asio::post(state_->io, [state = state_.get(), unix_time, price, size, exchange] {
        state->to_subscriptions(RequestKind::TickByTick, [&](Session&, std::int32_t request) {
            return FieldList{"99",
                             std::to_string(request),
                             "2",
                             std::to_string(unix_time),
                             number_text(price),
                             size,
                             "0",
                             exchange,
                             ""};
        });
    });
}

void Gateway::send_tick_size(int tick_type, std::string size) {
    asio::post(state_->io, [state = state_.get(), tick_type, size] {
        state->to_subscriptions(RequestKind::MarketData, [&](Session&, std::int32_t request) {
            return FieldList{"2", "6", std::to_string(request), std::to_string(tick_type), size};
        });
    });
}

void Gateway::send_tick_string(int tick_type, std::string value) {
    asio::post(state_->io, [state = state_.get(), tick_type, value] {
        state->to_subscriptions(RequestKind::MarketData, [&](Session&, std::int32_t request) {
            return FieldList{"46", "6", std::to_string(request), std::to_string(tick_type), value};
        });
    });
}

void Gateway::send_error(RequestKind kind, std::int32_t code, std::string message) {
    asio::post(state_->io, [state = state_.get(), kind, code, message] {
        state->to_subscriptions(kind, [&](Session& session, std::int32_t request) {
            return error_message(session.version, request, code, message);
        });
    });
}

void Gateway::drop_sessions() {
    // Closing each started session also releases its client id and lowers the open-session count.
    asio::post(state_->io, [state = state_.get()] {
        for (const auto& session : std::vector(state->sessions)) {
            session->close();
        }
    });
}

void Gateway::lose_subscriptions() {
    // Sessions whose API has not started are skipped; after the clear, play steps and send_* calls
    // send them nothing until new requests arrive, and the error goes out with request id -1.
    asio::post(state_->io, [state = state_.get()] {
        for (const auto& session : std::vector(state->sessions)) {
            if (session->api_started) {
                session->subscriptions.clear();
                session->send(error_message(
                    session->version, -1, 1101,
                    "Connectivity between IB and Trader Workstation has been restored - data "
                    "lost."));
            }
        }
    });
}

// Returns a copy taken under the mutex, so the caller can read it while the io thread keeps
// appending.
std::vector<ReceivedRequest> Gateway::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->received;
}

namespace {

// The predicate recounts matching entries on every wake-up and returns false if the count is not
// reached in time; e.g. with two depth requests and one depth cancel recorded, a wait for two
// requests succeeds and a wait for two cancels times out.
bool wait_for_count(const Gateway::State& state, RequestKind kind, bool cancel, std::size_t count,
                    std::chrono::milliseconds timeout) {
    std::unique_lock lock(state.mutex);
    return state.changed.wait_for(lock, timeout, [&] {
        std::size_t seen = 0;
        for (const auto& request : state.received) {
            seen += request.kind == kind && request.cancel == cancel ? 1 : 0;
        }
        return seen >= count;
    });
}

}  // namespace

bool Gateway::wait_for_request(RequestKind kind, std::size_t count,
                               std::chrono::milliseconds timeout) const {
    return wait_for_count(*state_, kind, false, count, timeout);
}

bool Gateway::wait_for_cancel(RequestKind kind, std::size_t count,
                              std::chrono::milliseconds timeout) const {
    return wait_for_count(*state_, kind, true, count, timeout);
}

std::size_t Gateway::open_sessions() const {
    std::lock_guard lock(state_->mutex);
    return state_->open_sessions;
}

// Waits for an exact count rather than at least, so it can also wait for sessions to end, e.g. a
// count of 0 after drop_sessions.
bool Gateway::wait_for_open_sessions(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->open_sessions == count; });
}

}  // namespace orderlens::gateway_sim
