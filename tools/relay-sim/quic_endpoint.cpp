/*
 * Runs a QUIC server whose acceptor task gives each connection a serving task. That task waits for
 * the client's bidirectional control stream. A reader task then parses its newline-ended JSON
 * lines, while a LinkWriter sends everything else on the connection. The reader hands
 * subscriptions to the writer through the link's mailbox, which is also where perform() puts
 * actions from other threads. Shared holds the config and the server, and under one mutex it keeps
 * the record of lines, bytes and link counts that the getters and waits read.
 */
#include "tools/relay-sim/quic_endpoint.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/quic/server_endpoint.hpp"
#include "platform/runtime/mailbox.hpp"
#include "platform/runtime/select.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/timer.hpp"
#include "tools/relay-sim/pacer.hpp"
#include "tools/relay-sim/relay_encoding.hpp"
#include "tools/relay-sim/sequencer.hpp"
#include "tools/relay-sim/synthetic_feed.hpp"

namespace orderlens::relay_sim {

using runtime::Task;

namespace {

// The ALPN name handed to bind_quic_server for the server's TLS config.
constexpr std::string_view kProtocol = "brantelle-l2";
// Messages up to this size go as datagrams when the carrier is Auto.
constexpr std::size_t kDatagramLimit = 1100;
// Synthetic messages sent between two looks at the link's events.
constexpr std::size_t kBatch = 256;
// A control line longer than this ends the reading of the control stream.
constexpr std::size_t kMaxLine = 64 * 1024;

// What the reader of a link's control stream tells its writer, besides the actions.
struct Subscribed {
    // Empty when the line had no string symbol; subscribe() compares it as it is.
    std::string symbol;
};
// Carries nothing; the writer answers it from its current feed, if it has one.
struct LuldSubscribed {};
using LinkEvent = std::variant<QuicAction, Subscribed, LuldSubscribed>;

// Prefixes a message with its size as 4 big-endian bytes, the framing used for stream-carried
// messages.
std::vector<std::uint8_t> with_length(std::span<const std::uint8_t> message) {
    const auto length = static_cast<std::uint32_t>(message.size());
    std::vector<std::uint8_t> out(4 + message.size());
    for (int i = 0; i < 4; ++i) {
        // i = 0 shifts by 24 for the top byte and i = 3 by 0 for the lowest, so a 300-byte message
        // gets 00 00 01 2C.
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    }
    std::copy(message.begin(), message.end(), out.begin() + 4);
    return out;
}

}  // namespace

// Shared by one link's reader, its writer and perform(); id is the link number used in ControlLine
// and control_bytes.
struct QuicLinkControl {
    std::size_t id = 0;
    // Filled from any thread, drained only by this link's writer.
    runtime::Mailbox<LinkEvent> outbox;
};

struct QuicEndpoint::Shared {
    QuicEndpointConfig config;
    std::unique_ptr<quic::ServerEndpoint> server;

    // Guards every field below. changed is notified when lines, open or the counts change, which
    // is what the wait_for_* predicates read.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<ControlLine> lines;
    // Keyed by link id and appended per read, so it keeps partial lines and any bytes after the
    // last line feed.
    std::map<std::size_t, std::string> control_bytes;
    std::vector<std::string> close_reasons;
    std::size_t opened = 0;
    std::size_t closed = 0;
    // Links opened and not yet closed; perform() reaches only these.
    std::vector<std::shared_ptr<QuicLinkControl>> open;
    runtime::JoinHandle acceptor;
    // Handles of serve_link tasks, which stop() takes in order to cancel and join them.
    std::vector<runtime::JoinHandle> links;
    // Makes stop() run once, since the destructor calls it again.
    bool stopped = false;

    template <typename Pred>
    bool wait(std::chrono::milliseconds timeout, Pred pred) const {
        std::unique_lock lock(mutex);
        // wait_for re-checks pred under the lock after each notify and returns its last value once
        // the timeout passes.
        return changed.wait_for(lock, timeout, pred);
    }

    void record_bytes(std::size_t link, std::span<const std::uint8_t> bytes) {
        std::lock_guard lock(mutex);
        // No notify here, because none of the waits reads raw bytes.
        control_bytes[link].append(bytes.begin(), bytes.end());
    }

    void record_line(std::size_t link, std::string text) {
        std::lock_guard lock(mutex);
        lines.push_back({link, std::move(text)});
        changed.notify_all();
    }

    std::shared_ptr<QuicLinkControl> link_opened() {
        auto control = std::make_shared<QuicLinkControl>();
        std::lock_guard lock(mutex);
        // Pre-increment numbers links from 1.
        control->id = ++opened;
        open.push_back(control);
        changed.notify_all();
        return control;
    }

    void link_closed(const std::shared_ptr<QuicLinkControl>& control, std::string reason) {
        std::lock_guard lock(mutex);
        std::erase(open, control);
        close_reasons.push_back(std::move(reason));
        ++closed;
        changed.notify_all();
    }
};

namespace {

using Shared = QuicEndpoint::Shared;

// Writes bytes on a new stream of the connection; the stream is finished unless it is to stall.
Task<std::optional<quic::SendStream>> write_stream(quic::Connection& connection,
                                                   std::span<const std::uint8_t> bytes,
                                                   bool finish) {
    // Yields nothing when the stream cannot be opened, written or finished; callers use
    // sent_or_open to decide whether that ends the link.
    auto stream = co_await connection.open_uni();
    if (!stream) {
        co_return std::nullopt;
    }
    const auto ok = co_await stream->write_all(bytes);
    if (!ok || (finish && !stream->finish())) {
        co_return std::nullopt;
    }
    // The stream is handed back so that an unfinished one can be kept open by the caller.
    co_return std::move(*stream);
}

// Reads the client's control lines: answers the auth line, records every line, and hands the
// subscriptions of an authenticated client to the writer.
Task<void> read_control(std::shared_ptr<Shared> shared, std::shared_ptr<QuicLinkControl> control,
                        quic::BidiStream stream) {
    const auto& config = shared->config;
    std::string pending;
    std::vector<std::uint8_t> chunk(4096);
    bool answered = false;
    bool authenticated = false;
    for (;;) {
        // An error or a zero-byte read ends only the reader; the writer runs on until the
        // connection ends.
        auto read = co_await stream.recv.read(chunk);
        if (!read || *read == 0) {
            co_return;
        }
        const auto bytes = std::span(chunk).first(*read);
        // Recorded before splitting, so control_bytes shows exactly what arrived, partial lines
        // included.
        shared->record_bytes(control->id, bytes);
        pending.append(bytes.begin(), bytes.end());
        // Takes each complete line out of pending and leaves any unterminated tail for the next
        // read.
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            shared->record_line(control->id, line);
            // Parsing without exceptions gives a discarded value for bad JSON. That value is not
            // an object, so text() returns empty strings and the line matches no action.
            const auto command = nlohmann::json::parse(line, nullptr, false);
            const auto text = [&](const char* name) -> std::string {
                const auto member = command.is_object() ? command.find(name) : command.end();
                return member != command.end() && member->is_string() ? member->get<std::string>()
                                                                      : std::string();
            };
            // The first line, whatever it says, is treated as the auth line and answered once.
            // With no api_key configured, any line whose action is auth is accepted.
            if (!answered) {
                answered = true;
                authenticated = text("action") == "auth" &&
                                (!config.api_key || text("api_key") == *config.api_key);
                // A configured auth_reply replaces the reply whether or not authentication
                // succeeded.
                const std::string reply = config.auth_reply.value_or(
                    std::string(authenticated ? kAuthAccepted : kAuthRejected));
                const auto ok = co_await stream.send.write_all(reply);
                if (!ok) {
                    co_return;
                }
                if (config.finish_after_reply) {
                    (void)stream.send.finish();
                }
            } else if (authenticated && text("action") == "subscribe") {
                // Lines from a client that failed auth are recorded but never reach the writer.
                control->outbox.push(Subscribed{text("symbol")});
            } else if (authenticated && text("action") == "subscribe_luld") {
                control->outbox.push(LuldSubscribed{});
            }
        }
        // Checked only on what remains after all complete lines are taken, so a single
        // unterminated line over 64 KiB ends the reader.
        if (pending.size() > kMaxLine) {
            co_return;
        }
    }
}

// Everything the endpoint sends on one link goes out here.
class LinkWriter {
  public:
    // Keeps references; serve_control holds the shared_ptrs that keep them valid for the whole
    // run.
    LinkWriter(Shared& shared, QuicLinkControl& control, quic::Connection connection)
        : shared_(shared), control_(control), connection_(std::move(connection)) {}

    // Runs until the connection has ended.
    Task<void> run() {
        for (;;) {
            // Events go first, so an action queued while the feed runs is handled before the next
            // batch.
            const bool going = co_await take_events();
            if (!going || connection_.close_reason()) {
                co_return;
            }
            if (feed_) {
                // Example at rate 100: 0.05 s after start, owed is 5 + 1 = 6, so with 0 sent, 6
                // messages go out now (never more than 256).
                const std::size_t due = pacer_->due(Pacer::Clock::now(), kBatch);
                for (std::size_t i = 0; i < due; ++i) {
                    const L2Payload next = feed_->next();
                    const bool sent = co_await send(next, std::nullopt, shared_.config.carrier);
                    if (!sent) {
                        co_return;
                    }
                }
                pacer_->sent(due);
                // After a non-empty batch the loop goes straight back to events without waiting.
                // With rate 0, due is always kBatch, so the feed goes out in batches of 256 with
                // events checked between them.
                if (due > 0) {
                    continue;
                }
            }
            // Without a feed the deadline is the farthest time point, so only an outbox event or
            // the connection's end wakes the writer.
            runtime::Deadline wake(feed_ ? pacer_->next_due() : runtime::Clock::time_point::max());
            co_await runtime::select(control_.outbox, wake, connection_.when_closed());
        }
    }

  private:
    // Handles the queued events; false once the link is to end.
    Task<bool> take_events() {
        for (;;) {
            std::optional<LinkEvent> event;
            // Queued on_subscribe actions run before anything newer in the outbox.
            if (!script_.empty()) {
                event = std::move(script_.front());
                script_.pop_front();
            } else {
                event = control_.outbox.try_pop();
            }
            if (!event) {
                co_return true;
            }
            if (auto* action = std::get_if<QuicAction>(&*event)) {
                const auto ok = co_await act(*action);
                if (!ok) {
                    co_return false;
                }
            } else if (auto* subscribed = std::get_if<Subscribed>(&*event)) {
                const auto ok = co_await subscribe(subscribed->symbol);
                if (!ok) {
                    co_return false;
                }
            } else if (feed_) {
                feed_->enable_luld(true);
                const L2Payload band = feed_->luld_band();
                const bool sent = co_await send(band, std::nullopt, shared_.config.carrier);
                if (!sent) {
                    co_return false;
                }
            }
        }
    }

    Task<bool> subscribe(const std::string& symbol) {
        const auto& settings = shared_.config.feed;
        // A symbol other than the configured one gets a status message and neither a feed nor the
        // on_subscribe script.
        if (settings.symbol && *settings.symbol != symbol) {
            const L2Payload status = DepthStatusPayload{symbol, "No data for " + symbol};
            const bool sent = co_await send(status, std::nullopt, shared_.config.carrier);
            co_return sent;
        }
        if (settings.synthetic) {
            // A second subscription replaces the feed, and the pacer that follows it starts
            // counting afresh from now.
            feed_.emplace(SyntheticFeedConfig{
                .symbol = symbol, .seed = settings.seed, .depth_only = settings.depth_only});
            for (const auto& payload : feed_->opening()) {
                const bool sent = co_await send(payload, std::nullopt, shared_.config.carrier);
                if (!sent) {
                    co_return false;
                }
            }
            // Created after the opening messages, so those are not counted against the rate.
            pacer_.emplace(settings.rate);
        }
        const auto& script = shared_.config.on_subscribe;
        // Appended on each subscription, whether or not a feed is synthetic.
        script_.insert(script_.end(), script.begin(), script.end());
        co_return true;
    }

    Task<bool> act(QuicAction& action) {
        if (auto* message = std::get_if<quic_action::Message>(&action)) {
            const bool sent = co_await send(message->payload, message->seq, message->carrier);
            co_return sent;
        }
        if (auto* datagram = std::get_if<quic_action::Datagram>(&action)) {
            const auto queued = co_await connection_.send_datagram(std::move(datagram->bytes));
            co_return sent_or_open(queued.has_value());
        }
        if (auto* stream = std::get_if<quic_action::Stream>(&action)) {
            auto written = co_await write_stream(connection_, stream->bytes, stream->finish);
            // An unfinished stream is kept until the writer ends, so it stays open after its
            // bytes.
            if (written && !stream->finish) {
                stalled_.push_back(std::move(*written));
            }
            co_return sent_or_open(written.has_value());
        }
        if (auto* skip = std::get_if<quic_action::SkipSequence>(&action)) {
            // Advances the numbering so the skipped numbers never appear on this link.
            sequence_.skip(skip->count);
        } else if (auto* close = std::get_if<quic_action::Close>(&action)) {
            connection_.close(close->code, close->reason);
            // Returning false ends run(), which then makes serve_control stop the reader.
            co_return false;
        } else {
            // The remaining alternative is Silence. It quiets the whole server, not just this
            // link, and the link itself goes on.
            shared_.server->set_silent(true);
        }
        co_return true;
    }

    // Whether the link goes on after a send: a datagram left out or a stream the client stopped
    // does not end it; only the connection's end does.
    bool sent_or_open(bool sent) const { return sent || !connection_.close_reason(); }

    Task<bool> send(const L2Payload& payload, std::optional<std::uint64_t> seq,
                    QuicCarrier carrier) {
        if (seq) {
            // Numbering restarts at seq before take(), so this message carries seq and the next
            // one carries seq + 1.
            sequence_.restart_at(*seq);
        }
        scratch_.clear();
        encode_message(scratch_, sequence_.take(), payload, shared_.config.feed.encoding);
        // With Auto, a 1500-byte encoded message goes on a framed stream and an 800-byte one as a
        // datagram.
        const bool on_stream =
            carrier == QuicCarrier::Stream ||
            (carrier == QuicCarrier::Auto && scratch_.bytes().size() > kDatagramLimit);
        if (on_stream) {
            const auto framed = with_length(scratch_.bytes());
            const auto written = co_await write_stream(connection_, framed, true);
            co_return sent_or_open(written.has_value());
        }
        // A datagram the transport cannot carry (too large) is left out.
        const auto queued = co_await connection_.send_datagram(scratch_.bytes());
        // A datagram that could not be queued ends the link only if the connection has ended.
        co_return sent_or_open(queued.has_value());
    }

    Shared& shared_;
    QuicLinkControl& control_;
    quic::Connection connection_;
    // on_subscribe actions waiting to run, drained by take_events ahead of the outbox.
    std::deque<LinkEvent> script_;
    // Reused per send; cleared before each encode.
    MsgpackWriter scratch_;
    // One numbering for every message this link sends, whatever carries it.
    Sequencer sequence_;
    std::optional<SyntheticFeed> feed_;
    std::optional<Pacer> pacer_;
    std::vector<quic::SendStream> stalled_;  // streams left open on purpose
};

// The link once the client has opened its control stream: a reader of the control lines and
// the writer of everything else. g++ 12 under the sanitizers takes this frame's class-specific
// allocation and release for a mismatched pair, a known false positive of that compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
Task<void> serve_control(std::shared_ptr<Shared> shared, std::shared_ptr<QuicLinkControl> control,
                         quic::Connection connection, quic::BidiStream stream) {
    // The reader runs as its own task so the writer never waits on the control stream.
    auto reader = runtime::spawn_joinable(read_control(shared, control, std::move(stream)));
    LinkWriter writer(*shared, *control, std::move(connection));
    co_await writer.run();
    // The reader may still be blocked on a read, so it is cancelled before it is joined.
    reader.cancel();
    co_await reader.join();
}
#pragma GCC diagnostic pop

Task<void> serve_link(std::shared_ptr<Shared> shared, std::shared_ptr<QuicLinkControl> control,
                      quic::Connection connection) {
    // A connection that never opens a bidirectional stream is closed without being served.
    auto stream = co_await connection.accept_bidi();
    if (stream) {
        co_await serve_control(shared, control, connection, std::move(*stream));
    }
    connection.close(0, "");
    // Records the reason the transport reports after this close, or a default Error's text when it
    // reports none.
    shared->link_closed(control, connection.close_reason().value_or(Error()).text);
}

Task<void> accept_links(std::shared_ptr<Shared> shared) {
    for (;;) {
        // Fails once stop() has closed the server, which ends the acceptor.
        auto connection = co_await shared->server->accept();
        if (!connection) {
            co_return;
        }
        auto control = shared->link_opened();
        auto handle = runtime::spawn_joinable(serve_link(shared, control, std::move(*connection)));
        // Locked because stop() swaps links out under the same mutex.
        std::lock_guard lock(shared->mutex);
        shared->links.push_back(std::move(handle));
    }
}

}  // namespace

std::expected<std::unique_ptr<QuicEndpoint>, Error> QuicEndpoint::start(QuicEndpointConfig config) {
    auto server = bind_quic_server(config, std::string(kProtocol));
    if (!server) {
        return std::unexpected(server.error());
    }
    auto shared = std::make_shared<Shared>();
    shared->config = std::move(config);
    shared->server = std::make_unique<quic::ServerEndpoint>(std::move(*server));
    // silent from the config applies from the start; a Silence action sets the same flag later.
    shared->server->set_silent(shared->config.silent);
    // Read from the bound socket, so a configured port of 0 reports the port actually taken.
    const auto port = shared->server->local_address().port();
    shared->acceptor = runtime::spawn_joinable(accept_links(shared));
    // new is used because the constructor is private, which make_unique cannot reach.
    return std::unique_ptr<QuicEndpoint>(new QuicEndpoint(std::move(shared), port));
}

QuicEndpoint::QuicEndpoint(std::shared_ptr<Shared> shared, std::uint16_t port)
    : shared_(std::move(shared)), port_(port) {}

QuicEndpoint::~QuicEndpoint() {
    stop();
}

std::string QuicEndpoint::url() const {
    return fmt::format("quic://{}:{}", shared_->config.bind_address, port_);
}

void QuicEndpoint::perform(QuicAction action) {
    // Each open link gets its own copy; links opened later never see this action.
    std::lock_guard lock(shared_->mutex);
    for (const auto& control : shared_->open) {
        control->outbox.push(action);
    }
}

std::vector<ControlLine> QuicEndpoint::lines() const {
    std::lock_guard lock(shared_->mutex);
    // Returned as a copy, so callers can read it without the lock.
    return shared_->lines;
}

std::string QuicEndpoint::control_bytes(std::size_t link) const {
    std::lock_guard lock(shared_->mutex);
    const auto found = shared_->control_bytes.find(link);
    return found == shared_->control_bytes.end() ? std::string() : found->second;
}

std::vector<std::string> QuicEndpoint::close_reasons() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->close_reasons;
}

std::size_t QuicEndpoint::links_opened() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->opened;
}

std::size_t QuicEndpoint::links_closed() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->closed;
}

bool QuicEndpoint::wait_for_line(std::string_view text, std::chrono::milliseconds timeout) const {
    // The predicate runs under the mutex, so it reads lines consistently with record_line.
    return shared_->wait(timeout, [&] {
        return std::any_of(shared_->lines.begin(), shared_->lines.end(),
                           [&](const ControlLine& line) { return line.text == text; });
    });
}

bool QuicEndpoint::wait_for_lines(std::size_t count, std::chrono::milliseconds timeout) const {
    return shared_->wait(timeout, [&] { return shared_->lines.size() >= count; });
}

bool QuicEndpoint::wait_for_links(std::size_t count, std::chrono::milliseconds timeout) const {
    return shared_->wait(timeout, [&] { return shared_->opened >= count; });
}

bool QuicEndpoint::wait_for_links_closed(std::size_t count,
                                         std::chrono::milliseconds timeout) const {
    return shared_->wait(timeout, [&] { return shared_->closed >= count; });
}

void QuicEndpoint::stop() {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->stopped) {
            return;
        }
        shared_->stopped = true;
    }
    shared_->server->close();
    // The server is closed first so accept() fails and the acceptor ends. Joining it before taking
    // links means no handle can be added after the swap.
    runtime::block_on(shared_->acceptor.join());
    std::vector<runtime::JoinHandle> links;
    {
        std::lock_guard lock(shared_->mutex);
        // Swapped out under the lock, then joined without it, because links lock the same mutex as
        // they close.
        links.swap(shared_->links);
    }
    for (auto& link : links) {
        // Cancelled before joining, since a writer can be waiting on a link that stays open.
        link.cancel();
        runtime::block_on(link.join());
    }
}

}  // namespace orderlens::relay_sim
