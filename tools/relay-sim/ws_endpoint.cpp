/*
 * Serves WebSocket links over TCP, optionally TLS: an accept task spawns a task per connection,
 * which reads the HTTP upgrade, checks it, registers the link and then runs a frame reader and a
 * LinkWriter side by side until either ends. The reader records each client frame in Shared and
 * passes pings, closes and subscribe commands to the writer through the link's mailbox, where
 * perform() also puts outside actions; after the upgrade only the writer writes to the socket,
 * batching keep-alives, synthetic feed messages, scripted actions and replies. Shared, behind one
 * mutex with a condition variable, holds the recorded frames and requests, the link counts and the
 * task handles that the public methods read and wait on. stop cancels the accept task first, then
 * every link task, and blocks until all have finished.
 */
#include "tools/relay-sim/ws_endpoint.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "platform/runtime/mailbox.hpp"
#include "platform/runtime/select.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/timer.hpp"
#include "tools/relay-sim/pacer.hpp"
#include "tools/relay-sim/sequencer.hpp"
#include "tools/relay-sim/synthetic_feed.hpp"

namespace orderlens::relay_sim {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using runtime::Task;
using runtime::use_result;

namespace {

// What the reader of a link tells its writer, besides the actions from outside.
struct Subscribed {
    std::string symbol;
};
struct LuldSubscribed {
    std::string symbol;
};
struct ClientPing {
    std::string payload;
};
struct ClientClose {
    std::string payload;
};
using LinkEvent = std::variant<WsAction, Subscribed, LuldSubscribed, ClientPing, ClientClose>;

// How long a close frame from us waits for the client's answer before the TCP close.
constexpr auto kCloseAnswerWait = std::chrono::seconds(2);
// Synthetic messages put into one write at the most.
constexpr std::size_t kBatch = 512;

}  // namespace

// Reached both from Shared::open, so perform() can find it, and from the link's own task; the
// reader and perform() push into the outbox and only the writer takes from it.
struct LinkControl {
    std::size_t id = 0;
    runtime::Mailbox<LinkEvent> outbox;
};

struct WsEndpoint::Shared {
    WsEndpointConfig config;
    // Set only when the config names TLS files; run_link then wraps each socket in TLS.
    std::optional<asio::ssl::context> tls;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // Frames from every link in arrival order, each tagged with its link id.
    std::vector<ReceivedFrame> frames;
    std::vector<UpgradeRequest> requests;
    std::size_t opened = 0;
    std::size_t closed = 0;
    // Links registered in upgrade and removed in link_closed; perform() sends to these.
    std::vector<std::shared_ptr<LinkControl>> open;
    runtime::JoinHandle acceptor;
    // Link task handles, pruned of finished ones on each accept and swapped out by stop.
    std::vector<runtime::JoinHandle> links;
    // Lets a second stop return at once.
    bool stopped = false;

    template <typename Pred>
    bool wait(std::chrono::milliseconds timeout, Pred pred) const {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, pred);
    }

    void record(ReceivedFrame frame) {
        std::lock_guard lock(mutex);
        frames.push_back(std::move(frame));
        changed.notify_all();
    }

    std::shared_ptr<LinkControl> link_opened() {
        // Ids come from ++opened, so they run 1, 2, 3 in registration order and the newest id
        // equals the count opened so far.
        auto control = std::make_shared<LinkControl>();
        std::lock_guard lock(mutex);
        control->id = ++opened;
        open.push_back(control);
        changed.notify_all();
        return control;
    }

    void link_closed(const std::shared_ptr<LinkControl>& control) {
        std::lock_guard lock(mutex);
        // Removed by pointer; closed counts every registered link that ended, including one whose
        // 101 reply failed.
        std::erase(open, control);
        ++closed;
        changed.notify_all();
    }
};

namespace {

using Shared = WsEndpoint::Shared;

std::string status_text(std::string_view message) {
    // A JSON object with type "Status" and the given message, as one compact string.
    return nlohmann::json{{"type", "Status"}, {"message", message}}.dump();
}

std::optional<std::string> query_api_key(std::string_view target) {
    // Parses the target as path and query; the first api_key parameter wins, and a target that
    // does not parse or has none gives nothing.
    const auto parsed = boost::urls::parse_origin_form(target);
    if (!parsed) {
        return std::nullopt;
    }
    for (const auto& param : parsed->params()) {
        if (param.key == "api_key") {
            return std::string(param.value);
        }
    }
    return std::nullopt;
}

template <typename Stream>
Task<void> refuse(Stream& stream, http::status status, unsigned version, std::string body) {
    http::response<http::string_body> response{status, version};
    response.set(http::field::content_type, "text/plain");
    response.keep_alive(false);
    response.body() = std::move(body);
    response.prepare_payload();
    co_await http::async_write(stream, response, use_result);
}

// Reads the upgrade request and answers it; what the client sent after it stays in `leftover`.
// The link is registered before the answer goes out, so a client that sees itself connected
// can be reached through perform().
template <typename Stream>
Task<std::shared_ptr<LinkControl>> upgrade(Stream& stream, Shared& shared,
                                           std::vector<std::uint8_t>& leftover) {
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> request;
    // A failed or malformed request ends the connection without any answer.
    const auto read = co_await http::async_read(stream, buffer, request, use_result);
    if (std::get<0>(read)) {
        co_return nullptr;
    }
    {
        // Each request is recorded with its headers and time before any check, so refused and
        // stalled handshakes are seen too.
        UpgradeRequest seen{std::string(request.target()), {}, std::chrono::steady_clock::now()};
        for (const auto& field : request) {
            seen.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        std::lock_guard lock(shared.mutex);
        shared.requests.push_back(std::move(seen));
        shared.changed.notify_all();
    }
    if (shared.config.stall_handshake) {
        // The client never gets an answer; only cancellation by stop ends this wait.
        co_await runtime::sleep_forever();
    }
    const auto key = request[http::field::sec_websocket_key];
    if (!boost::beast::websocket::is_upgrade(request) || key.empty()) {
        std::string why = "WebSocket upgrade expected";
        co_await refuse(stream, http::status::bad_request, request.version(), std::move(why));
        co_return nullptr;
    }
    // With a configured key, a missing query key gives nothing, which compares unequal and is
    // refused.
    if (shared.config.api_key && query_api_key(request.target()) != shared.config.api_key) {
        std::string why = "invalid API key";
        co_await refuse(stream, http::status::unauthorized, request.version(), std::move(why));
        co_return nullptr;
    }
    auto control = shared.link_opened();
    http::response<http::empty_body> response{http::status::switching_protocols, request.version()};
    response.set(http::field::upgrade, "websocket");
    response.set(http::field::connection, "Upgrade");
    response.set(http::field::sec_websocket_accept, websocket_accept_key(key));
    const auto written = co_await http::async_write(stream, response, use_result);
    const bool write_error = static_cast<bool>(std::get<0>(written));
    // Bytes the HTTP read pulled in past the request, such as the client's first frames, are
    // handed to the reader instead of being lost.
    const auto rest = buffer.data();
    const auto* bytes = static_cast<const std::uint8_t*>(rest.data());
    leftover.assign(bytes, bytes + rest.size());
    if (write_error) {
        // A failed 101 write undoes the registration so the counts stay right.
        shared.link_closed(control);
        co_return nullptr;
    }
    co_return control;
}

// Reads the client's frames, records them, and tells the writer what needs an answer.
template <typename Stream>
Task<void> read_frames(Stream& stream, Shared& shared, LinkControl& control,
                       std::vector<std::uint8_t> leftover) {
    ClientFrameReader reader;
    // The leftover bytes go in first so frames sent right after the handshake are read in order.
    reader.feed(leftover);
    std::array<std::uint8_t, 16384> buffer;
    for (;;) {
        // All complete frames are taken before reading more, since one socket read can hold
        // several.
        for (;;) {
            auto next = reader.next();
            if (!next) {
                co_return;  // a protocol fault ends the link
            }
            if (!*next) {
                break;
            }
            ClientFrame frame = std::move(**next);
            // Every frame is recorded, pings, pongs and closes included, before any is acted on.
            shared.record({control.id, frame.opcode, frame.payload});
            if (frame.opcode == Opcode::Ping) {
                control.outbox.push(ClientPing{std::move(frame.payload)});
            } else if (frame.opcode == Opcode::Close) {
                control.outbox.push(ClientClose{std::move(frame.payload)});
            } else if (frame.opcode == Opcode::Text) {
                // Parsed without exceptions: bad JSON, a non-object or a non-string member all
                // read as an empty string, so no command is passed on; a subscribe without a
                // symbol passes on an empty symbol.
                const auto command = nlohmann::json::parse(frame.payload, nullptr, false);
                const auto text = [&](const char* name) -> std::string {
                    const auto member = command.is_object() ? command.find(name) : command.end();
                    return member != command.end() && member->is_string()
                               ? member->get<std::string>()
                               : std::string();
                };
                if (text("action") == "subscribe") {
                    control.outbox.push(Subscribed{text("symbol")});
                } else if (text("action") == "subscribe_luld") {
                    control.outbox.push(LuldSubscribed{text("symbol")});
                }
            }
        }
        const auto chunk = asio::buffer(buffer);
        // Reading goes on after a close frame; the writer decides when the link ends, and a read
        // error ends this side, which also ends the writer.
        const auto read = co_await stream.async_read_some(chunk, use_result);
        if (std::get<0>(read)) {
            co_return;
        }
        reader.feed(std::span(buffer.data(), std::get<1>(read)));
    }
}

// Everything the endpoint writes on one link goes through here, batched into few writes.
class LinkWriter {
  public:
    LinkWriter(Shared& shared, LinkControl& control) : shared_(shared), control_(control) {
        // A zero or negative period turns keep-alives off.
        if (shared.config.keepalive.count() > 0) {
            keepalive_.emplace(shared.config.keepalive);
            keepalive_->take_tick();  // the first keep-alive one period after the upgrade
        }
    }

    template <typename Stream>
    Task<void> run(Stream& stream) {
        for (;;) {
            // Events come first so a Drop discards unsent bytes and a Close stops the feed before
            // anything else is added; when an event ends the link, whatever is still queued, such
            // as the answer to a client's close, is flushed first.
            if (!take_events()) {
                co_await flush(stream);
                co_return;
            }
            // Our close got no answer within kCloseAnswerWait, so the link ends without waiting
            // longer.
            if (close_deadline_ && Clock::now() >= *close_deadline_) {
                co_return;
            }
            // A stalled link writes nothing of its own; it still does what it is told.
            if (keepalive_ && !stalled_ && keepalive_->ready()) {
                keepalive_->take_tick();
                // Each keep-alive is a text message plus a ping frame, written together.
                append_frame(out_, Opcode::Text, R"({"type":"Ping"})");
                append_frame(out_, Opcode::Ping, "keepalive");
            }
            if (feed_ && !close_deadline_ && !stalled_) {
                // At most kBatch messages per round, so a backlog is spread over several writes
                // and events are checked between them.
                const std::size_t due = pacer_->due(Clock::now(), kBatch);
                for (std::size_t i = 0; i < due; ++i) {
                    message(feed_->next(), std::nullopt);
                }
                pacer_->sent(due);
            }
            if (!out_.empty()) {
                const bool written = co_await flush(stream);
                if (!written) {
                    co_return;
                }
                // After a write the loop checks again without sleeping, since events and due
                // messages may have piled up meanwhile.
                continue;
            }
            runtime::Deadline wake(next_wake());
            // Sleeps until the mailbox has something or the next timed job is due.
            co_await runtime::select(control_.outbox, wake);
        }
    }

  private:
    using Clock = std::chrono::steady_clock;

    runtime::Clock::time_point next_wake() const {
        // Starts at the far future, so with nothing timed the writer waits on the mailbox alone;
        // once closing, the feed's due time is ignored because the feed has stopped.
        auto wake = runtime::Clock::time_point::max();
        if (keepalive_ && !stalled_) {
            wake = std::min(wake, keepalive_->deadline());
        }
        if (close_deadline_) {
            wake = std::min(wake, *close_deadline_);
        } else if (feed_ && !stalled_) {
            wake = std::min(wake, pacer_->next_due());
        }
        return wake;
    }

    template <typename Stream>
    Task<bool> flush(Stream& stream) {
        if (out_.empty()) {
            co_return true;
        }
        const auto bytes = asio::buffer(out_);
        const auto written = co_await asio::async_write(stream, bytes, use_result);
        // The buffer is cleared even when the write failed; false tells run to end the link.
        out_.clear();
        co_return !std::get<0>(written);
    }

    // Handles the queued events; false once the link is to end.
    bool take_events() {
        for (;;) {
            std::optional<LinkEvent> event;
            // Scripted actions go before the mailbox, so the on_subscribe actions a subscribe adds
            // run in the same call, ahead of later events; events after one that ends the link
            // stay in the mailbox.
            if (!script_.empty()) {
                event = std::move(script_.front());
                script_.pop_front();
            } else {
                event = control_.outbox.try_pop();
            }
            if (!event) {
                return true;
            }
            if (!std::visit([this](auto& e) { return handle(e); }, *event)) {
                return false;
            }
        }
    }

    void message(const L2Payload& payload, std::optional<std::uint64_t> seq) {
        // An explicit seq restarts the sequencer before the number is taken.
        if (seq) {
            sequence_.restart_at(*seq);
        }
        scratch_.clear();
        // The scratch buffer is reused for each message and its bytes copied into a binary frame.
        encode_message(scratch_, sequence_.take(), payload, shared_.config.feed.encoding);
        append_frame(out_, Opcode::Binary, scratch_.bytes());
    }

    bool handle(WsAction& action) {
        // Every action keeps the link open except Drop.
        return std::visit([this](auto& a) { return act(a); }, action);
    }
    bool act(ws_action::Message& a) {
        message(a.payload, a.seq);
        return true;
    }
    bool act(ws_action::Binary& a) {
        append_frame(out_, Opcode::Binary, a.bytes);
        return true;
    }
    bool act(ws_action::Text& a) {
        append_frame(out_, Opcode::Text, a.text);
        return true;
    }
    bool act(ws_action::Ping& a) {
        append_frame(out_, Opcode::Ping, a.payload);
        return true;
    }
    bool act(ws_action::SkipSequence& a) {
        sequence_.skip(a.count);
        return true;
    }
    bool act(ws_action::Close&) {
        // Only the first close sends a frame and starts the deadline; the deadline also stops the
        // feed and marks that we closed first.
        if (!close_deadline_) {
            append_frame(out_, Opcode::Close, std::string_view("\x03\xe8", 2));
            close_deadline_ = Clock::now() + kCloseAnswerWait;
        }
        return true;
    }
    bool act(ws_action::Drop&) {
        // Discards unsent bytes and ends the link, so the socket closes with no close frame.
        out_.clear();
        return false;
    }
    bool act(ws_action::Stall&) {
        // Stops keep-alives, the feed, pongs and answers to the client, while later actions from
        // perform() still take effect.
        stalled_ = true;
        return true;
    }

    // The client's requests get no answer once the link is stalled.
    bool handle(Subscribed& s) {
        if (stalled_) {
            return true;
        }
        const auto& settings = shared_.config.feed;
        // A symbol filter answers other symbols with a status and starts neither the feed nor the
        // script.
        if (settings.symbol && *settings.symbol != s.symbol) {
            append_frame(out_, Opcode::Text, status_text("No data for " + s.symbol));
            return true;
        }
        if (settings.synthetic) {
            // A new subscribe replaces any running feed and restarts the pacer at the configured
            // rate, after the opening messages are queued.
            feed_.emplace(SyntheticFeedConfig{
                .symbol = s.symbol, .seed = settings.seed, .depth_only = settings.depth_only});
            append_frame(out_, Opcode::Text, status_text("Subscribed to " + s.symbol));
            for (const auto& payload : feed_->opening()) {
                message(payload, std::nullopt);
            }
            pacer_.emplace(settings.rate);
        }
        // The scripted actions are added for each accepted subscribe, with or without a synthetic
        // feed.
        script_.insert(script_.end(), shared_.config.on_subscribe.begin(),
                       shared_.config.on_subscribe.end());
        return true;
    }
    bool handle(LuldSubscribed&) {
        // Without a running feed the request is ignored; otherwise the band goes out once and LULD
        // stays on for the feed.
        if (feed_ && !stalled_) {
            feed_->enable_luld(true);
            message(feed_->luld_band(), std::nullopt);
        }
        return true;
    }
    bool handle(ClientPing& p) {
        if (!stalled_) {
            // The pong echoes the ping's payload.
            append_frame(out_, Opcode::Pong, p.payload);
        }
        return true;
    }
    // The client's close: answered with its own code unless we closed first; then the link ends.
    // A stalled link ignores it, unless it is the answer to our close.
    bool handle(ClientClose& c) {
        if (close_deadline_) {
            return false;
        }
        if (stalled_) {
            return true;
        }
        // Only the first two bytes, the code, are echoed; an empty payload gives an empty close
        // frame.
        append_frame(out_, Opcode::Close, c.payload.substr(0, 2));
        return false;
    }

    Shared& shared_;
    LinkControl& control_;
    // Scripted actions from on_subscribe waiting to run.
    std::deque<LinkEvent> script_;
    std::vector<std::uint8_t> out_;
    MsgpackWriter scratch_;
    Sequencer sequence_;
    std::optional<SyntheticFeed> feed_;
    std::optional<Pacer> pacer_;
    std::optional<runtime::Interval> keepalive_;
    // Set once, by the first Close action.
    std::optional<Clock::time_point> close_deadline_;
    bool stalled_ = false;
};

template <typename Stream>
Task<void> serve(Stream& stream, std::shared_ptr<Shared> shared) {
    std::vector<std::uint8_t> leftover;
    const auto control = co_await upgrade(stream, *shared, leftover);
    if (!control) {
        co_return;
    }
    LinkWriter writer(*shared, *control);
    using namespace asio::experimental::awaitable_operators;
    // link_closed runs on normal and exceptional exit alike, so the counts and open list stay
    // right when stop cancels the link.
    try {
        auto reading = read_frames(stream, *shared, *control, std::move(leftover));
        auto writing = writer.run(stream);
        // The combined wait ends when either side finishes and cancels the other.
        auto either = std::move(reading) || std::move(writing);
        co_await std::move(either);
    } catch (...) {
        shared->link_closed(control);
        throw;
    }
    shared->link_closed(control);
}

Task<void> run_link(std::shared_ptr<Shared> shared, tcp::socket::protocol_type protocol,
                    tcp::socket::native_handle_type handle) {
    const runtime::Executor executor = co_await asio::this_coro::executor;
    // The socket is rebuilt from the handle the accept loop released, on this task's executor.
    tcp::socket socket(executor, protocol, handle);
    boost::system::error_code ignored;
    // The no-delay option's failure is ignored; it only affects latency.
    socket.set_option(tcp::no_delay(true), ignored);
    if (!shared->tls) {
        co_await serve(socket, shared);
        co_return;
    }
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *shared->tls);
    const auto handshake =
        co_await stream.async_handshake(asio::ssl::stream_base::server, use_result);
    // A failed TLS handshake ends the connection before any upgrade, so it is never counted as a
    // link.
    if (!std::get<0>(handshake)) {
        co_await serve(stream, shared);
    }
}

Task<void> accept_links(std::shared_ptr<Shared> shared, tcp::acceptor::protocol_type protocol,
                        tcp::acceptor::native_handle_type handle) {
    const runtime::Executor executor = co_await asio::this_coro::executor;
    // Adopts the acceptor released by start, on this task's executor.
    tcp::acceptor acceptor(executor, protocol, handle);
    for (;;) {
        auto accepted = co_await acceptor.async_accept(use_result);
        boost::system::error_code error = std::get<0>(accepted);
        auto& socket = std::get<1>(accepted);
        if (error) {
            // Cancellation by stop ends the loop; any other accept error is retried.
            if (error == asio::error::operation_aborted) {
                co_return;
            }
            continue;
        }
        // The protocol, IPv4 or IPv6, is needed to rebuild the socket from its native handle.
        const auto peer_protocol = socket.local_endpoint(error).protocol();
        const auto native = socket.release(error);
        if (error) {
            continue;
        }
        // Spawning under the lock keeps each handle in links before stop can swap them out.
        std::lock_guard lock(shared->mutex);
        std::erase_if(shared->links, [](const runtime::JoinHandle& h) { return h.is_finished(); });
        shared->links.push_back(runtime::spawn_joinable(run_link(shared, peer_protocol, native)));
    }
}

std::expected<asio::ssl::context, Error> server_tls(const TlsFiles& files) {
    asio::ssl::context context(asio::ssl::context::tls_server);
    boost::system::error_code error;
    context.use_certificate_chain_file(files.certificate.string(), error);
    // The key is loaded only when the chain loaded; either failure gives one error.
    if (!error) {
        context.use_private_key_file(files.private_key.string(), asio::ssl::context::pem, error);
    }
    if (error) {
        return std::unexpected(
            Error(fmt::format("Failed to load the TLS certificate: {}", error.message())));
    }
    return context;
}

}  // namespace

std::expected<std::unique_ptr<WsEndpoint>, Error> WsEndpoint::start(WsEndpointConfig config) {
    auto shared = std::make_shared<Shared>();
    // TLS is loaded before binding, so a bad certificate fails without listening.
    if (config.tls) {
        auto tls = server_tls(*config.tls);
        if (!tls) {
            return std::unexpected(tls.error());
        }
        shared->tls.emplace(std::move(*tls));
    }
    boost::system::error_code error;
    const auto address = asio::ip::make_address(config.bind_address, error);
    if (error) {
        return std::unexpected(Error(
            fmt::format("Invalid bind address '{}': {}", config.bind_address, error.message())));
    }
    // With port 0 the system picks a port, which local_endpoint() then reports.
    const tcp::endpoint endpoint(address, config.port);
    tcp::acceptor acceptor(runtime::scheduler());
    acceptor.open(endpoint.protocol(), error);
    if (!error) {
        acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    }
    if (!error) {
        acceptor.bind(endpoint, error);
    }
    if (!error) {
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        return std::unexpected(Error(fmt::format(
            "Failed to listen on {}:{}: {}", config.bind_address, config.port, error.message())));
    }
    const auto port = acceptor.local_endpoint().port();
    const auto protocol = endpoint.protocol();
    // The config is moved only after its address and port were used in the error messages.
    shared->config = std::move(config);
    // The acceptor's handle is released so the accept task can own it on its own executor.
    shared->acceptor = runtime::spawn_joinable(accept_links(shared, protocol, acceptor.release()));
    return std::unique_ptr<WsEndpoint>(new WsEndpoint(std::move(shared), port));
}

WsEndpoint::WsEndpoint(std::shared_ptr<Shared> shared, std::uint16_t port)
    : shared_(std::move(shared)), port_(port) {}

WsEndpoint::~WsEndpoint() {
    stop();
}

std::string WsEndpoint::url(std::string_view path_and_query) const {
    const auto& address = shared_->config.bind_address;
    const bool v6 = address.find(':') != std::string::npos;
    return fmt::format("{}://{}{}{}:{}{}", shared_->tls ? "wss" : "ws", v6 ? "[" : "", address,
                       v6 ? "]" : "", port_, path_and_query);
}

void WsEndpoint::perform(WsAction action) {
    // Each open link gets its own copy; links that open later never see it, and with none open the
    // action has no effect.
    std::lock_guard lock(shared_->mutex);
    for (const auto& link : shared_->open) {
        link->outbox.push(action);
    }
}

std::vector<ReceivedFrame> WsEndpoint::frames() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->frames;
}

std::vector<UpgradeRequest> WsEndpoint::requests() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->requests;
}

std::size_t WsEndpoint::links_opened() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->opened;
}

std::size_t WsEndpoint::links_closed() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->closed;
}

bool WsEndpoint::wait_for_frame(const std::function<bool(const ReceivedFrame&)>& match,
                                std::chrono::milliseconds timeout) const {
    // The match runs under the mutex, so it must not call back into the endpoint, or the lock
    // would deadlock.
    return shared_->wait(timeout, [&] {
        return std::any_of(shared_->frames.begin(), shared_->frames.end(), match);
    });
}

bool WsEndpoint::wait_for_text(std::string_view text, std::chrono::milliseconds timeout) const {
    return wait_for_frame(
        [&](const ReceivedFrame& f) { return f.opcode == Opcode::Text && f.payload == text; },
        timeout);
}

bool WsEndpoint::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    return shared_->wait(timeout, [&] { return shared_->requests.size() >= count; });
}

bool WsEndpoint::wait_for_links_closed(std::size_t count, std::chrono::milliseconds timeout) const {
    return shared_->wait(timeout, [&] { return shared_->closed >= count; });
}

void WsEndpoint::stop() {
    runtime::JoinHandle acceptor;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->stopped) {
            return;
        }
        shared_->stopped = true;
        // The handle is copied under the lock and joined outside it, since the accept loop takes
        // the same mutex.
        acceptor = shared_->acceptor;
    }
    // Cancelling the acceptor first means no new link task appears after the handles are swapped
    // out.
    acceptor.cancel();
    runtime::block_on(acceptor.join());
    std::vector<runtime::JoinHandle> links;
    {
        std::lock_guard lock(shared_->mutex);
        links.swap(shared_->links);
    }
    // All links are cancelled before any is joined so they wind down together; block_on means stop
    // must not run on one of the endpoint's own tasks.
    for (auto& link : links) {
        link.cancel();
    }
    for (auto& link : links) {
        runtime::block_on(link.join());
    }
}

}  // namespace orderlens::relay_sim
