// The QUIC relay client against the relay simulator on loopback: subscription, records from
// datagrams and streams, the stream length limit, the stop signal at every stage, and the
// reconnects.
#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "feed/src/quic_client.hpp"
#include "feed/src/quic_link.hpp"
#include "feed/tests/quic_relay_channels.hpp"
#include "feed/tests/quic_test_support.hpp"
#include "platform/log/log_capture.hpp"
#include "platform/runtime/select.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/timer.hpp"
#include "tools/relay-sim/relay_encoding.hpp"

namespace orderlens::quic_client {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::udp;
using namespace std::chrono_literals;
using relay_sim::QuicCarrier;
namespace action = relay_sim::quic_action;

// Every test subscribes to this symbol, and the expected control lines and log lines below spell
// "VRL" out literally, so a change here must be repeated in those strings.
constexpr const char* kSymbol = "VRL";

// The relay-side depth message; the tests expect depth_payload(n) to reach the depth channel as
// depth_row(n), with the position as the only varying field so consecutive messages can be told
// apart.
DepthPayload depth_payload(std::int32_t position) {
    return DepthPayload{kSymbol, position, 0, "bid", 10.5, 200, "ARCA"};
}

// The row the client is expected to produce from depth_payload with the same position: venue
// first, then price, size, position, the Bid side and an Insert operation.
DepthRow depth_row(std::int32_t position) {
    return DepthRow{"ARCA", 10.5, 200, position, BookSide::Bid, DepthOperation::Insert};
}

// The tests expect this trade to arrive as TradeTick{"09:30:00", "NSDQ", 10.25, 100}, with time,
// venue, price and size in that order.
TradePayload trade_payload() {
    return TradePayload{kSymbol, "09:30:00", 10.25, 100, "NSDQ"};
}

// A stream's bytes: the 4-byte big-endian length, then the message and any padding after it.
std::vector<std::uint8_t> stream_bytes(std::uint32_t length, std::vector<std::uint8_t> message) {
    // Pads with zeros or truncates to `length`, so the header and the body always agree; a body
    // shorter than its header must be made by truncating the result, and length 0 yields a bare
    // 4-byte header whatever message is passed.
    message.resize(length, 0);
    std::vector<std::uint8_t> out(4 + message.size());
    for (std::size_t i = 0; i < 4; ++i) {
        // Byte i takes bits 31-24, 23-16, 15-8 and 7-0 in turn; 1'000'001 is 0x000F4241 and is
        // written as 00 0F 42 41.
        out[i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    }
    std::copy(message.begin(), message.end(), out.begin() + 4);
    return out;
}

// select reports the index of the source that became ready: 0 is the receiver, anything else the
// deadline. try_receive can still give nothing when the receiver woke because its channel ended.
template <typename T>
std::optional<T> receive_within(runtime::Receiver<T>& receiver,
                                std::chrono::milliseconds timeout = 10s) {
    return runtime::block_on([](runtime::Receiver<T>& receiver, std::chrono::milliseconds timeout)
                                 -> runtime::Task<std::optional<T>> {
        const auto ready = co_await runtime::select(receiver, runtime::Deadline::after(timeout));
        if (ready != 0) {
            co_return std::nullopt;
        }
        co_return receiver.try_receive();
    }(receiver, timeout));
}

// True only when the task finished before the deadline; index 0 of the select is the task.
bool join_within(runtime::JoinHandle& task, std::chrono::milliseconds timeout = 10s) {
    return runtime::block_on(
        [](runtime::JoinHandle& task, std::chrono::milliseconds timeout) -> runtime::Task<bool> {
            const auto ready = co_await runtime::select(task, runtime::Deadline::after(timeout));
            co_return ready == 0;
        }(task, timeout));
}

// Creates the relay channels once per test and keeps each end in an optional, so start_task can
// move them into the task and a test can drop or replace one end.
class QuicClientTest : public testing::QuicRelayTest {
  protected:
    QuicClientTest() {
        auto channels = testing::make_relay_channels();
        senders_.emplace(std::move(channels.senders));
        receivers_.emplace(std::move(channels.receivers));
        commands_.emplace(std::move(channels.commands));
        commands_rx_.emplace(std::move(channels.command_receiver));
    }

    // The stop is raised first so a still-running task ends; the join is checked only when
    // start_task actually spawned one.
    ~QuicClientTest() override {
        stop_.raise();
        if (started_) {
            EXPECT_TRUE(join_within(task_));
        }
    }

    // Starts the relay task; the command channel's sender is released unless kept.
    void start_task(const std::string& url, std::optional<std::string> key = std::nullopt,
                    bool luld = false, bool keep_commands = false) {
        // With the only sender gone, the task sees a closed command channel from the start.
        if (!keep_commands) {
            commands_.reset();
        }
        // The senders and the command receiver are moved out of their optionals, so start_task can
        // be called only once per fixture.
        task_ = runtime::spawn_joinable(run_quic_relay_task(kSymbol, url, std::move(key),
                                                            stop_.subscribe(), std::move(*senders_),
                                                            std::move(*commands_rx_), luld));
        started_ = true;
    }

    // ASSERT_TRUE in a helper returns only from this helper; the test continues afterwards.
    void stop_and_join() {
        stop_.raise();
        ASSERT_TRUE(join_within(task_));
    }

    // The first line an attempt writes once the link is up; it carries the relay's loopback port.
    static std::string connected_line(const relay_sim::QuicEndpoint& relay) {
        return "L2 QUIC: connected to 127.0.0.1:" + std::to_string(relay.port());
    }

    std::vector<std::string> messages() const { return log_.messages(); }

    // log_ is declared first, so it is destroyed last, after the destructor body has already
    // joined the task.
    log::LogCapture log_;
    runtime::StopSender stop_;
    std::optional<FeedSenders> senders_;
    std::optional<FeedReceivers> receivers_;
    std::optional<runtime::Sender<std::int32_t>> commands_;
    std::optional<runtime::Receiver<std::int32_t>> commands_rx_;
    runtime::JoinHandle task_;
    bool started_ = false;
};

// The parameter says whether the task is also asked for the LULD subscription.
class QuicClientSubscription : public QuicClientTest, public ::testing::WithParamInterface<bool> {};

TEST_P(QuicClientSubscription, WritesTheLinesByteForByte) {
    const bool luld = GetParam();
    relay_sim::QuicEndpointConfig config;
    config.api_key = "key-1";
    auto relay = start_relay(std::move(config));
    start_task(relay->url(), std::string("key-1"), luld);
    const std::string subscribed =
        std::string("L2 QUIC: authenticated and subscribed to VRL") + (luld ? " (with LULD)" : "");
    ASSERT_TRUE(log_.wait_for(subscribed));
    // Auth and subscribe make two lines; LULD adds a third.
    ASSERT_TRUE(relay->wait_for_lines(luld ? 3 : 2));
    std::string expected =
        "{\"action\":\"auth\",\"api_key\":\"key-1\"}\n"
        "{\"action\":\"subscribe\",\"symbol\":\"VRL\"}\n";
    if (luld) {
        expected += "{\"action\":\"subscribe_luld\",\"symbol\":\"VRL\"}\n";
    }
    // The exact bytes the relay received for link 1: auth, subscribe and, with LULD,
    // subscribe_luld, each ending with a line feed.
    EXPECT_EQ(relay->control_bytes(1), expected);
    stop_and_join();
    // A stopped attempt writes the shutdown line and then the clean-disconnect line, in that
    // order.
    EXPECT_EQ(messages(), (std::vector<std::string>{connected_line(*relay), subscribed,
                                                    "L2 QUIC: shutdown signal for VRL",
                                                    "L2 QUIC: clean disconnect for VRL"}));
    // The client closes with code 0 and reason "shutdown", as the relay reports it.
    ASSERT_TRUE(relay->wait_for_links_closed(1));
    EXPECT_EQ(relay->close_reasons(),
              (std::vector<std::string>{"closed by peer: shutdown (code 0)"}));
}

// Names the two instances after the parameter so failures read "with_luld" or "without_luld".
INSTANTIATE_TEST_SUITE_P(Luld, QuicClientSubscription, ::testing::Bool(), [](const auto& info) {
    return info.param ? "with_luld" : "without_luld";
});

// Sequence 10 arrives by datagram and 12 by stream; the single gap warning, 12 - 10 - 1 = 1
// missed, shows that both carriers update one counter.
TEST_F(QuicClientTest, DatagramsAndStreamsShareOneGapTracker) {
    auto relay = start_relay();
    start_task(relay->url());
    ASSERT_TRUE(log_.wait_for("L2 QUIC: authenticated and subscribed to VRL"));
    relay->perform(action::Message{depth_payload(3), 10, QuicCarrier::Datagram});
    EXPECT_EQ(receive_within(receivers_->depth), depth_row(3));
    relay->perform(action::Message{trade_payload(), 12, QuicCarrier::Stream});
    EXPECT_EQ(receive_within(receivers_->trades), (TradeTick{"09:30:00", "NSDQ", 10.25, 100}));
    EXPECT_EQ(log_.lines().back(),
              (log::CapturedLine{log::Level::Warn, std::string(log::kQuicClient),
                                 "L2 QUIC seq gap: 1 messages missed (last=10, got=12)"}));
}

// Sequences 5 and 6 arrive with an undecodable datagram between them; the absence of any gap line
// shows that the bad datagram neither counted as a message nor disturbed the tracker.
TEST_F(QuicClientTest, UndecodableDatagramIsDroppedAndLeavesTheSequenceAlone) {
    auto relay = start_relay();
    start_task(relay->url());
    ASSERT_TRUE(log_.wait_for("L2 QUIC: authenticated and subscribed to VRL"));
    relay->perform(action::Message{depth_payload(1), 5, QuicCarrier::Datagram});
    relay->perform(action::Datagram{{0xc1, 0x00, 0xff}});
    relay->perform(action::Message{depth_payload(2), 6, QuicCarrier::Datagram});
    EXPECT_EQ(receive_within(receivers_->depth), depth_row(1));
    EXPECT_EQ(receive_within(receivers_->depth), depth_row(2));
    for (const auto& message : messages()) {
        EXPECT_FALSE(message.starts_with("L2 QUIC seq gap")) << message;
    }
}

// A stream's length decides whether its message is read; a depth message sent after it shows
// that the attempt went on. The depth goes on a stream of its own, since a datagram lost beside
// a megabyte of stream data on a busy loopback is never sent again; streams are independent, so
// the outcome of the long one is awaited, not assumed to come first.
struct LengthCase {
    // Names the test instance.
    const char* label;
    // The length written in the stream header; the body is padded or cut to match.
    std::uint32_t length;
    // Whether the trade inside the stream is expected on the trades channel.
    bool delivered;
    // The expected warning, or "" when none may be written.
    const char* warning;
};

class QuicClientStreamLength : public QuicClientTest,
                               public ::testing::WithParamInterface<LengthCase> {};

TEST_P(QuicClientStreamLength, LimitsTheMessage) {
    const auto& c = GetParam();
    auto relay = start_relay();
    start_task(relay->url());
    ASSERT_TRUE(log_.wait_for("L2 QUIC: authenticated and subscribed to VRL"));
    // The encoded trade at sequence 1; at the limit it is followed by zero padding up to one
    // million bytes, so delivery shows that trailing bytes after the message are tolerated.
    const auto message = relay_sim::encode_message(1, trade_payload());
    relay->perform(action::Stream{
        stream_bytes(c.length, c.length == 0 ? std::vector<std::uint8_t>{} : message)});
    relay->perform(action::Message{depth_payload(7), 2, QuicCarrier::Stream});
    EXPECT_EQ(receive_within(receivers_->depth), depth_row(7));
    // Waiting for the warning matters because the long stream may be handled after the depth
    // stream.
    if (*c.warning != '\0') {
        EXPECT_TRUE(log_.wait_for(c.warning));
    }
    // Without delivery there is nothing to wait for, so the trades channel is only checked for
    // what is already there.
    const auto trade =
        c.delivered ? receive_within(receivers_->trades) : receivers_->trades.try_receive();
    EXPECT_EQ(trade.has_value(), c.delivered);
    const auto lines = log_.lines();
    const bool warned = std::any_of(lines.begin(), lines.end(), [&](const auto& line) {
        return line.level == log::Level::Warn && line.message == c.warning;
    });
    EXPECT_EQ(warned, *c.warning != '\0');
    // Neither a refused nor an empty stream ends the attempt.
    EXPECT_FALSE(log_.contains("L2 QUIC: clean disconnect for VRL"));
}

// 1'000'000 is the largest length accepted and 1'000'001 the smallest refused; a zero length is
// dropped without a warning.
INSTANTIATE_TEST_SUITE_P(
    Lengths, QuicClientStreamLength,
    ::testing::Values(LengthCase{"at_the_limit", 1'000'000, true, ""},
                      LengthCase{"one_over", 1'000'001, false,
                                 "QUIC reliable stream payload too large: 1000001 bytes"},
                      LengthCase{"empty", 0, false, ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(QuicClientTest, StreamEndingBeforeItsLengthIsDroppedSilently) {
    auto relay = start_relay();
    start_task(relay->url());
    ASSERT_TRUE(log_.wait_for("L2 QUIC: authenticated and subscribed to VRL"));
    // Two bytes, shorter than the 4-byte header.
    relay->perform(action::Stream{{0x00, 0x00}});
    auto short_body = stream_bytes(100, {});
    // The header promises 100 bytes, but only 46 follow it.
    short_body.resize(50);
    relay->perform(action::Stream{short_body});
    relay->perform(action::Message{depth_payload(8), 3, QuicCarrier::Datagram});
    EXPECT_EQ(receive_within(receivers_->depth), depth_row(8));
    // The two lines are the connected and subscribed lines; neither short stream writes anything.
    EXPECT_EQ(messages().size(), 2u);  // connected and subscribed, nothing more
}

// A server that stalls a stream in the middle of its message cannot keep the stop signal from
// ending the attempt. The pause lets the client get into that stream; the outcome is the same
// if it does not.
TEST_F(QuicClientTest, StopEndsTheAttemptAlsoWhileAStreamStalls) {
    auto relay = start_relay();
    start_task(relay->url());
    ASSERT_TRUE(log_.wait_for("L2 QUIC: authenticated and subscribed to VRL"));
    auto partial = stream_bytes(100, {});
    partial.resize(10);
    // 10 of the stream's 104 bytes are sent and the stream is then left stalled.
    relay->perform(action::Stream{partial, false});
    // The pause gives the client time to start reading the stalled stream before the stop is
    // raised.
    runtime::block_on(runtime::sleep(200ms));
    stop_.raise();
    ASSERT_TRUE(join_within(task_));
    EXPECT_EQ(messages(),
              (std::vector<std::string>{
                  connected_line(*relay), "L2 QUIC: authenticated and subscribed to VRL",
                  "L2 QUIC: shutdown signal for VRL", "L2 QUIC: clean disconnect for VRL"}));
    ASSERT_TRUE(relay->wait_for_links_closed(1));
    // The same close as in a stop without a stalled stream: code 0, reason shutdown.
    EXPECT_EQ(relay->close_reasons(),
              (std::vector<std::string>{"closed by peer: shutdown (code 0)"}));
}

TEST_F(QuicClientTest, StopBeforeTheTaskRunsEndsIt) {
    auto relay = start_relay();
    // The stop is raised before the task is spawned, so the task sees it before it connects.
    stop_.raise();
    start_task(relay->url());
    ASSERT_TRUE(join_within(task_));
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"L2 QUIC task: shutdown before connect for VRL"}));
    // No link reached the relay.
    EXPECT_EQ(relay->links_opened(), 0u);
}

TEST_F(QuicClientTest, StopDuringTheHandshakeIsACleanDisconnect) {
    // A UDP socket that takes the client's first packet and never answers.
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port for the silent socket.
    udp::socket silent(io, udp::endpoint(make_address("127.0.0.1"), 0));
    start_task("quic://127.0.0.1:" + std::to_string(silent.local_endpoint().port()));
    std::array<std::uint8_t, 2048> packet;
    udp::endpoint from;
    // This call blocks until the client's first packet arrives, so the handshake is under way when
    // the stop is raised.
    silent.receive_from(boost::asio::buffer(packet), from);
    stop_.raise();
    ASSERT_TRUE(join_within(task_));
    // No connected line is written, since the handshake never completed.
    EXPECT_EQ(messages(), (std::vector<std::string>{"L2 QUIC: clean disconnect for VRL"}));
}

TEST_F(QuicClientTest, LostLinkIsReportedAndStopDuringTheWaitEndsTheTask) {
    auto relay = start_relay();
    start_task(relay->url());
    ASSERT_TRUE(log_.wait_for("L2 QUIC: authenticated and subscribed to VRL"));
    // The relay closes the link with code 0 and an empty reason.
    relay->perform(action::Close{0, ""});
    ASSERT_TRUE(log_.wait_for("L2 QUIC disconnected for VRL, reconnecting in 3s..."));
    stop_.raise();
    ASSERT_TRUE(join_within(task_));
    const std::string target(log::kQuicClient);
    // The read error is logged once as an error, then wrapped in the connection-error warning,
    // then followed by the reconnect notice.
    EXPECT_EQ(
        log_.lines(),
        (std::vector<log::CapturedLine>{
            {log::Level::Info, target, connected_line(*relay)},
            {log::Level::Info, target, "L2 QUIC: authenticated and subscribed to VRL"},
            {log::Level::Error, target, "QUIC datagram read error: closed by peer (code 0)"},
            {log::Level::Warn, target,
             "L2 QUIC connection error for VRL: QUIC datagram read error: closed by peer "
             "(code 0)"},
            {log::Level::Info, target, "L2 QUIC disconnected for VRL, reconnecting in 3s..."}}));
    // The stop came during the 3 s wait, so no second attempt opened a link.
    EXPECT_EQ(relay->links_opened(), 1u);
}

TEST_F(QuicClientTest, WrongKeyEndsTheAttemptWithTheReply) {
    relay_sim::QuicEndpointConfig config;
    config.api_key = "right";
    auto relay = start_relay(std::move(config));
    start_task(relay->url(), std::string("wrong"));
    // The relay's whole reply is carried into the connection error.
    ASSERT_TRUE(
        log_.wait_for("L2 QUIC connection error for VRL: QUIC auth failed: "
                      "{\"status\":\"error\",\"message\":\"invalid api key\"}"));
    // A failed auth leads to the same 3 s reconnect as any other connection error.
    ASSERT_TRUE(log_.wait_for("L2 QUIC disconnected for VRL, reconnecting in 3s..."));
}

TEST_F(QuicClientTest, DepthCommandsBecomeSetDepthLinesAndTheirChannelMayClose) {
    auto relay = start_relay();
    // keep_commands keeps the sender, so the test can send depth commands.
    start_task(relay->url(), std::nullopt, false, true);
    ASSERT_TRUE(log_.wait_for("L2 QUIC: authenticated and subscribed to VRL"));
    // The send must succeed while the task is still holding the receiver.
    ASSERT_TRUE(runtime::block_on(commands_->send(25)));
    ASSERT_TRUE(relay->wait_for_line("{\"action\":\"set_depth\",\"symbol\":\"VRL\",\"depth\":25}"));
    // Closing the command channel mid-attempt must not end it: the depth message that follows is
    // still delivered.
    commands_.reset();
    relay->perform(action::Message{depth_payload(4), 1, QuicCarrier::Datagram});
    EXPECT_EQ(receive_within(receivers_->depth), depth_row(4));
}

// The 3 s wait is part of the behaviour, so it is measured here, once.
TEST_F(QuicClientTest, GoneDepthConsumerEndsTheAttemptAndTheNextComesThreeSecondsLater) {
    relay_sim::QuicEndpointConfig config;
    // The relay pushes one depth message, with no sequence number, right after the subscription.
    config.on_subscribe = {action::Message{depth_payload(1), std::nullopt, QuicCarrier::Datagram}};
    auto relay = start_relay(std::move(config));
    // Assigning a fresh receiver destroys the original one, so the task's first depth send fails.
    receivers_->depth = runtime::make_channel<DepthRow>(1).second;  // the consumer is gone
    start_task(relay->url());
    // Two connected lines mean the second attempt has begun.
    ASSERT_TRUE(log_.wait_for_count(connected_line(*relay), 2));
    // The times are taken as the lines are written, so a busy machine cannot shorten the wait.
    const auto waited =
        log_.written_at(connected_line(*relay), 1).value() -
        log_.written_at("L2 QUIC disconnected for VRL, reconnecting in 3s...").value();
    // The gap must cover the whole 3 s wait, and under 10 s is taken as proof that nothing else
    // delayed the reconnect.
    EXPECT_GE(waited, 3s);
    EXPECT_LT(waited, 10s);
    ASSERT_TRUE(log_.wait_for_count("L2 QUIC: clean disconnect for VRL", 2));
    const auto lines = messages();
    // The first attempt ends as a clean disconnect, not an error, and is followed by the reconnect
    // notice.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{connected_line(*relay),
                                        "L2 QUIC: authenticated and subscribed to VRL",
                                        "L2 QUIC: clean disconnect for VRL",
                                        "L2 QUIC disconnected for VRL, reconnecting in 3s..."}));
}

// The transport's idle timeout of 30 s ends a handshake that gets no answer.
TEST_F(QuicClientTest, SilentRelayTimesOutAfterThirtySeconds) {
    relay_sim::QuicEndpointConfig config;
    // The relay receives packets but never answers, so the handshake cannot complete.
    config.silent = true;
    auto relay = start_relay(std::move(config));
    const auto started = std::chrono::steady_clock::now();
    start_task(relay->url());
    // The wait is allowed 60 s, enough for the 30 s idle timeout plus scheduling delays.
    ASSERT_TRUE(log_.wait_for("L2 QUIC connection error for VRL: timed out", 60s));
    // The bound is one second below the 30 s timeout.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 29s);
    ASSERT_TRUE(log_.wait_for("L2 QUIC disconnected for VRL, reconnecting in 3s..."));
}

}  // namespace
}  // namespace orderlens::quic_client
