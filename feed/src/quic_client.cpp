/*
 * Keeps one symbol's feed from a QUIC relay running, one attempt at a time. An attempt opens the
 * link, writes the subscribe line (and the LULD line when enabled), then serves the stop signal,
 * depth commands, datagrams and server-opened streams in a fixed priority. Each stream carries one
 * length-prefixed message. Messages from both carriers are decoded, checked against one shared
 * last sequence number and dispatched to the feed senders. An attempt ends on the stop signal, on
 * a consumer gone at dispatch, or on a datagram or accept error. The outer task then waits 3 s,
 * unless stopped, and starts a new attempt.
 */
#include "feed/src/quic_client.hpp"

#include <array>
#include <chrono>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "feed/src/dispatch.hpp"
#include "feed/src/quic_link.hpp"
#include "feed/src/relay_message.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/select.hpp"
#include "platform/runtime/timer.hpp"

namespace orderlens::quic_client {
namespace {

using namespace std::chrono_literals;

// This is the pause between attempts, and the stop signal cuts it short.
constexpr auto kReconnectDelay = 3s;
constexpr std::string_view kSeqGapWarning = "L2 QUIC seq gap: {} messages missed (last={}, got={})";

// The carrier only chooses the log text for a message that fails to decode.
enum class Carrier { Datagram, Stream };

// Decodes one relay message and hands its records on; true when a consumer that ends the
// attempt is gone. A message that does not decode is dropped.
runtime::Task<bool> handle_message(std::span<const std::uint8_t> bytes, Carrier carrier,
                                   std::uint64_t& last_seq, const FeedSenders& senders) {
    // A decode failure is logged at debug and reported as no consumer gone, so the attempt goes
    // on.
    auto envelope = decode_relay_message(bytes);
    if (!envelope) {
        if (carrier == Carrier::Datagram) {
            log::debug(log::kQuicClient, "Failed to decode QUIC datagram: {}",
                       envelope.error().text);
        } else {
            log::debug(log::kQuicClient, "Failed to decode QUIC stream payload: {}",
                       envelope.error().text);
        }
        co_return false;
    }
    // The sequence is checked before dispatch, against the same last_seq for datagrams and streams
    // of one attempt.
    check_sequence_gap(envelope->seq, last_seq, log::kQuicClient, kSeqGapWarning);
    const bool consumer_gone = co_await dispatch_envelope(std::move(envelope->payload), senders);
    co_return consumer_gone;
}

// How the read of one stream ended.
enum class StreamRead { Complete, Dropped, Stopped };

// Fills `out` from the stream. Nothing else is served meanwhile except the stop signal, so a
// server that stalls a stream cannot keep the task from ending.
runtime::Task<StreamRead> read_exact(quic::RecvStream& stream, std::span<std::uint8_t> out,
                                     runtime::StopReceiver& stop) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        // Select index 0 is the stop receiver and index 1 the stream becoming readable.
        const auto ready = co_await runtime::select(stop, stream.when_readable());
        if (ready == 0) {
            // A wake by the stop receiver that is not a raised stop simply resumes the wait.
            stop.mark_seen();
            if (stop.is_raised()) {
                co_return StreamRead::Stopped;
            }
            continue;
        }
        const auto read = stream.try_read(out.subspan(filled));
        // An empty result means nothing was ready yet. An error or a zero count ends the read as
        // Dropped, even partway through `out`.
        if (!read) {
            continue;
        }
        if (!*read || **read == 0) {
            co_return StreamRead::Dropped;
        }
        filled += **read;
    }
    co_return StreamRead::Complete;
}

// The one message of a server-opened stream: a 4-byte big-endian length, then the message.
// Dropped when the stream ends or fails first, or the length is over the limit.
struct StreamMessage {
    // Dropped is the default, so the value-initialised StreamMessage returned for an oversized
    // length reads as dropped.
    StreamRead outcome = StreamRead::Dropped;
    std::vector<std::uint8_t> bytes;
};

runtime::Task<StreamMessage> read_stream_message(quic::RecvStream& stream,
                                                 runtime::StopReceiver& stop) {
    std::array<std::uint8_t, 4> header{};
    const auto header_read = co_await read_exact(stream, header, stop);
    if (header_read != StreamRead::Complete) {
        co_return StreamMessage{header_read, {}};
    }
    // This decodes the big-endian length. For example, header bytes 00 00 01 00 give 256.
    const std::uint32_t length = (std::uint32_t{header[0]} << 24) |
                                 (std::uint32_t{header[1]} << 16) |
                                 (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
    // The limit is checked before the buffer is allocated, so an oversized length never allocates.
    if (length > kMaxStreamPayload) {
        log::warn(log::kQuicClient, "QUIC reliable stream payload too large: {} bytes", length);
        co_return StreamMessage{};
    }
    // A length of 0 gives an empty message that read_exact completes at once.
    StreamMessage message{StreamRead::Complete, std::vector<std::uint8_t>(length)};
    message.outcome = co_await read_exact(stream, message.bytes, stop);
    co_return message;
}

// The attempt's end on the stop signal: the connection is closed with code 0 and "shutdown".
void shut_down(quic::Connection& connection, const std::string& symbol) {
    log::info(log::kQuicClient, "L2 QUIC: shutdown signal for {}", symbol);
    // The connection is closed before the attempt returns success, so the outer task sees a clean
    // end and then finds the stop raised.
    connection.close(0, "shutdown");
}

// Step 6 of an attempt: serves the four events in their fixed order until one ends it.
runtime::Task<std::expected<void, Error>> receive(quic_link::QuicLink& link,
                                                  const std::string& symbol,
                                                  runtime::StopReceiver& stop,
                                                  const FeedSenders& senders,
                                                  runtime::Receiver<std::int32_t>& commands) {
    auto& connection = link.connection;
    // last_seq is 0 at the start of every attempt, so sequence tracking restarts after each
    // reconnect.
    std::uint64_t last_seq = 0;
    // This is cleared once the command channel has ended, and it gates the channel's place in the
    // select.
    bool commands_open = true;
    for (;;) {
        // Fixed priority: the stop signal, the commands, a datagram, a new stream.
        const auto ready =
            co_await runtime::select(stop, runtime::when(commands_open, commands),
                                     connection.when_datagram(), connection.when_uni_stream());
        if (ready == 0) {
            stop.mark_seen();
            if (stop.is_raised()) {
                shut_down(connection, symbol);
                co_return std::expected<void, Error>{};
            }
        } else if (ready == 1) {
            // A failed set_depth write is only logged, and the attempt goes on.
            if (auto depth = commands.try_receive()) {
                auto written =
                    co_await link.control_send.write_all(quic_link::set_depth_line(symbol, *depth));
                if (written) {
                    log::debug(log::kQuicClient, "L2 QUIC: sent set_depth {} for {}", *depth,
                               symbol);
                } else {
                    log::warn(log::kQuicClient, "L2 QUIC: failed to send set_depth: {}",
                              written.error().text);
                }
            } else if (commands.is_ended()) {
                log::debug(log::kQuicClient, "L2 QUIC: command channel closed for {}", symbol);
                commands_open = false;
            }
        } else if (ready == 2) {
            auto datagram = connection.try_read_datagram();
            // An empty result means no datagram was ready yet. A read error ends the attempt with
            // an error, which leads to a reconnect.
            if (!datagram) {
                continue;
            }
            if (!*datagram) {
                const auto& text = datagram->error().text;
                log::error(log::kQuicClient, "QUIC datagram read error: {}", text);
                co_return std::unexpected(Error(fmt::format("QUIC datagram read error: {}", text)));
            }
            const bool consumer_gone =
                co_await handle_message(**datagram, Carrier::Datagram, last_seq, senders);
            // A gone consumer ends the attempt as a success, and the outer task still reconnects
            // after the delay unless stopped.
            if (consumer_gone) {
                co_return std::expected<void, Error>{};
            }
        } else {
            auto accepted = connection.try_accept_uni();
            if (!accepted) {
                continue;
            }
            if (!*accepted) {
                const auto& text = accepted->error().text;
                log::error(log::kQuicClient, "QUIC uni stream accept error: {}", text);
                co_return std::unexpected(
                    Error(fmt::format("QUIC uni stream accept error: {}", text)));
            }
            // The stream is read to its message without serving anything else meanwhile.
            auto stream = std::move(**accepted);
            // While one stream's message is read, datagrams, commands and further streams wait;
            // only the stop signal is served.
            auto message = co_await read_stream_message(stream, stop);
            if (message.outcome == StreamRead::Stopped) {
                shut_down(connection, symbol);
                co_return std::expected<void, Error>{};
            }
            // A dropped stream is skipped, and the connection stays up.
            if (message.outcome == StreamRead::Dropped) {
                continue;
            }
            const bool consumer_gone =
                co_await handle_message(message.bytes, Carrier::Stream, last_seq, senders);
            if (consumer_gone) {
                co_return std::expected<void, Error>{};
            }
        }
    }
}

}  // namespace

// Runs one attempt and returns when it ends. An error from opening the link is returned as the
// attempt's error. An empty link result ends the attempt without error and without subscribing.
runtime::Task<std::expected<void, Error>> run_quic_session(
    const std::string& symbol, const std::string& quic_url,
    const std::optional<std::string>& api_key, runtime::StopReceiver& stop,
    const FeedSenders& senders, runtime::Receiver<std::int32_t>& commands, bool luld_enabled) {
    auto opened = co_await quic_link::open_relay_link(quic_url, api_key, stop);
    if (!opened) {
        co_return std::unexpected(opened.error());
    }
    if (!*opened) {
        co_return std::expected<void, Error>{};
    }
    auto& link = **opened;

    // The subscribe line goes out before the LULD line. A failed write of either ends the attempt
    // with that error.
    const auto subscribed = co_await link.control_send.write_all(quic_link::subscribe_line(symbol));
    if (!subscribed) {
        co_return std::unexpected(subscribed.error());
    }
    if (luld_enabled) {
        const auto luld =
            co_await link.control_send.write_all(quic_link::luld_subscribe_line(symbol));
        if (!luld) {
            co_return std::unexpected(luld.error());
        }
    }
    log::info(log::kQuicClient, "{} QUIC: authenticated and subscribed to {}{}", "L2", symbol,
              luld_enabled ? " (with LULD)" : "");

    auto ended = co_await receive(link, symbol, stop, senders, commands);
    co_return ended;
}

// The parameters are taken by value, so they stay in this frame while each attempt borrows them by
// reference.
runtime::Task<void> run_quic_relay_task(std::string symbol, std::string quic_url,
                                        std::optional<std::string> api_key,
                                        runtime::StopReceiver stop, FeedSenders senders,
                                        runtime::Receiver<std::int32_t> commands,
                                        bool luld_enabled) {
    for (;;) {
        // The stop signal is checked before every connect, including the first.
        if (stop.is_raised()) {
            log::info(log::kQuicClient, "L2 QUIC task: shutdown before connect for {}", symbol);
            co_return;
        }
        const auto ended = co_await run_quic_session(symbol, quic_url, api_key, stop, senders,
                                                     commands, luld_enabled);
        if (ended) {
            log::info(log::kQuicClient, "L2 QUIC: clean disconnect for {}", symbol);
        } else {
            log::warn(log::kQuicClient, "L2 QUIC connection error for {}: {}", symbol,
                      ended.error().text);
        }
        // After a stop, the task ends without the reconnect wait.
        if (stop.is_raised()) {
            co_return;
        }
        log::info(log::kQuicClient, "L2 QUIC disconnected for {}, reconnecting in 3s...", symbol);
        const auto woke = co_await runtime::select(stop, runtime::Deadline::after(kReconnectDelay));
        // Any wake by the stop receiver ends the task here, with no is_raised check like the one
        // inside an attempt. A timeout starts the next attempt.
        if (woke == 0) {
            co_return;
        }
    }
}

}  // namespace orderlens::quic_client
