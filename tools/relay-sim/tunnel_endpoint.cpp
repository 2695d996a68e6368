/*
 * Runs a QUIC server whose accept task spawns a task per link; each link reads an auth line on its
 * first bidirectional stream and replies, and once accepted spawns a task per further stream that
 * reads a service line and, if accepted, connects to the configured TCP target and copies bytes
 * both ways. State read by the tasks and by the public methods on other threads lives in Shared
 * behind one mutex, with a condition variable the wait_for methods block on. stop closes the
 * server and blocks until the accept task has cancelled and joined the link tasks, each of which
 * cancels and joins its stream tasks first.
 */
#include "tools/relay-sim/tunnel_endpoint.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "feed/src/quic_link.hpp"
#include "feed/src/tunnel_copy.hpp"
#include "platform/quic/server_endpoint.hpp"
#include "platform/runtime/stop_signal.hpp"
#include "platform/runtime/task.hpp"

namespace orderlens::relay_sim {

namespace asio = boost::asio;
using asio::ip::tcp;
using runtime::Task;

// Held through shared_ptr by the endpoint and by every task, so it outlives whichever finishes
// last.
struct TunnelEndpoint::Shared {
    explicit Shared(TunnelEndpointConfig config) : config(std::move(config)) {}

    // Const, so tasks read it without the mutex.
    const TunnelEndpointConfig config;
    // Emptied by stop, which is how a second stop knows to return at once.
    std::optional<quic::ServerEndpoint> server;
    runtime::JoinHandle accepting;

    mutable std::mutex mutex;  // guards what follows
    mutable std::condition_variable changed;
    bool reject_keys = false;
    bool refuse_services = false;
    std::optional<runtime::StopSender> auth_gate;  // held replies wait until it goes
    // Handles drop_links closes; each ending link prunes every entry that already has a close
    // reason.
    std::vector<quic::Connection> open_links;
    std::vector<std::string> auth_lines;
    std::vector<std::string> service_lines;
    std::vector<std::string> close_reasons;
    // Counts accepted links and never goes down.
    std::size_t links_opened = 0;

    template <typename Condition>
    bool wait(std::chrono::milliseconds timeout, Condition condition) const {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, condition);
    }
};

namespace {

using Shared = TunnelEndpoint::Shared;

// The member `name` of a JSON object line, or nothing when the line is no such object.
std::optional<std::string> text_member(const std::string& line, const char* name) {
    // Parsing without exceptions yields a discarded value on bad input, which is no object, so
    // malformed lines give nothing instead of throwing.
    const auto json = nlohmann::json::parse(line, nullptr, false);
    if (!json.is_object() || !json.contains(name) || !json[name].is_string()) {
        return std::nullopt;
    }
    return json[name].get<std::string>();
}

// Records the auth line and judges it.
bool key_accepted(Shared& shared, const std::string& line) {
    // The line is recorded before it is judged, so rejected lines show up in auth_lines too.
    std::lock_guard lock(shared.mutex);
    shared.auth_lines.push_back(line);
    shared.changed.notify_all();
    const auto key = text_member(line, "api_key");
    // Needs keys not rejected, action "auth" and a string api_key, equal to the configured key
    // when one is set; with no configured key, {"action":"auth","api_key":"x"} passes.
    return !shared.reject_keys && text_member(line, "action") == "auth" && key &&
           (!shared.config.api_key || *key == *shared.config.api_key);
}

// Waits while the auth replies are held back.
Task<void> pass_auth_gate(Shared& shared) {
    // Subscribes under the lock and waits outside it; with no gate at that moment the reply goes
    // out at once, even if a hold is set right after.
    std::optional<runtime::StopReceiver> gate;
    {
        std::lock_guard lock(shared.mutex);
        if (shared.auth_gate) {
            gate = shared.auth_gate->subscribe();
        }
    }
    // Only a raised receiver ends the wait; hold_auth_replies(false) releases waiters solely by
    // resetting the sender.
    while (gate && !gate->is_raised()) {
        co_await gate->changed();
    }
}

Task<void> reply(quic::SendStream& send, std::string_view line, bool finish) {
    const auto written = co_await send.write_all(line);
    // The stream is finished only after a successful write; finish's own result is ignored.
    if (written && finish) {
        (void)send.finish();
    }
}

// One stream after the auth: its service line, the TCP connection to the target, and the
// copies both ways.
Task<void> serve_stream(std::shared_ptr<Shared> shared, quic::BidiStream stream) {
    // A stream that ends or fails before its line gets no reply.
    auto line = co_await quic_link::read_control_line(stream.recv);
    if (!line) {
        co_return;
    }
    bool refuse = false;
    {
        std::lock_guard lock(shared->mutex);
        shared->service_lines.push_back(*line);
        shared->changed.notify_all();
        // Refused when refusals are on or when the line's service member is missing or names
        // another service.
        refuse = shared->refuse_services || text_member(*line, "service") != shared->config.service;
    }
    if (refuse) {
        co_await reply(stream.send, kTunnelServiceRefused, true);
        co_return;
    }
    tcp::socket socket(co_await asio::this_coro::executor);
    auto [error] = co_await socket.async_connect(shared->config.target, runtime::use_result);
    if (error) {
        // The doubled braces are literal braces in fmt; the error text is JSON-escaped before it
        // is embedded.
        const std::string failure = fmt::format("{{\"status\":\"error\",\"message\":{}}}\n",
                                                quic_link::json_string(error.message()));
        co_await reply(stream.send, failure, true);
        co_return;
    }
    // The connected reply leaves the stream open, since the same stream then carries the tunnelled
    // bytes.
    const auto connected = co_await stream.send.write_all(kTunnelServiceConnected);
    if (!connected) {
        co_return;
    }
    co_await tunnel_client::copy_both_ways(socket, stream);
}

// One link: the auth exchange, then a task per stream until the link ends.
Task<void> serve_link(std::shared_ptr<Shared> shared, quic::Connection connection) {
    std::vector<runtime::JoinHandle> streams;
    // The first bidirectional stream is the control stream; if the link ends before it opens, the
    // task goes straight to waiting for the close.
    auto control = co_await connection.accept_bidi();
    if (control) {
        auto line = co_await quic_link::read_control_line(control->recv);
        const bool accepted = line && key_accepted(*shared, *line);
        // The gate is passed even when no line came, but a reply is written only if one did; the
        // control stream is never finished here.
        co_await pass_auth_gate(*shared);
        if (line) {
            co_await reply(control->send, accepted ? kTunnelAuthAccepted : kTunnelAuthRejected,
                           false);
        }
        // A rejected link accepts no more streams and just waits for the client to close it.
        while (accepted) {
            auto stream = co_await connection.accept_bidi();
            if (!stream) {
                break;
            }
            // Finished stream tasks are pruned before each push, so the vector holds only recent
            // streams.
            std::erase_if(streams, [](const runtime::JoinHandle& h) { return h.is_finished(); });
            streams.push_back(runtime::spawn_joinable(serve_stream(shared, std::move(*stream))));
        }
    }
    // Streams are cancelled and joined after the link has closed, so a reason is recorded only
    // once no stream task of this link still runs.
    const Error reason = co_await connection.closed();
    for (auto& stream : streams) {
        stream.cancel();
        co_await stream.join();
    }
    std::lock_guard lock(shared->mutex);
    shared->close_reasons.push_back(reason.text);
    std::erase_if(shared->open_links,
                  [&](const quic::Connection& link) { return link.close_reason().has_value(); });
    shared->changed.notify_all();
}

Task<void> accept_links(std::shared_ptr<Shared> shared) {
    std::vector<runtime::JoinHandle> links;
    for (;;) {
        // The loop ends when accept yields nothing, which stop relies on after closing the server.
        auto connection = co_await shared->server->accept();
        if (!connection) {
            break;
        }
        {
            // The link is counted and registered before its task starts, so drop_links can reach
            // it at once.
            std::lock_guard lock(shared->mutex);
            ++shared->links_opened;
            shared->open_links.push_back(*connection);
        }
        std::erase_if(links, [](const runtime::JoinHandle& h) { return h.is_finished(); });
        links.push_back(runtime::spawn_joinable(serve_link(shared, std::move(*connection))));
    }
    // Link tasks are cancelled and joined so none outlives this task, which stop joins.
    for (auto& link : links) {
        link.cancel();
        co_await link.join();
    }
}

}  // namespace

std::expected<std::unique_ptr<TunnelEndpoint>, Error> TunnelEndpoint::start(
    TunnelEndpointConfig config) {
    // Fails before any shared state exists when binding or loading the certificate fails.
    auto server = bind_quic_server(config, std::string(quic_link::kTunnelProtocol));
    if (!server) {
        return std::unexpected(server.error());
    }
    // The port is read before the server is moved into Shared.
    const auto port = server->local_address().port();
    auto shared = std::make_shared<Shared>(std::move(config));
    shared->server.emplace(std::move(*server));
    // The accept task starts only after server is set, since it dereferences it at once.
    shared->accepting = runtime::spawn_joinable(accept_links(shared));
    return std::unique_ptr<TunnelEndpoint>(new TunnelEndpoint(std::move(shared), port));
}

TunnelEndpoint::TunnelEndpoint(std::shared_ptr<Shared> shared, std::uint16_t port)
    : shared_(std::move(shared)), port_(port) {}

TunnelEndpoint::~TunnelEndpoint() {
    stop();
}

std::string TunnelEndpoint::url() const {
    return fmt::format("quic://{}:{}", shared_->config.bind_address, port_);
}

// Read when the next auth line is judged; links already accepted are unaffected.
void TunnelEndpoint::reject_keys(bool reject) {
    std::lock_guard lock(shared_->mutex);
    shared_->reject_keys = reject;
}

// Read when the next service line is judged; streams already connected keep running.
void TunnelEndpoint::refuse_services(bool refuse) {
    std::lock_guard lock(shared_->mutex);
    shared_->refuse_services = refuse;
}

// A second hold keeps the existing gate, so waiters are not released by it; clearing with no gate
// does nothing.
void TunnelEndpoint::hold_auth_replies(bool hold) {
    std::lock_guard lock(shared_->mutex);
    if (hold && !shared_->auth_gate) {
        shared_->auth_gate.emplace();
    } else if (!hold) {
        shared_->auth_gate.reset();
    }
}

void TunnelEndpoint::drop_links() {
    // Copied under the lock and closed outside it, since closing can wake link tasks that take the
    // same mutex.
    std::vector<quic::Connection> links;
    {
        std::lock_guard lock(shared_->mutex);
        links = shared_->open_links;
    }
    for (auto& link : links) {
        link.close(1, "dropped");
    }
}

std::vector<std::string> TunnelEndpoint::auth_lines() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->auth_lines;
}

std::vector<std::string> TunnelEndpoint::service_lines() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->service_lines;
}

std::vector<std::string> TunnelEndpoint::close_reasons() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->close_reasons;
}

std::size_t TunnelEndpoint::links_opened() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->links_opened;
}

bool TunnelEndpoint::wait_for_auth_lines(std::size_t count,
                                         std::chrono::milliseconds timeout) const {
    return shared_->wait(timeout, [&] { return shared_->auth_lines.size() >= count; });
}

bool TunnelEndpoint::wait_for_links_closed(std::size_t count,
                                           std::chrono::milliseconds timeout) const {
    return shared_->wait(timeout, [&] { return shared_->close_reasons.size() >= count; });
}

// Returns at once when already stopped, so the destructor after an explicit stop is harmless.
void TunnelEndpoint::stop() {
    if (!shared_->server) {
        return;
    }
    // Releases held replies first so no link task stays parked on the gate while stop waits for
    // the tasks.
    hold_auth_replies(false);
    shared_->server->close();
    // Blocks the calling thread, so stop must not run on one of the endpoint's own tasks.
    runtime::block_on(shared_->accepting.join());
    {
        std::lock_guard lock(shared_->mutex);
        shared_->open_links.clear();
    }
    // Resetting the server marks the endpoint stopped for later calls.
    shared_->server.reset();
}

}  // namespace orderlens::relay_sim
