// The WebSocket relay task. It runs on an I/O thread of its own: on the shared scheduler every
// completion of a Beast operation moves the task to another thread, which costs more than the
// message itself. Every co_await stands alone as a statement or an initializer, with named
// arguments: g++ 12 mishandles temporaries and conditions around co_await.
#include "feed/src/ws_client.hpp"

#include <pthread.h>

#include <exception>
#include <memory>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "feed/src/dispatch.hpp"
#include "feed/src/relay_message.hpp"
#include "feed/src/ws_client_frames.hpp"
#include "feed/src/ws_client_link.hpp"
#include "feed/src/ws_client_url.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/select.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/timer.hpp"

namespace orderlens::ws_client {
namespace {

using runtime::Task;

constexpr auto kReconnectWait = std::chrono::seconds(5);
constexpr std::string_view kSeqGapWarning = "L2 seq gap: {} messages missed (last={}, got={})";

using OpenResult = std::expected<void, Error>;

// Owns an open link for one pass of the main loop; leaving the pass drops the link, which
// closes its socket without a close frame.
struct LinkGuard {
    explicit LinkGuard(LinkParts parts) : parts(std::move(parts)) {}
    LinkGuard(LinkGuard&&) = delete;
    LinkParts parts;
    ~LinkGuard() { parts.link->abort(); }
    Link& link() { return *parts.link; }
};

Task<void> open_link(std::shared_ptr<Link> link, runtime::Sender<OpenResult> result) {
    OpenResult opened = co_await link->open();
    (void)result.try_send(std::move(opened));
}

// How a pass with an open link ended: lost (reconnect after the "disconnected" line and the
// wait), retry (the wait is over, connect again), or the end of the task.
enum class LinkEnd { Lost, Retry, EndTask };

class WsRelayTask {
  public:
    WsRelayTask(std::string url, std::string symbol, runtime::StopReceiver stop,
                runtime::Receiver<std::int32_t> commands, FeedSenders senders, bool luld_enabled)
        : url_(std::move(url)),
          symbol_(std::move(symbol)),
          stop_(std::move(stop)),
          commands_(std::move(commands)),
          senders_(std::move(senders)),
          luld_enabled_(luld_enabled) {}

    Task<void> run() {
        for (;;) {
            if (stop_.is_raised()) {
                log::info(log::kWsClient, "L2 WS task: shutdown before connect for {}", symbol_);
                co_return;
            }
            std::optional<LinkParts> parts;
            const Outcome outcome = co_await connect(parts);
            if (outcome == Outcome::Stopped) {
                co_return;
            }
            if (outcome == Outcome::Open) {
                const LinkEnd end = co_await serve(*parts);
                if (end == LinkEnd::EndTask) {
                    co_return;
                }
                if (end == LinkEnd::Retry) {
                    continue;
                }
            }
            log::info(log::kWsClient, "L2 WS disconnected for {}, reconnecting in 5s...", symbol_);
            const bool stopped = co_await stopped_within(kReconnectWait);
            if (stopped) {
                co_return;
            }
        }
    }

  private:
    enum class Outcome { Open, Failed, Stopped };

    // Connects while watching the stop signal, which wins over a connect that completes at the
    // same moment. A failure is logged here.
    Task<Outcome> connect(std::optional<LinkParts>& out) {
        auto address = parse_relay_url(url_);
        if (!address) {
            connect_failed(address.error());
            co_return Outcome::Failed;
        }
        const runtime::Executor executor = co_await boost::asio::this_coro::executor;
        LinkParts parts = make_link(executor, std::move(*address));
        auto result = runtime::make_channel<OpenResult>(1);
        boost::asio::co_spawn(executor, open_link(parts.link, std::move(result.first)),
                              [](std::exception_ptr) {});
        const std::size_t winner = co_await runtime::select(stop_, result.second);
        if (winner == 0) {
            parts.link->abort();
            log::info(log::kWsClient, "L2 WS task: shutdown during connect for {}", symbol_);
            co_return Outcome::Stopped;
        }
        std::optional<OpenResult> opened = result.second.try_receive();
        if (!opened || !*opened) {
            parts.link->abort();
            connect_failed(opened ? opened->error() : Error("connect ended"));
            co_return Outcome::Failed;
        }
        out.emplace(std::move(parts));
        co_return Outcome::Open;
    }

    void connect_failed(const Error& error) const {
        log::warn(log::kWsClient, "L2 WS connect failed ({}): {}", without_api_key(url_),
                  error.text);
    }

    // Subscribes and runs the receive loop. A failed subscription waits 5 s (or for the stop
    // signal) here, so the main loop connects again at once and without a "disconnected" line.
    Task<LinkEnd> serve(LinkParts& parts) {
        LinkGuard guard{std::move(parts)};
        const bool subscribed = co_await subscribe(guard.link());
        if (!subscribed) {
            const bool stopped = co_await stopped_within(kReconnectWait);
            co_return stopped ? LinkEnd::EndTask : LinkEnd::Retry;
        }
        const LinkEnd end = co_await receive(guard);
        co_return end;
    }

    // Sends the subscription frames; false when the first one could not be sent.
    Task<bool> subscribe(Link& link) {
        std::string frame = subscribe_frame(symbol_);
        const OpenResult sent = co_await link.send_text(std::move(frame));
        if (!sent) {
            log::warn(log::kWsClient, "L2 WS subscribe send failed: {}", sent.error().text);
            co_return false;
        }
        if (luld_enabled_) {
            std::string luld = luld_subscribe_frame(symbol_);
            const OpenResult luld_sent = co_await link.send_text(std::move(luld));
            if (!luld_sent) {
                log::warn(log::kWsClient, "L2 WS LULD subscribe send failed: {}",
                          luld_sent.error().text);
            }
        }
        log::info(log::kWsClient, "{} WS connected, subscribed to {}{}", "L2", symbol_,
                  luld_enabled_ ? " (with LULD)" : "");
        last_seq_ = 0;
        co_return true;
    }

    // Waits up to `wait`; true when the stop signal changed or closed first.
    Task<bool> stopped_within(runtime::Clock::duration wait) {
        runtime::Deadline deadline = runtime::Deadline::after(wait);
        const std::size_t winner = co_await runtime::select(stop_, deadline);
        co_return winner == 0;
    }

    Task<LinkEnd> receive(LinkGuard& guard) {
        bool commands_open = true;
        auto& incoming = guard.parts.incoming;
        for (;;) {
            auto commands = runtime::when(commands_open, commands_);
            const std::size_t winner = co_await runtime::select(stop_, commands, incoming);
            if (winner == 0) {
                if (stop_.is_raised()) {
                    log::info(log::kWsClient, "L2 WS task: shutdown signal for {}, closing",
                              symbol_);
                    co_await guard.link().close();
                    co_return LinkEnd::EndTask;
                }
                stop_.mark_seen();
            } else if (winner == 1) {
                std::optional<std::int32_t> depth = commands_.try_receive();
                if (depth) {
                    co_await send_depth(guard.link(), *depth);
                } else if (commands_.is_ended()) {
                    log::debug(log::kWsClient, "L2 WS: command channel closed for {}", symbol_);
                    commands_open = false;
                }
            } else {
                std::optional<Incoming> item = incoming.try_receive();
                if (item) {
                    const std::optional<LinkEnd> end = co_await handle(guard.link(), *item);
                    if (end) {
                        co_return *end;
                    }
                }
            }
        }
    }

    Task<void> send_depth(Link& link, std::int32_t depth) {
        std::string frame = set_depth_frame(depth, symbol_);
        const OpenResult sent = co_await link.send_text(std::move(frame));
        if (!sent) {
            log::warn(log::kWsClient, "L2 WS: failed to send set_depth: {}", sent.error().text);
        } else {
            log::debug(log::kWsClient, "L2 WS: sent set_depth {} for {}", depth, symbol_);
        }
    }

    // One message from the link; a value when the link or the task ends with it.
    Task<std::optional<LinkEnd>> handle(Link& link, Incoming& item) {
        switch (item.kind) {
            case Incoming::Kind::Closed:
                co_return LinkEnd::Lost;
            case Incoming::Kind::Failed:
                log::error(log::kWsClient, "L2 WS error: {}", item.data);
                co_return LinkEnd::Lost;
            case Incoming::Kind::Text:
                co_await handle_text(link, item.data);
                co_return std::nullopt;
            case Incoming::Kind::Binary:
                break;
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(item.data.data());
        auto envelope = decode_relay_message(std::span(bytes, item.data.size()));
        if (!envelope) {
            log::debug(log::kWsClient, "Failed to decode msgpack L2 message: {}",
                       envelope.error().text);
            co_return std::nullopt;
        }
        check_sequence_gap(envelope->seq, last_seq_, log::kWsClient, kSeqGapWarning);
        L2Payload payload = std::move(envelope->payload);
        const bool consumer_gone = co_await dispatch_envelope(std::move(payload), senders_);
        if (consumer_gone) {
            log::debug(log::kWsClient, "Receiver dropped, closing WS");
            co_await link.close();
            co_return LinkEnd::EndTask;
        }
        co_return std::nullopt;
    }

    Task<void> handle_text(Link& link, const std::string& text) {
        switch (classify_relay_text(text)) {
            case RelayText::Ping: {
                std::string pong = pong_frame();
                const OpenResult ignored = co_await link.send_text(std::move(pong));
                (void)ignored;
                break;
            }
            case RelayText::Status:
                log::debug(log::kWsClient, "L2 WS status message: {}", text);
                break;
            case RelayText::Unknown:
                log::debug(log::kWsClient, "L2 WS unknown text message: {}", text);
                break;
            case RelayText::NotJson:
                break;
        }
    }

    std::string url_;
    std::string symbol_;
    runtime::StopReceiver stop_;
    runtime::Receiver<std::int32_t> commands_;
    FeedSenders senders_;
    bool luld_enabled_;
    std::uint64_t last_seq_ = 0;
};

Task<void> run_on_io_thread(std::unique_ptr<WsRelayTask> task, runtime::Sender<bool> finished) {
    co_await task->run();
    task.reset();  // releases the senders before the end is reported
    (void)finished.try_send(true);
}

}  // namespace

Task<void> run_ws_relay_task(std::string url, std::string symbol, runtime::StopReceiver stop,
                             runtime::Receiver<std::int32_t> commands, FeedSenders senders,
                             bool luld_enabled) {
    auto task =
        std::make_unique<WsRelayTask>(std::move(url), std::move(symbol), std::move(stop),
                                      std::move(commands), std::move(senders), luld_enabled);
    auto io = std::make_shared<boost::asio::io_context>(1);
    auto finished = runtime::make_channel<bool>(1);
    boost::asio::co_spawn(*io, run_on_io_thread(std::move(task), std::move(finished.first)),
                          [](std::exception_ptr error) {
                              if (error) {
                                  runtime::detail::report_escaped(error);
                              }
                          });
    // The thread ends when the task and everything it started on the link have ended.
    std::thread([io] {
        pthread_setname_np(pthread_self(), "ws-relay");
        io->run();
    }).detach();
    co_await runtime::select(finished.second);
}

}  // namespace orderlens::ws_client
