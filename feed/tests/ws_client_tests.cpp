// The WebSocket relay client against the relay simulator on loopback: frames, records, keep-alives,
// reconnects, the ways the task ends, and TLS verification. The URL and frame helpers are
// checked on their own first.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "feed/src/feed_channels.hpp"
#include "feed/src/ws_client.hpp"
#include "feed/src/ws_client_frames.hpp"
#include "feed/src/ws_client_url.hpp"
#include "platform/log/log_capture.hpp"
#include "platform/runtime/select.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/timer.hpp"
#include "tests/support/test_certificates.hpp"
#include "tools/relay-sim/ws_endpoint.hpp"

namespace orderlens::ws_client {
namespace {

using namespace std::chrono_literals;
using relay_sim::Opcode;
using relay_sim::ReceivedFrame;
using relay_sim::WsEndpoint;
using relay_sim::WsEndpointConfig;
namespace action = relay_sim::ws_action;

// The default limit for `eventually`, `receive_within` and the connection's `finished`; a wait
// that reaches it counts as a failure instead of hanging the test.
constexpr auto kWait = 10s;

// ---- URL and frames, without sockets ----

TEST(WsRelayUrl, AddressesOfAcceptedUrls) {
    // One expected parse result per URL. The port is always text, even where the URL gives none
    // and a scheme default stands in.
    struct Case {
        const char* url;
        bool tls;
        const char* host;
        const char* port;
        const char* host_header;
        const char* target;
        bool host_is_address;
    };
    // Six cases. An upper-case scheme still selects TLS. The fragment is dropped from the target,
    // and an empty path becomes "/". The host header carries the port only when the URL names one.
    // IPv6 brackets leave the host but stay in the header. An empty port after the colon falls
    // back to 80. Only IP literals set host_is_address.
    const Case cases[] = {
        {"ws://relay.example.com/api/ws/l2?api_key=k", false, "relay.example.com", "80",
         "relay.example.com", "/api/ws/l2?api_key=k", false},
        {"wss://relay.example.com", true, "relay.example.com", "443", "relay.example.com", "/",
         false},
        {"WSS://Relay.example.com:8443/x#frag", true, "Relay.example.com", "8443",
         "Relay.example.com:8443", "/x", false},
        {"ws://127.0.0.1:9001/a%20b?x=1&y", false, "127.0.0.1", "9001", "127.0.0.1:9001",
         "/a%20b?x=1&y", true},
        {"ws://[::1]:9002/l2", false, "::1", "9002", "[::1]:9002", "/l2", true},
        {"ws://host:/p", false, "host", "80", "host", "/p", false},
    };
    // The result is asserted before its fields are read, so a refused URL stops the test instead
    // of reading an error as an address. Each expectation streams the URL so that a failure names
    // its case.
    for (const auto& c : cases) {
        const auto address = parse_relay_url(c.url);
        ASSERT_TRUE(address.has_value()) << c.url << ": " << address.error().text;
        EXPECT_EQ(address->tls, c.tls) << c.url;
        EXPECT_EQ(address->host, c.host) << c.url;
        EXPECT_EQ(address->port, c.port) << c.url;
        EXPECT_EQ(address->host_header, c.host_header) << c.url;
        EXPECT_EQ(address->target, c.target) << c.url;
        EXPECT_EQ(address->host_is_address, c.host_is_address) << c.url;
    }
}

TEST(WsRelayUrl, RefusedUrlsNeverRepeatTheKey) {
    // The cases are, in turn: a wrong scheme, no scheme, an empty host, a port above 65535, port
    // 0, the empty string and text that is no URL. Each carries the key so the error text can be
    // searched for it.
    for (const char* url : {"http://relay/?api_key=SECRET", "relay/?api_key=SECRET",
                            "ws:///path?api_key=SECRET", "ws://relay:70000/?api_key=SECRET",
                            "ws://relay:0/?api_key=SECRET", "", "not a url?api_key=SECRET"}) {
        const auto address = parse_relay_url(url);
        ASSERT_FALSE(address.has_value()) << url;
        EXPECT_EQ(address.error().text.find("SECRET"), std::string::npos) << url;
        // A refusal must still explain itself: hiding the key may not leave an empty message.
        EXPECT_FALSE(address.error().text.empty()) << url;
    }
}

TEST(WsRelayUrl, LoggedFormDropsEveryApiKeyParameter) {
    // Every api_key parameter goes, at the start, middle or end of the query, including a
    // percent-encoded name (api%5Fkey). A separator left with nothing after it goes too. A key
    // spelled inside another parameter's value stays. Text that is no URL is split the same way. A
    // '?' after '#' belongs to the fragment and survives.
    const std::pair<const char*, const char*> cases[] = {
        {"wss://r.example/api/ws/l2?api_key=SECRET", "wss://r.example/api/ws/l2"},
        {"wss://r.example/l2?region=us&api_key=SECRET", "wss://r.example/l2?region=us"},
        {"wss://r.example/l2?api_key=SECRET&region=us", "wss://r.example/l2?region=us"},
        {"wss://r.example/l2?api%5Fkey=SECRET&api_key=S2#f", "wss://r.example/l2#f"},
        {"wss://r.example/l2?x=api_key%3DSECRET", "wss://r.example/l2?x=api_key%3DSECRET"},
        {"wss://r.example/l2", "wss://r.example/l2"},
        {"not a url?api_key=SECRET", "not a url"},
        {"not a url?a=1&api_key=SECRET&b=2", "not a url?a=1&b=2"},
        {"ws://h/p?a=1&api_key=SECRET#f?x", "ws://h/p?a=1#f?x"},
        {"not a url?api_key=SECRET#f", "not a url#f"},
        {"not a url?a=1&api_key=SECRET#f?x", "not a url?a=1#f?x"},
    };
    for (const auto& [url, expected] : cases) {
        EXPECT_EQ(without_api_key(url), expected) << url;
    }
}

TEST(WsRelayFrames, CompactJsonWithKeysInAscendingOrder) {
    // Keys come in ascending order with no spaces. Depth is written as a JSON number, and -1 is
    // kept as given.
    EXPECT_EQ(subscribe_frame("VRL"), R"({"action":"subscribe","symbol":"VRL"})");
    EXPECT_EQ(luld_subscribe_frame("VRL"), R"({"action":"subscribe_luld","symbol":"VRL"})");
    EXPECT_EQ(pong_frame(), R"({"action":"pong"})");
    EXPECT_EQ(set_depth_frame(25, "VRL"), R"({"action":"set_depth","depth":25,"symbol":"VRL"})");
    EXPECT_EQ(set_depth_frame(-1, "VRL"), R"({"action":"set_depth","depth":-1,"symbol":"VRL"})");
    // Text values are escaped as JSON strings; bytes that are not UTF-8 become U+FFFD.
    EXPECT_EQ(subscribe_frame("A\"B\\C\n\x01"),
              R"({"action":"subscribe","symbol":"A\"B\\C\n\u0001"})");
    // A valid two-byte sequence passes through unchanged. The lone invalid byte is replaced by the
    // three-byte UTF-8 encoding of U+FFFD.
    EXPECT_EQ(subscribe_frame("\xc3\xa9\xff"),
              "{\"action\":\"subscribe\",\"symbol\":\"\xc3\xa9"
              "\xef\xbf\xbd\"}");
}

TEST(WsRelayFrames, RelayTextsBySortOfMessage) {
    // Only the exact string "Ping" in a "type" member counts as a keep-alive. Surrounding
    // whitespace and extra members do not matter. Other case, a non-string type, another key, an
    // array or a bare string are all valid JSON but Unknown. Broken or empty text is NotJson.
    const std::pair<const char*, RelayText> cases[] = {
        {R"({"type":"Ping"})", RelayText::Ping},
        {R"( {"ts":1, "type":"Ping"} )", RelayText::Ping},
        {R"({"type":"Status","message":"ok"})", RelayText::Status},
        {R"({"type":"ping"})", RelayText::Unknown},
        {R"({"type":"PING"})", RelayText::Unknown},
        {R"({"type":1})", RelayText::Unknown},
        {R"({"kind":"Ping"})", RelayText::Unknown},
        {R"(["Ping"])", RelayText::Unknown},
        {R"("Ping")", RelayText::Unknown},
        {"Ping", RelayText::NotJson},
        {R"({"type":"Ping")", RelayText::NotJson},
        {"", RelayText::NotJson},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(classify_relay_text(text), expected) << text;
    }
}

// ---- The task against the simulator ----

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = kWait) {
    // The predicate is checked before the deadline, so it runs at least once even with a zero
    // timeout. After the deadline passes it is not checked again, and the function returns false.
    // Polling every 5ms keeps the loop from spinning a core.
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The next item of a channel, or nothing when none comes in time.
template <typename T>
std::optional<T> receive_within(runtime::Receiver<T>& rx,
                                std::chrono::milliseconds timeout = kWait) {
    // The coroutine races the receiver against a deadline. `select` yields the index of whichever
    // is ready first, so 0 means the channel won and `try_receive` takes its item, while a win by
    // the deadline gives nothing.
    return runtime::block_on(
        [](runtime::Receiver<T>& rx,
           std::chrono::milliseconds timeout) -> runtime::Task<std::optional<T>> {
            runtime::Deadline deadline = runtime::Deadline::after(timeout);
            const std::size_t winner = co_await runtime::select(rx, deadline);
            co_return winner == 0 ? rx.try_receive() : std::nullopt;
        }(rx, timeout));
}

// A predicate for `wait_for_frame` and `count_if` over the simulator's received frames.
bool is_close(const ReceivedFrame& frame) {
    return frame.opcode == Opcode::Close;
}

// Only the payloads of text frames, in the order the simulator got them. Pings, pongs and close
// frames are left out, so comparisons see just what the client sent as JSON.
std::vector<std::string> texts(const WsEndpoint& endpoint) {
    std::vector<std::string> out;
    for (const auto& frame : endpoint.frames()) {
        if (frame.opcode == Opcode::Text) {
            out.push_back(frame.payload);
        }
    }
    return out;
}

// No log line, whatever its level, may carry the key.
void expect_no_key(const log::LogCapture& logs, std::string_view key) {
    // Every captured line is checked, at every level and from every target.
    for (const auto& line : logs.lines()) {
        EXPECT_EQ(line.message.find(key), std::string::npos) << line.message;
    }
}

// One run of the task as one connection of the backend starts it: its own channels with the
// backend's capacities, its own stop signal, and a command channel whose sender is gone.
class Connection {
  public:
    // With AtStart the signal is raised before the task is spawned, so the task sees the stop
    // before its first connect.
    enum class Stop { Later, AtStart };

    Connection(std::string url, bool luld, Stop stop = Stop::Later) {
        // The command channel has capacity 16. Only its receiver is handed to the task.
        auto [command_tx, command_rx] = runtime::make_channel<std::int32_t>(16);
        command_tx.release();
        // Senders move into the task and receivers stay here. A channel reads as ended once the
        // task, and with it the senders, is gone.
        auto [senders, receivers] = make_feed_channels(kRelayFeedCapacities);
        rx.emplace(std::move(receivers));
        if (stop == Stop::AtStart) {
            stop_->raise();
        }
        // The symbol is always "VRL", which the frames and log lines the tests expect are built
        // around.
        task_ = runtime::spawn_joinable(run_ws_relay_task(std::move(url), "VRL", stop_->subscribe(),
                                                          std::move(command_rx), std::move(senders),
                                                          luld));
    }

    // Any test that leaves the task running still checks, on destruction, that a stop ends it
    // within kWait.
    ~Connection() {
        raise_stop();
        EXPECT_TRUE(finished()) << "the task was left running";
    }

    // After `drop_stop` there is no sender left, so this does nothing and the task must already
    // have ended some other way.
    void raise_stop() {
        if (stop_) {
            stop_->raise();
        }
    }
    // The sender goes without raising the signal.
    void drop_stop() { stop_.reset(); }

    // Polls the join handle; it does not join.
    bool finished(std::chrono::milliseconds timeout = kWait) {
        return eventually([&] { return task_.is_finished(); }, timeout);
    }

    // Optional only because the receivers are made inside the constructor body. Tests take
    // references into it for the connection's lifetime.
    std::optional<FeedReceivers> rx;

  private:
    // Built in place at construction; `drop_stop` destroys it, which closes the signal without
    // raising it.
    std::optional<runtime::StopSender> stop_{std::in_place};
    runtime::JoinHandle task_;
};

// Moves the receiver into a local that is destroyed on return. This ends that consumer while the
// caller's member stays a moved-from object.
template <typename T>
void drop(runtime::Receiver<T>& receiver) {
    auto gone = std::move(receiver);
}

// Logs are captured for the whole test, so lines written during construction of a Connection are
// seen too.
class WsRelayTask : public ::testing::Test {
  protected:
    static constexpr const char* kKey = "k3y-S3CRET";
    static constexpr const char* kSubscribe = R"({"action":"subscribe","symbol":"VRL"})";

    // The default key is filled in only when the config has none, which lets a test serve a
    // different key than the client sends.
    void start_endpoint(WsEndpointConfig config = {}) {
        if (!config.api_key) {
            config.api_key = kKey;
        }
        auto started = WsEndpoint::start(std::move(config));
        ASSERT_TRUE(started.has_value()) << started.error().text;
        endpoint = std::move(*started);
    }

    // The key travels in the query of the request target; the simulator checks it against
    // config.api_key.
    std::string keyed_url() const {
        return endpoint->url(std::string("/api/ws/l2?api_key=") + kKey);
    }

    // With no sequence number given, numbering is left to the simulator.
    void send(L2Payload payload, std::optional<std::uint64_t> seq = std::nullopt) {
        endpoint->perform(action::Message{std::move(payload), seq});
    }

    log::LogCapture logs;
    std::unique_ptr<WsEndpoint> endpoint;
};

TEST_F(WsRelayTask, SubscribesWithTheExactFramesAndNoHeaderOfItsOwn) {
    // Each round uses a fresh endpoint and a fresh LogCapture. The endpoint is reset at the end of
    // the round, so the request list holds only that round's handshake.
    for (const bool luld : {false, true}) {
        SCOPED_TRACE(luld ? "with LULD" : "without LULD");
        log::LogCapture lines;
        start_endpoint();
        Connection connection(keyed_url(), luld);
        ASSERT_TRUE(lines.wait_for(luld ? "L2 WS connected, subscribed to VRL (with LULD)"
                                        : "L2 WS connected, subscribed to VRL"));
        std::vector<std::string> expected = {kSubscribe};
        if (luld) {
            expected.push_back(R"({"action":"subscribe_luld","symbol":"VRL"})");
        }
        // The subscribe frames can arrive after the connected line is logged, so the count is
        // awaited before comparing.
        ASSERT_TRUE(eventually([&] { return texts(*endpoint).size() >= expected.size(); }));
        EXPECT_EQ(texts(*endpoint), expected);

        const auto requests = endpoint->requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].target, std::string("/api/ws/l2?api_key=") + kKey);
        std::vector<std::string> names;
        for (const auto& header : requests[0].headers) {
            names.push_back(header.first);
        }
        std::sort(names.begin(), names.end());
        // Exactly the five handshake headers are sent. Authentication rides only in the target's
        // query, not in any header.
        EXPECT_EQ(names, (std::vector<std::string>{"Connection", "Host", "Sec-WebSocket-Key",
                                                   "Sec-WebSocket-Version", "Upgrade"}));
        connection.raise_stop();
        ASSERT_TRUE(connection.finished());
        expect_no_key(lines, kKey);
        endpoint.reset();
    }
}

TEST_F(WsRelayTask, RecordsReachTheirChannelsInOrder) {
    WsEndpointConfig config;
    // One message of each payload sort, queued for the simulator to send once the client has
    // subscribed.
    config.on_subscribe = {
        action::Message{SnapshotPayload{"VRL",
                                        {{0, "bid", 10.5, 100, "ARCA"}, {1, "bid", 10.4, 200, ""}},
                                        {{0, "ask", 10.6, 300, "BATS"}}},
                        std::nullopt},
        action::Message{DepthPayload{"VRL", 2, 2, "bid", 10.3, 0, "IEX"}, std::nullopt},
        action::Message{TradePayload{"VRL", "14:30:01", 10.55, 50, "NSDQ"}, std::nullopt},
        action::Message{RtVolumePayload{"VRL", 12345.0, 10.51}, std::nullopt},
        action::Message{ContractInfoPayload{"VRL", "Vorel Holdings", "Technology", "Software"},
                        std::nullopt},
        action::Message{DepthStatusPayload{"VRL", ""}, std::nullopt},
        action::Message{LuldPayload{"VRL", 11.0, 9.5, "A"}, std::nullopt},
    };
    start_endpoint(config);
    Connection connection(keyed_url(), true);
    auto& rx = *connection.rx;

    // Snapshot rows become Inserts at their own positions, bids first and then asks. The depth
    // update with operation 2 becomes a Delete at position 2. The venue moves to the first field.
    const std::vector<DepthRow> rows = {
        {"ARCA", 10.5, 100, 0, BookSide::Bid, DepthOperation::Insert},
        {"", 10.4, 200, 1, BookSide::Bid, DepthOperation::Insert},
        {"BATS", 10.6, 300, 0, BookSide::Ask, DepthOperation::Insert},
        {"IEX", 10.3, 0, 2, BookSide::Bid, DepthOperation::Delete},
    };
    for (const auto& row : rows) {
        // The rows must come in this order, one per receive.
        EXPECT_EQ(receive_within(rx.depth), row);
    }
    EXPECT_EQ(receive_within(rx.trades), (TradeTick{"14:30:01", "NSDQ", 10.55, 50}));
    EXPECT_EQ(receive_within(rx.rt_volume), (RtVolumeUpdate{12345.0, 10.51}));
    EXPECT_EQ(receive_within(rx.company_info),
              CompanyInfoItem(CompanyInfo{"Vorel Holdings", "Technology", "Software"}));
    EXPECT_EQ(receive_within(rx.depth_status), std::string());
    // The band keeps only its two prices; the trailing indicator is not part of the record.
    EXPECT_EQ(receive_within(rx.luld), (LuldBand{11.0, 9.5}));
    expect_no_key(logs, kKey);
}

TEST_F(WsRelayTask, AnswersKeepAlivesAndIgnoresOtherTexts) {
    start_endpoint();
    Connection connection(keyed_url(), false);
    ASSERT_TRUE(endpoint->wait_for_text(kSubscribe));
    // Lower-case "ping", non-JSON text and a Status message must all be ignored.
    endpoint->perform(action::Text{R"({"type":"ping"})"});
    endpoint->perform(action::Text{"not json"});
    endpoint->perform(action::Text{R"({"type":"Status","message":"ok"})"});
    endpoint->perform(action::Text{R"({"type":"Ping"})"});
    // WebSocket control pings, one with a payload and one empty, must be echoed as pong frames
    // with the same payload.
    endpoint->perform(action::Ping{"are you there?"});
    endpoint->perform(action::Ping{""});
    ASSERT_TRUE(endpoint->wait_for_text(R"({"action":"pong"})"));
    ASSERT_TRUE(endpoint->wait_for_frame([](const ReceivedFrame& f) {
        return f.opcode == Opcode::Pong && f.payload == "are you there?";
    }));
    ASSERT_TRUE(endpoint->wait_for_frame(
        [](const ReceivedFrame& f) { return f.opcode == Opcode::Pong && f.payload.empty(); }));
    // The link carries on, and only the one "Ping" got a pong text.
    send(DepthPayload{"VRL", 1, 0, "ask", 2.0, 5, "X"});
    ASSERT_TRUE(receive_within(connection.rx->depth).has_value());
    EXPECT_EQ(texts(*endpoint), (std::vector<std::string>{kSubscribe, R"({"action":"pong"})"}));
    EXPECT_EQ(endpoint->links_opened(), 1u);
}

// A gap is warned only when the number jumps past last+1, and the count is got-last-1: 9-5-1 is 3
// and 6-4-1 is 1. Equal or lower numbers pass silently but still become the new last.
TEST_F(WsRelayTask, SequenceGapsAreWarnedAndBadMessagesSkipped) {
    start_endpoint();
    Connection connection(keyed_url(), false);
    ASSERT_TRUE(endpoint->wait_for_text(kSubscribe));
    const auto depth = [](std::int32_t position) -> L2Payload {
        return DepthPayload{"VRL", position, 1, "bid", 1.0, 1, ""};
    };
    // First message 5 (never a gap), 9 (3 missed), 9 and 3 (silent, last becomes 3), 4, two
    // messages that do not decode (last stays 4), then 6 (1 missed).
    send(depth(1), 5);
    send(depth(2), 9);
    send(depth(3), 9);
    send(depth(4), 3);
    send(depth(5), 4);
    // Two binary frames that do not decode: each is skipped, yields no record and leaves the last
    // number untouched.
    endpoint->perform(action::Binary{{0xc1, 0x00}});
    endpoint->perform(action::Binary{{}});
    // Skipping one number makes the next message 6 while the last stays at 4.
    endpoint->perform(action::SkipSequence{1});
    send(depth(6));
    // All six positions arrive, so warned gaps and skipped frames lose no good record.
    for (std::int32_t position = 1; position <= 6; ++position) {
        const auto row = receive_within(connection.rx->depth);
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->position, position);
    }
    std::vector<std::string> warnings;
    for (const auto& line : logs.lines()) {
        if (line.level == log::Level::Warn) {
            // Both warnings must come from the client's own log target.
            EXPECT_EQ(line.target, "orderlens::ws_client");
            warnings.push_back(line.message);
        }
    }
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "L2 seq gap: 3 messages missed (last=5, got=9)",
                            "L2 seq gap: 1 messages missed (last=4, got=6)",
                        }));
}

TEST_F(WsRelayTask, ServerCloseReconnectsFiveSecondsLaterWithAFreshSequence) {
    start_endpoint();
    Connection connection(keyed_url(), false);
    ASSERT_TRUE(endpoint->wait_for_text(kSubscribe));
    send(DepthPayload{"VRL", 1, 1, "bid", 1.0, 1, ""}, 10);
    ASSERT_TRUE(receive_within(connection.rx->depth).has_value());
    endpoint->perform(action::Close{});
    ASSERT_TRUE(logs.wait_for("L2 WS disconnected for VRL, reconnecting in 5s..."));
    // Fifteen seconds covers the five-second pause plus the second handshake, beyond the usual
    // kWait.
    ASSERT_TRUE(endpoint->wait_for_requests(2, 15s));
    // From the moment the line was written, so a busy machine cannot shorten the wait.
    const auto waited =
        endpoint->requests()[1].at -
        logs.written_at("L2 WS disconnected for VRL, reconnecting in 5s...").value();
    EXPECT_GE(waited, 5s);
    EXPECT_LT(waited, 9s);
    // Frames carry the link they arrived on; link 2 is the reconnect, and it must subscribe again.
    ASSERT_TRUE(endpoint->wait_for_frame(
        [](const ReceivedFrame& f) { return f.link == 2 && f.payload == kSubscribe; }));
    // The first message of the new link is never a gap, whatever its number.
    send(DepthPayload{"VRL", 2, 1, "bid", 1.0, 1, ""}, 500);
    ASSERT_TRUE(receive_within(connection.rx->depth).has_value());
    for (const auto& line : logs.lines()) {
        EXPECT_NE(line.level, log::Level::Error) << line.message;  // a close is no error
        EXPECT_EQ(line.message.find("seq gap"), std::string::npos) << line.message;
    }
    // Only the first link was closed; the second stays open until the test ends.
    EXPECT_EQ(endpoint->links_closed(), 1u);
}

TEST_F(WsRelayTask, DroppedLinkIsAReadErrorThenAReconnect) {
    start_endpoint();
    Connection connection(keyed_url(), false);
    ASSERT_TRUE(endpoint->wait_for_text(kSubscribe));
    // The connection is dropped without a close frame, so the client's read fails. That is logged
    // at Error level before the usual reconnect line.
    endpoint->perform(action::Drop{});
    ASSERT_TRUE(logs.wait_for("L2 WS disconnected for VRL, reconnecting in 5s..."));
    const auto lines = logs.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const log::CapturedLine& line) {
        return line.level == log::Level::Error && line.message.starts_with("L2 WS error: ");
    }));
}

TEST_F(WsRelayTask, UnreachableRelayRetriesEveryFiveSecondsWithoutShowingTheKey) {
    std::uint16_t port;
    {
        boost::asio::io_context io;
        // Binding port 0 lets the system pick a free port. Closing the acceptor at the end of the
        // block leaves that port refusing connections.
        boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
        port = probe.local_endpoint().port();
    }  // nothing listens there any more
    const std::string base = "ws://127.0.0.1:" + std::to_string(port) + "/api/ws/l2";
    Connection connection(base + "?api_key=" + kKey, false);
    // The failure line names the URL without its query, so the key never appears.
    const std::string failed = "L2 WS connect failed (" + base + "): Connection refused";
    const std::string disconnected = "L2 WS disconnected for VRL, reconnecting in 5s...";
    // Two cycles of failed connect and pause; 15s covers the five-second wait between them.
    ASSERT_TRUE(logs.wait_for_count(disconnected, 2, 15s));
    EXPECT_EQ(logs.messages(),
              (std::vector<std::string>{failed, disconnected, failed, disconnected}));
    expect_no_key(logs, kKey);

    // A stop during the wait ends the task without another line, before the wait is over.
    const auto wait_over = logs.written_at(disconnected, 1).value() + 5s;
    connection.raise_stop();
    // The limit is whatever remains until the third attempt would start, so finishing in time
    // proves the stop cut the wait short.
    ASSERT_TRUE(connection.finished(std::chrono::duration_cast<std::chrono::milliseconds>(
        wait_over - std::chrono::steady_clock::now())));
    // Still the four earlier lines: neither a third attempt nor a shutdown line was logged.
    EXPECT_EQ(logs.lines().size(), 4u);
    EXPECT_FALSE(receive_within(connection.rx->depth, 1s).has_value());  // the channels ended
}

TEST_F(WsRelayTask, StopBeforeConnectMakesNoAttempt) {
    start_endpoint();
    // The stop is already raised when the task starts, so it must leave without a single request.
    Connection connection(keyed_url(), false, Connection::Stop::AtStart);
    ASSERT_TRUE(connection.finished());
    EXPECT_EQ(logs.messages(),
              (std::vector<std::string>{"L2 WS task: shutdown before connect for VRL"}));
    EXPECT_TRUE(endpoint->requests().empty());
}

TEST_F(WsRelayTask, StopDuringConnectDropsTheAttempt) {
    // The simulator holds the handshake open, so the stop lands while the client is still
    // connecting.
    start_endpoint({.stall_handshake = true});
    Connection connection(keyed_url(), false);
    ASSERT_TRUE(endpoint->wait_for_requests(1));
    connection.raise_stop();
    ASSERT_TRUE(connection.finished());
    EXPECT_EQ(logs.messages(),
              (std::vector<std::string>{"L2 WS task: shutdown during connect for VRL"}));
    // The attempt is abandoned without the client sending any frame, not even a close.
    EXPECT_TRUE(endpoint->frames().empty());
}

TEST_F(WsRelayTask, StopWhileReceivingSendsOneCloseFrame) {
    start_endpoint();
    Connection connection(keyed_url(), false);
    ASSERT_TRUE(endpoint->wait_for_text(kSubscribe));
    // Stopping once subscribed makes the client send a close frame itself.
    connection.raise_stop();
    ASSERT_TRUE(endpoint->wait_for_frame(is_close));
    ASSERT_TRUE(connection.finished());
    const auto frames = endpoint->frames();
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(), is_close), 1);
    EXPECT_EQ(frames.back().opcode, Opcode::Close);
    // Beyond carrying no status or reason, the close must be the last frame the simulator
    // received.
    EXPECT_TRUE(frames.back().payload.empty());  // no status code, no reason
    EXPECT_TRUE(logs.contains("L2 WS task: shutdown signal for VRL, closing"));
    EXPECT_TRUE(endpoint->wait_for_links_closed(1));
    // The task ended, so its depth channel ends with no record.
    EXPECT_FALSE(receive_within(connection.rx->depth, 1s).has_value());
}

TEST_F(WsRelayTask, ClosedStopSignalCountsAsAStop) {
    start_endpoint();
    Connection connection(keyed_url(), false);
    ASSERT_TRUE(endpoint->wait_for_text(kSubscribe));
    // The sender is destroyed without raising the signal, and the task treats that the same as a
    // raised stop.
    connection.drop_stop();
    ASSERT_TRUE(connection.finished());
    EXPECT_TRUE(logs.contains("L2 WS task: shutdown signal for VRL, closing"));
    EXPECT_TRUE(endpoint->wait_for_frame(is_close));
}

TEST_F(WsRelayTask, StopEndsTheTaskEvenWhenTheRelayStalls) {
    start_endpoint();
    Connection connection(keyed_url(), false);
    ASSERT_TRUE(endpoint->wait_for_text(kSubscribe));
    // From here the simulator stops answering, including the client's close frame.
    endpoint->perform(action::Stall{});
    connection.raise_stop();
    ASSERT_TRUE(endpoint->wait_for_frame(is_close));
    // The close frame gets no answer; the task ends all the same, after the close wait.
    ASSERT_TRUE(connection.finished());
    EXPECT_TRUE(endpoint->wait_for_links_closed(1));
}

TEST_F(WsRelayTask, GoneDepthConsumerEndsTheTaskWithACloseFrame) {
    start_endpoint();
    Connection connection(keyed_url(), true);
    auto& rx = *connection.rx;
    ASSERT_TRUE(endpoint->wait_for_text(kSubscribe));
    // Losing these three consumers is not fatal: their records are discarded.
    drop(rx.luld);
    drop(rx.company_info);
    drop(rx.depth_status);
    // Records for these gone consumers are dropped and the link goes on.
    send(LuldPayload{"VRL", 2.0, 1.0, std::nullopt});
    send(ContractInfoPayload{"VRL", "a", "b", "c"});
    send(DepthStatusPayload{"VRL", "x"});
    send(TradePayload{"VRL", "t", 1.0, 1, ""});
    // A trade sent after the orphaned records still arrives, and no close frame follows in 200ms.
    ASSERT_TRUE(receive_within(rx.trades).has_value());
    EXPECT_FALSE(endpoint->wait_for_frame(is_close, 200ms));

    // Losing the depth consumer ends the task for good: a close frame, no reconnect line and one
    // link in total.
    drop(rx.depth);
    send(DepthPayload{"VRL", 1, 0, "bid", 1.0, 1, ""});
    ASSERT_TRUE(endpoint->wait_for_frame(is_close));
    ASSERT_TRUE(connection.finished());
    EXPECT_EQ(endpoint->links_opened(), 1u);
    // The trade channel ended with the task, so it yields nothing.
    EXPECT_FALSE(receive_within(rx.trades, 1s).has_value());  // ended with the task
    EXPECT_FALSE(logs.contains("L2 WS disconnected for VRL, reconnecting in 5s..."));
}

TEST_F(WsRelayTask, FullChannelHoldsTheLinkBackAndLosesNothing) {
    WsEndpointConfig config;
    // 1500 depth rows, more than the depth channel holds, followed by one trade.
    for (std::int32_t position = 0; position < 1500; ++position) {
        config.on_subscribe.push_back(
            action::Message{DepthPayload{"VRL", position, 0, "ask", 1.0, 1, ""}, std::nullopt});
    }
    config.on_subscribe.push_back(
        action::Message{TradePayload{"VRL", "t", 1.0, 1, ""}, std::nullopt});
    start_endpoint(config);
    Connection connection(keyed_url(), false);
    auto& rx = *connection.rx;
    // The depth channel holds 1000, so the trade behind the 1500 rows waits for room.
    ASSERT_TRUE(eventually([&] { return rx.depth.ready(); }));
    // With depth full the task blocks on it instead of dropping rows or skipping ahead to the
    // trade.
    EXPECT_FALSE(receive_within(rx.trades, 300ms).has_value());
    for (std::int32_t position = 0; position < 1500; ++position) {
        const auto row = receive_within(rx.depth);
        ASSERT_TRUE(row.has_value());
        // Every row arrives in order once there is room, and the trade comes after the last one.
        ASSERT_EQ(row->position, position);
    }
    EXPECT_TRUE(receive_within(rx.trades).has_value());
}

TEST_F(WsRelayTask, RejectedKeyIsAFailedConnect) {
    // The simulator expects a different key, so the handshake is refused with status 401 before
    // any frame flows.
    start_endpoint({.api_key = std::string("another key")});
    Connection connection(keyed_url(), false);
    ASSERT_TRUE(logs.wait_for("L2 WS disconnected for VRL, reconnecting in 5s..."));
    const auto messages = logs.messages();
    EXPECT_TRUE(messages[0].starts_with("L2 WS connect failed (" + endpoint->url() + "): "))
        << messages[0];
    // The failure names the HTTP status, yet the logs never show the key that was refused.
    EXPECT_NE(messages[0].find("401"), std::string::npos) << messages[0];
    expect_no_key(logs, kKey);
}

// ---- TLS, against a CA made for this test program ----

class WsRelayTls : public WsRelayTask {
  protected:
    // One CA serves the whole suite. Trusting it in this process lets the client verify
    // certificates it issues.
    static void SetUpTestSuite() {
        certificates_ = new testing::TestCertificates();
        certificates_->trust_in_this_process();
    }
    static void TearDownTestSuite() {
        delete certificates_;
        certificates_ = nullptr;
    }

    // Serves TLS with the given certificate and key; the API key stays the fixture's default.
    void start_tls_endpoint(const testing::ServerCertificate& certificate) {
        start_endpoint(
            {.tls = relay_sim::TlsFiles{certificate.certificate, certificate.private_key}});
    }

    // No query here; callers append the key when the request should carry one.
    std::string tls_url(const std::string& host) const {
        return "wss://" + host + ":" + std::to_string(endpoint->port()) + "/api/ws/l2";
    }

    static testing::TestCertificates* certificates_;
};

testing::TestCertificates* WsRelayTls::certificates_ = nullptr;

TEST_F(WsRelayTls, TrustedCertificateForTheHostCarriesTheFeed) {
    // One certificate names both the DNS name and the IP, so both hosts must verify.
    start_tls_endpoint(certificates_->issue("relay", {"localhost", "127.0.0.1"}));
    // Each host gets its own connection. The endpoint is reset and restarted with a new
    // certificate after every round, so the next round starts with a clean frame list.
    for (const std::string host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        Connection connection(tls_url(host) + "?api_key=" + kKey, false);
        ASSERT_TRUE(eventually([&] { return texts(*endpoint).size() >= 1; }));
        send(DepthPayload{"VRL", 1, 0, "bid", 1.0, 1, ""});
        EXPECT_TRUE(receive_within(connection.rx->depth).has_value());
        connection.raise_stop();
        ASSERT_TRUE(connection.finished());
        EXPECT_TRUE(endpoint->wait_for_frame(is_close));
        endpoint.reset();
        start_tls_endpoint(certificates_->issue("relay", {"localhost", "127.0.0.1"}));
    }
}

TEST_F(WsRelayTls, UntrustedOrMisnamedCertificatesAreRefused) {
    struct Case {
        const char* name;
        testing::ServerCertificate certificate;
        const char* reason;
    };
    // A self-signed certificate fails chain verification. A certificate from the trusted CA for
    // another name fails the hostname check.
    const Case cases[] = {
        {"self-signed", certificates_->self_signed("stranger", {"localhost"}),
         "certificate verify failed"},
        {"other name", certificates_->issue("elsewhere", {"relay.example.org"}),
         "hostname mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log::LogCapture lines;
        start_tls_endpoint(c.certificate);
        Connection connection(tls_url("localhost") + "?api_key=" + kKey, false);
        // The refusal is reported as a failed connect followed by the usual five-second retry
        // line.
        ASSERT_TRUE(lines.wait_for("L2 WS disconnected for VRL, reconnecting in 5s..."));
        const auto messages = lines.messages();
        EXPECT_TRUE(
            messages[0].starts_with("L2 WS connect failed (" + tls_url("localhost") + "): "))
            << messages[0];
        // The TLS reason is carried into the logged error text.
        EXPECT_NE(messages[0].find(c.reason), std::string::npos) << messages[0];
        EXPECT_TRUE(endpoint->requests().empty());  // nothing went over the refused link
        expect_no_key(lines, kKey);
        connection.raise_stop();
        ASSERT_TRUE(connection.finished());
        endpoint.reset();
    }
}

}  // namespace
}  // namespace orderlens::ws_client
