// The client against the simulated gateway over real TCP on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "platform/runtime/task.hpp"
#include "platform/tws/client.hpp"
#include "platform/tws/connection.hpp"
#include "tools/gateway-sim/gateway.hpp"
#include "tools/gateway-sim/sim_protocol.hpp"

namespace orderlens::tws {
namespace {

using namespace std::chrono_literals;
using gateway_sim::Gateway;
using gateway_sim::GatewayConfig;
using gateway_sim::RequestKind;

// Starts a simulator gateway with the given config, where an empty config keeps the simulator's
// defaults; a failed start is recorded as a test failure.
std::unique_ptr<Gateway> start_gateway(GatewayConfig config = {}) {
    auto gateway = Gateway::start(std::move(config));
    EXPECT_TRUE(gateway.has_value());
    return std::move(*gateway);
}

std::string address_of(const Gateway& gateway) {
    return "127.0.0.1:" + std::to_string(gateway.port());
}

// Waits for the connect task's result on the calling thread. The client id defaults to 1100 so
// that tests can mark that id as taken at the gateway.
std::expected<Client, Error> connect(const Gateway& gateway, std::int32_t client_id = 1100,
                                     std::chrono::milliseconds timeout = 10s) {
    return runtime::block_on(Client::connect(address_of(gateway), client_id, timeout));
}

// Blocks until the subscription's next item arrives; an empty result means the stream has ended.
template <typename Item>
std::optional<Item> next_of(Subscription<Item>& subscription) {
    return runtime::block_on(subscription.next());
}

// The client offers 100..187, so a gateway at 187 settles on 187 and one at 176 settles on 176. In
// both cases the gateway's version is the lower one.
TEST(ClientTest, NegotiatesTheLowerOfBothVersions) {
    for (int version : {187, 176}) {
        GatewayConfig config;
        config.server_version = version;
        auto gateway = start_gateway(config);
        auto client = connect(*gateway);
        ASSERT_TRUE(client) << client.error().text;
        EXPECT_EQ(client->server_version(), version);
        EXPECT_TRUE(client->is_connected());
    }
}

// Only id 1100 is marked as in use, so the refusal carries the broker code 326, and id 1101
// connects on the same gateway right after it. A gateway that closes during the handshake yields
// an "early eof" text instead.
TEST(ClientTest, RefusedClientIdAndEarlyCloseHaveTheirMarkers) {
    GatewayConfig in_use;
    in_use.client_ids_in_use = {1100};
    auto gateway = start_gateway(in_use);
    auto refused = connect(*gateway, 1100);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text.find("326"), std::string::npos) << refused.error().text;
    EXPECT_TRUE(connect(*gateway, 1101));

    GatewayConfig closing;
    closing.close_during_handshake = true;
    auto closer = start_gateway(closing);
    auto closed = connect(*closer);
    ASSERT_FALSE(closed);
    EXPECT_NE(closed.error().text.find("early eof"), std::string::npos) << closed.error().text;
}

// `first` stays alive until the end of the test, so its session still holds id 5 when the second
// connect asks for it.
TEST(ClientTest, IdOfALiveSessionIsInUse) {
    auto gateway = start_gateway();
    auto first = connect(*gateway, 5);
    ASSERT_TRUE(first);
    auto second = connect(*gateway, 5);
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().text.find("326"), std::string::npos);
}

// Binding to port 0 makes the system pick a free port. Closing the acceptor right away leaves that
// port with no listener, so the connect is refused.
TEST(ClientTest, RefusedConnectionAndSilentGatewayFail) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const auto free_port = probe.local_endpoint().port();
    probe.close();
    auto refused =
        runtime::block_on(Client::connect("127.0.0.1:" + std::to_string(free_port), 1, 10s));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text.find("failed to connect"), std::string::npos);

    // The silent gateway accepts the socket but never answers, so only the 300 ms timeout can end
    // the connect. It must not give up any earlier than that.
    GatewayConfig silent;
    silent.silent = true;
    auto gateway = start_gateway(silent);
    const auto started = std::chrono::steady_clock::now();
    auto timed_out = connect(*gateway, 1, 300ms);
    ASSERT_FALSE(timed_out);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_NE(timed_out.error().text.find("did not complete the handshake"), std::string::npos);

    // An address without a port part fails before any connection is tried.
    EXPECT_FALSE(runtime::block_on(Client::connect("no-port-here", 1, 1s)));
}

// Both entries come back in the order the gateway sent them, as the answer to a single request for
// the symbol. The second gateway answers with error code 200, and that code must appear in the
// returned error.
TEST(ClientTest, ContractDetailsCollectEveryEntryOrTheError) {
    GatewayConfig two;
    two.contract_details = {{"First Inc", "Tech", "Software"}, {"Second Inc", "Tech", "Chips"}};
    auto gateway = start_gateway(two);
    auto client = connect(*gateway);
    ASSERT_TRUE(client);
    auto details = runtime::block_on(client->contract_details(stock_contract("VRL")));
    ASSERT_TRUE(details) << details.error().text;
    ASSERT_EQ(details->size(), 2u);
    EXPECT_EQ((*details)[0].long_name, "First Inc");
    EXPECT_EQ((*details)[1].category, "Chips");
    const auto requests = gateway->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].symbol, "VRL");

    GatewayConfig failing;
    failing.contract_details_error = 200;
    auto failing_gateway = start_gateway(failing);
    auto failing_client = connect(*failing_gateway);
    ASSERT_TRUE(failing_client);
    auto error = runtime::block_on(failing_client->contract_details(stock_contract("VRL")));
    ASSERT_FALSE(error);
    EXPECT_NE(error.error().text.find("200"), std::string::npos);
}

// The depth and market-data requests are open at the same time. The tick size is sent between the
// depth row and the depth notice, yet the depth stream yields only the row and the notice, in
// order. Code 2152 lies in the 2100..2169 notice range.
TEST(ClientTest, RepliesReachTheirOwnSubscription) {
    auto gateway = start_gateway();
    auto client = connect(*gateway);
    ASSERT_TRUE(client);
    auto depth = client->market_depth(stock_contract("VRL"), 10, true);
    auto data = client->market_data(stock_contract("VRL"), "233", false, false);
    ASSERT_TRUE(depth && data);
    // Replies are sent only once the gateway has read both requests; otherwise it could answer ids
    // it has not seen yet.
    ASSERT_TRUE(gateway->wait_for_request(RequestKind::MarketDepth));
    ASSERT_TRUE(gateway->wait_for_request(RequestKind::MarketData));
    gateway->send_market_maker_depth(2, "ARCA", 0, 1, 9.5, "300");
    gateway->send_tick_size(8, "12.5");
    gateway->send_error(RequestKind::MarketDepth, 2152, "depth notice");

    auto row = next_of(*depth);
    ASSERT_TRUE(row);
    EXPECT_EQ(std::get<MarketMakerDepthRow>(*row).market_maker, "ARCA");
    auto notice = next_of(*depth);
    ASSERT_TRUE(notice);
    EXPECT_TRUE(std::get<BrokerMessage>(*notice).is_notice());
    auto tick = next_of(*data);
    ASSERT_TRUE(tick);
    EXPECT_EQ(std::get<TickSize>(*tick), (TickSize{8, 12.5}));
}

TEST(ClientTest, ReleasingASubscriptionCancelsItAtTheGateway) {
    auto gateway = start_gateway();
    auto client = connect(*gateway);
    ASSERT_TRUE(client);
    {
        auto trades = client->tick_by_tick(stock_contract("VRL"), "AllLast", 0, false);
        ASSERT_TRUE(trades);
        ASSERT_TRUE(gateway->wait_for_request(RequestKind::TickByTick));
    }
    ASSERT_TRUE(gateway->wait_for_cancel(RequestKind::TickByTick));
    const auto requests = gateway->requests();
    // The log holds the request first and the cancel last, and both carry the same id. Field 14 of
    // the request is the tick type, as in the layout "97", id, then twelve contract fields, then
    // "AllLast".
    EXPECT_EQ(requests.front().request_id, requests.back().request_id);
    EXPECT_EQ(requests.front().fields.at(14), "AllLast");
}

// Subscriptions released together with the last reference to the client: their cancels are
// queued before the close, and every one of them reaches the gateway before the session ends.
// The close and the writes of the queue race, so the release is repeated.
TEST(ClientTest, CancelsQueuedBeforeTheLastReferenceGoesReachTheGateway) {
    constexpr std::size_t kRounds = 20;
    auto gateway = start_gateway();
    for (std::size_t round = 1; round <= kRounds; ++round) {
        {
            auto client = connect(*gateway);
            ASSERT_TRUE(client) << client.error().text;
            auto depth = client->market_depth(stock_contract("VRL"), 10, true);
            auto trades = client->tick_by_tick(stock_contract("VRL"), "AllLast", 0, false);
            auto data = client->market_data(stock_contract("VRL"), "233", false, false);
            ASSERT_TRUE(depth && trades && data);
            for (auto kind :
                 {RequestKind::MarketDepth, RequestKind::TickByTick, RequestKind::MarketData}) {
                // The simulator's log spans every round, so by round n it must hold n requests of
                // each kind.
                ASSERT_TRUE(gateway->wait_for_request(kind, round));
            }
        }  // the three subscriptions, then the client
        // No open sessions means the client, which was released after its three subscriptions, has
        // closed.
        ASSERT_TRUE(gateway->wait_for_open_sessions(0));
        // The gateway reads everything that came before the end of the session.
        for (auto kind :
             {RequestKind::MarketDepth, RequestKind::TickByTick, RequestKind::MarketData}) {
            const auto requests = gateway->requests();
            const auto cancels = std::count_if(requests.begin(), requests.end(),
                                               [&](auto& r) { return r.kind == kind && r.cancel; });
            // Cancels also add up over the rounds. Each round must add exactly one per kind, so
            // round 3 expects 3.
            ASSERT_EQ(static_cast<std::size_t>(cancels), round)
                << "round " << round << ", kind " << static_cast<int>(kind);
        }
    }
}

// A gateway that opens the session and then never ends its side of it: the client's close
// waits kCloseWait for that end, no longer.
TEST(ClientTest, CloseWaitsForTheGatewaysEndOnlySoLong) {
    namespace asio = boost::asio;
    using asio::ip::tcp;
    // This is a hand-written gateway on a raw socket, so the test controls exactly when the
    // gateway's side of the session ends.
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    const std::string address = "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
    std::chrono::steady_clock::time_point closed;
    std::thread gateway([&] {
        tcp::socket socket(io);
        acceptor.accept(socket);
        gateway_sim::ClientStream stream;
        std::array<char, 4096> buffer{};
        boost::system::error_code error;
        // Reads whatever bytes have arrived into the parser. It returns false on any read error,
        // end of stream included.
        const auto take = [&] {
            const auto read = socket.read_some(asio::buffer(buffer), error);
            stream.append(std::string_view(buffer.data(), read));
            return !error;
        };
        while (!stream.greeting() && take()) {
        }
        // Answers the greeting with server version 187 and a connection time.
        asio::write(socket, asio::buffer(gateway_sim::pack({"187", "20261215 09:30:00 EST"})));
        while (!stream.message() && take()) {
        }
        // Next-valid-id, the message that makes the client's handshake ready.
        asio::write(socket, asio::buffer(gateway_sim::pack({"9", "1", "1"})));
        while (take()) {  // until the client ends its sending side
        }
        // The session stays open from here: the client's socket is gone when a write fails.
        error = {};
        // A write only fails once the client has closed its socket, so the first failing write
        // marks the end of the client's close. The 20 ms pause bounds how late that end is
        // noticed.
        while (!error) {
            std::this_thread::sleep_for(20ms);
            asio::write(socket, asio::buffer(gateway_sim::pack({"49", "1", "1700000000"})), error);
        }
        closed = std::chrono::steady_clock::now();
    });
    auto client = runtime::block_on(Client::connect(address, 7, 10s));
    ASSERT_TRUE(client) << client.error().text;
    const auto released = std::chrono::steady_clock::now();
    // Overwriting the expected with an error destroys the only Client, which starts its close.
    client = std::unexpected(Error("released"));
    gateway.join();
    // `closed` is written on the gateway thread, and the join before this line makes that write
    // visible here. The close must take at least kCloseWait, and the 2 s margin allows for
    // scheduling and the 20 ms polling.
    EXPECT_GE(closed - released, detail::kCloseWait);
    EXPECT_LT(closed - released, detail::kCloseWait + 2s);
}

// Dropping the session ends the open stream with an empty item and marks the client as
// disconnected. Later requests then fail at once with "not connected".
TEST(ClientTest, StreamsEndWhenTheGatewayCloses) {
    auto gateway = start_gateway();
    auto client = connect(*gateway);
    ASSERT_TRUE(client);
    auto depth = client->market_depth(stock_contract("VRL"), 10, true);
    ASSERT_TRUE(depth);
    ASSERT_TRUE(gateway->wait_for_request(RequestKind::MarketDepth));
    gateway->drop_sessions();
    EXPECT_FALSE(next_of(*depth));
    EXPECT_FALSE(client->is_connected());
    auto again = client->market_depth(stock_contract("VRL"), 10, true);
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().text.find("not connected"), std::string::npos);
}

// The simulator's loss of subscriptions ends the depth stream, yet the session stays connected. A
// new depth request, the second one the gateway sees, receives rows again.
TEST(ClientTest, LostMarketDataEndsTheStreamsButNotTheSession) {
    auto gateway = start_gateway();
    auto client = connect(*gateway);
    ASSERT_TRUE(client);
    auto depth = client->market_depth(stock_contract("VRL"), 10, true);
    ASSERT_TRUE(depth);
    ASSERT_TRUE(gateway->wait_for_request(RequestKind::MarketDepth));
    gateway->lose_subscriptions();
    EXPECT_FALSE(next_of(*depth));
    EXPECT_TRUE(client->is_connected());
    auto again = client->market_depth(stock_contract("VRL"), 10, true);
    ASSERT_TRUE(again);
    ASSERT_TRUE(gateway->wait_for_request(RequestKind::MarketDepth, 2));
    gateway->send_market_depth(1, 1, 0, 9.5, "100");
    auto row = next_of(*again);
    ASSERT_TRUE(row);
    EXPECT_EQ(std::get<MarketDepthRow>(*row).position, 1);
}

// Two shared references hold one Client, and only the release of the last one closes the session.
TEST(ClientTest, TheLastSharedReferenceClosesTheSocket) {
    auto gateway = start_gateway();
    auto connected = connect(*gateway);
    ASSERT_TRUE(connected);
    auto client = std::make_shared<Client>(std::move(*connected));
    auto second = client;
    ASSERT_TRUE(gateway->wait_for_open_sessions(1));
    client.reset();
    // 100 ms gives a wrongly triggered close time to reach the gateway before the count is
    // checked.
    std::this_thread::sleep_for(100ms);  // a close would show by now; none may come
    EXPECT_EQ(gateway->open_sessions(), 1u);
    second.reset();
    EXPECT_TRUE(gateway->wait_for_open_sessions(0));
}

}  // namespace
}  // namespace orderlens::tws
