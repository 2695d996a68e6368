// The broker feed from start to end against the simulated gateway: the start, the four
// subscriptions, their ends and the connection holder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "feed/src/ibkr_client.hpp"
#include "feed/src/ibkr_feed.hpp"
#include "feed/tests/ibkr_test_support.hpp"

namespace orderlens::ibkr {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using gateway_sim::GatewayConfig;
using gateway_sim::RequestKind;

// Members are destroyed in reverse order, so feed_ goes before gateway_, stop_sender_ and logs_,
// and the capture outlives every line the feed writes.
class IbkrFeedTest : public testing::Test {
  protected:
    // Starts the feed for `symbol` and waits until the gateway has every request.
    void start(const std::string& symbol, GatewayConfig config = {}) {
        // Each call starts a new gateway and replaces any earlier one, so a test can call it
        // again.
        gateway_ = start_gateway(std::move(config));
        auto feed = runtime::block_on(
            start_ibkr_feed(args_for(*gateway_), symbol, stop_sender_.subscribe()));
        ASSERT_TRUE(feed) << feed.error().text;
        feed_.emplace(std::move(*feed));
        // Waiting for all four requests means a test's first sends come after the gateway knows
        // every subscription.
        for (auto kind : {RequestKind::MarketDepth, RequestKind::TickByTick,
                          RequestKind::MarketData, RequestKind::ContractDetails}) {
            ASSERT_TRUE(gateway_->wait_for_request(kind));
        }
    }

    // Returns the recorded requests of one kind, either only the subscriptions (cancels false) or
    // only the cancels (cancels true).
    std::vector<gateway_sim::ReceivedRequest> requests_of(RequestKind kind, bool cancels) const {
        std::vector<gateway_sim::ReceivedRequest> out;
        for (auto& request : gateway_->requests()) {
            if (request.kind == kind && request.cancel == cancels) {
                out.push_back(request);
            }
        }
        return out;
    }

    log::LogCapture logs_;
    runtime::StopSender stop_sender_;
    std::unique_ptr<gateway_sim::Gateway> gateway_;
    // Held in an optional so a test can reset it and release every consumer at once.
    std::optional<IbkrFeed> feed_;
};

TEST_F(IbkrFeedTest, StartRequestsTheFourSubscriptionsAndLogsItsLines) {
    start("VRLA");
    EXPECT_TRUE(logs_.wait_for("Market depth subscription active for VRLA"));
    EXPECT_TRUE(logs_.wait_for("Trade tick subscription active for VRLA"));
    EXPECT_TRUE(logs_.wait_for("RT Volume subscription active for VRLA"));
    auto lines = lines_of(logs_, log::kIbkr);
    // Gives lines.size() for a line that is missing, so a missing line sorts after every present
    // one.
    const auto position = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    const auto depth =
        position("INFO Subscribing to market depth for VRLA (10 rows, smart_depth=true)");
    const auto trades = position("INFO Subscribing to tick-by-tick trades for VRLA");
    const auto volume = position("INFO Subscribing to RT Volume for VRLA");
    EXPECT_LT(depth, trades);
    EXPECT_LT(trades, volume);
    // Volume below lines.size() proves the volume line was found, and with the two checks before
    // it so were the depth and trade lines.
    EXPECT_LT(volume, static_cast<long>(lines.size()));

    const auto depth_request = requests_of(RequestKind::MarketDepth, false).at(0);
    EXPECT_EQ(depth_request.symbol, "VRLA");
    // The field positions are those of the request as the simulator records it.
    EXPECT_EQ(depth_request.fields.at(15), "10");  // rows
    EXPECT_EQ(depth_request.fields.at(16), "1");   // SMART depth
    EXPECT_EQ(requests_of(RequestKind::TickByTick, false).at(0).fields.at(14), "AllLast");
    EXPECT_EQ(requests_of(RequestKind::MarketData, false).at(0).fields.at(16), "233");
}

TEST_F(IbkrFeedTest, DepthRowsOfBothKindsBecomeDepthRows) {
    start("VRLB");
    // Position 3, operation 0, side 1: a Bid insert whose size text "250.9" truncates to 250.
    gateway_->send_market_depth(3, 0, 1, 9.5, "250.9");
    // 2152 is logged as a notice without the error prefix and 317 as a depth error; neither stops
    // the rows after it.
    gateway_->send_error(RequestKind::MarketDepth, 2152, "Exchanges - Depth: ARCA; NSDQ");
    gateway_->send_error(RequestKind::MarketDepth, 317, "Market depth data has been RESET");
    // Size "nan" becomes 0 and operation 2 with side 0 a Delete on Ask; in the row after, "1e300"
    // clamps to the int64 maximum and operation 7 becomes Update.
    gateway_->send_market_maker_depth(-2, "ARCA", 2, 0, 9.51, "nan");
    gateway_->send_market_maker_depth(0, "", 7, 2, 9.52, "1e300");

    auto& depth = feed_->depth;
    EXPECT_EQ(receive_within(depth),
              (DepthRow{"", 9.5, 250, 3, BookSide::Bid, DepthOperation::Insert}));
    EXPECT_EQ(receive_within(depth),
              (DepthRow{"ARCA", 9.51, 0, -2, BookSide::Ask, DepthOperation::Delete}));
    EXPECT_EQ(receive_within(depth), (DepthRow{"", 9.52, std::numeric_limits<std::int64_t>::max(),
                                               0, BookSide::Ask, DepthOperation::Update}));
    EXPECT_TRUE(logs_.contains("Depth notice for VRLB: Exchanges - Depth: ARCA; NSDQ"));
    EXPECT_TRUE(
        logs_.contains("Depth error for VRLB: TWS error 317: Market depth data has been RESET"));
}

TEST_F(IbkrFeedTest, TradesKeepGoingAfterAnItemError) {
    // The zone is set one hour east of UTC before the feed starts, yet the expected trade time is
    // still 22:13:20 UTC.
    setenv("TZ", "CET-1", 1);  // trade times are UTC whatever the zone
    tzset();
    start("VRLC");
    gateway_->send_trade(1700000000, 187.25, "12.9", "NSDQ");
    // Error 10190 is logged, and the trade after it still arrives with size "-3.7" truncated to
    // -3.
    gateway_->send_error(RequestKind::TickByTick, 10190, "Max number of tick-by-tick requests");
    gateway_->send_trade(1700000001, 187.26, "-3.7", "");
    EXPECT_EQ(receive_within(feed_->trades), (TradeTick{"22:13:20", "NSDQ", 187.25, 12}));
    EXPECT_EQ(receive_within(feed_->trades), (TradeTick{"22:13:21", "", 187.26, -3}));
    EXPECT_TRUE(logs_.contains(
        "Trade tick error for VRLC: TWS error 10190: Max number of tick-by-tick requests"));
}

TEST_F(IbkrFeedTest, RtVolumeGivesVolumeVwapAndTrades) {
    setenv("TZ", "CET-1", 1);
    tzset();
    start("VRLD");
    // Tick size type 8 is total volume and is expected as 350 from "3.5", 100 times the sent
    // value.
    gateway_->send_tick_size(8, "3.5");
    gateway_->send_tick_size(5, "100");                     // last size: ignored
    // A string with an empty first field yields no update and no trade.
    gateway_->send_tick_string(48, ";0;0;500;12.4;false");  // rejected
    gateway_->send_tick_string(45, "1700000000");           // last timestamp: ignored
    gateway_->send_error(RequestKind::MarketData, 354, "Requested market data is not subscribed");
    gateway_->send_tick_string(48, "12.5;300;0;500;12.4;true");

    // Volume updates carry a vwap of 0 and RT Volume strings a volume of 0, so each kind fills
    // only its own field.
    EXPECT_EQ(receive_within(feed_->rt_volume), (RtVolumeUpdate{350.0, 0.0}));
    EXPECT_EQ(receive_within(feed_->rt_volume), (RtVolumeUpdate{0.0, 12.4}));
    // The RT Volume string also yields a trade at price 12.5, size 300, whose time field 0 is
    // expected as "01:00:00" with the zone set to UTC+1 above, unlike the tick-by-tick times.
    EXPECT_EQ(receive_within(feed_->trades), (TradeTick{"01:00:00", "", 12.5, 300}));
    EXPECT_TRUE(logs_.contains(
        "RT Volume tick error for VRLD: TWS error 354: Requested market data is not subscribed"));
}

TEST_F(IbkrFeedTest, Error10189EndsTheTradesTaskButRtVolumeTradesGoOn) {
    GatewayConfig config;
    // The gateway answers the tick-by-tick request with error 10189.
    config.tick_by_tick_error = 10189;
    start("VRLE", config);
    EXPECT_TRUE(logs_.wait_for(
        "Tick-by-tick not supported for VRLE \u2014 using RT Volume fallback for T&S"));
    // After 10189 the feed cancels its tick-by-tick request and trades come only from RT Volume
    // strings.
    EXPECT_TRUE(gateway_->wait_for_cancel(RequestKind::TickByTick));
    gateway_->send_tick_string(48, "12.5;300;0;500;12.4;true");
    EXPECT_TRUE(receive_within(feed_->rt_volume));
    auto trade = receive_within(feed_->trades);
    ASSERT_TRUE(trade);
    EXPECT_EQ(trade->price, 12.5);
    // No retry follows the 10189 end.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(requests_of(RequestKind::TickByTick, false).size(), 1u);
}

struct ContractDetailsCase {
    const char* name;
    std::vector<gateway_sim::ContractEntry> entries;
    std::optional<std::int32_t> error;
    // Optional: the None and Error cases expect an empty item, so an item is still sent when no
    // details come.
    CompanyInfoItem expected;
    const char* line;
};

class IbkrContractDetails : public IbkrFeedTest,
                            public testing::WithParamInterface<ContractDetailsCase> {};

TEST_P(IbkrContractDetails, OneItemAndOneLine) {
    const auto& c = GetParam();
    GatewayConfig config;
    config.contract_details = c.entries;
    config.contract_details_error = c.error;
    start("VRLF", config);
    // Each case gets exactly one company-info item and one log line.
    auto item = receive_within(feed_->company_info);
    ASSERT_TRUE(item);
    EXPECT_EQ(*item, c.expected);
    EXPECT_TRUE(logs_.wait_for(c.line));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, IbkrContractDetails,
    testing::Values(
        ContractDetailsCase{"TwoEntries",
                            {{"Vorel Inc", "Technology", "Software"}, {"Other", "X", "Y"}},
                            std::nullopt,
                            CompanyInfo{"Vorel Inc", "Technology", "Software"},
                            "VRLF: Vorel Inc | Technology / Software"},
        ContractDetailsCase{"EmptyIndustry",
                            {{"Vorel Inc", "", ""}},
                            std::nullopt,
                            CompanyInfo{"Vorel Inc", "", ""},
                            "VRLF: Vorel Inc |  / "},
        ContractDetailsCase{
            "None", {}, std::nullopt, std::nullopt, "No contract details found for VRLF"},
        ContractDetailsCase{"Error",
                            {},
                            200,
                            std::nullopt,
                            "Failed to fetch contract details for VRLF: TWS error 200: No "
                            "security definition has been found for the request"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IbkrFeedTest, GoneDepthConsumerEndsOnlyTheDepthTask) {
    start("VRLG");
    { auto gone = std::move(feed_->depth); }
    // The feed finds the consumer gone only when it next sends, so a depth row is needed before
    // the cancel goes out.
    gateway_->send_market_depth(0, 0, 1, 9.5, "100");
    ASSERT_TRUE(gateway_->wait_for_cancel(RequestKind::MarketDepth));
    // The others go on on the same connection.
    gateway_->send_trade(1700000000, 1.0, "1", "NSDQ");
    EXPECT_TRUE(receive_within(feed_->trades));
    // Only the depth subscription is cancelled; the trade and volume subscriptions and the one
    // session stay.
    EXPECT_TRUE(requests_of(RequestKind::TickByTick, true).empty());
    EXPECT_TRUE(requests_of(RequestKind::MarketData, true).empty());
    EXPECT_EQ(gateway_->open_sessions(), 1u);
}

TEST_F(IbkrFeedTest, GoneRtVolumeConsumerEndsTheRtVolumeTask) {
    start("VRLH");
    { auto gone = std::move(feed_->rt_volume); }
    // A volume tick makes the RT Volume task try to send and find its consumer gone, so it cancels
    // market data but not depth.
    gateway_->send_tick_size(8, "1");
    ASSERT_TRUE(gateway_->wait_for_cancel(RequestKind::MarketData));
    EXPECT_TRUE(requests_of(RequestKind::MarketDepth, true).empty());
}

TEST_F(IbkrFeedTest, GoneTradesConsumerEndsTheTradesTaskWhileRtVolumeGoesOn) {
    start("VRLI");
    { auto gone = std::move(feed_->trades); }
    gateway_->send_trade(1700000000, 1.0, "1", "NSDQ");
    ASSERT_TRUE(gateway_->wait_for_cancel(RequestKind::TickByTick));
    // These strings also carry trades whose consumer is gone, yet the RT Volume task keeps
    // delivering updates and its subscription is not cancelled.
    gateway_->send_tick_string(48, "12.5;300;0;500;12.4;true");
    gateway_->send_tick_string(48, "12.6;300;0;500;12.5;true");
    EXPECT_EQ(receive_within(feed_->rt_volume), (RtVolumeUpdate{0.0, 12.4}));
    EXPECT_EQ(receive_within(feed_->rt_volume), (RtVolumeUpdate{0.0, 12.5}));
    EXPECT_TRUE(requests_of(RequestKind::MarketData, true).empty());
}

TEST_F(IbkrFeedTest, StreamsEndedByTheGatewayAreSubscribedAgainAfterTwoSeconds) {
    start("VRLO");
    ASSERT_TRUE(logs_.wait_for("Market depth subscription active for VRLO"));
    // The gateway ends every stream while keeping the connection open.
    gateway_->lose_subscriptions();
    for (const std::string stream : {"Market depth", "Trade tick", "RT Volume"}) {
        SCOPED_TRACE(stream);
        const std::string ended = stream + " stream ended for VRLO, re-subscribing in 2s...";
        const std::string active = stream + " subscription active for VRLO";
        ASSERT_TRUE(logs_.wait_for(ended));
        // A second "active" line shows the stream was subscribed again.
        ASSERT_TRUE(logs_.wait_for_count(active, 2));
        // Between the lines as they were written, so a busy machine cannot shorten the wait.
        const auto waited = logs_.written_at(active, 1).value() - logs_.written_at(ended).value();
        EXPECT_GE(waited, 2s);
        EXPECT_LT(waited, 6s);
    }
    ASSERT_TRUE(gateway_->wait_for_request(RequestKind::MarketDepth, 2));
    // Contract details are not asked for again.
    EXPECT_EQ(requests_of(RequestKind::ContractDetails, false).size(), 1u);
    // The renewed depth subscription delivers rows again.
    gateway_->send_market_depth(4, 0, 1, 9.5, "100");
    auto row = receive_within(feed_->depth);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->position, 4);
}

TEST_F(IbkrFeedTest, StreamsOfALostConnectionAreRetriedEveryTwoSeconds) {
    start("VRLJ");
    ASSERT_TRUE(logs_.wait_for("Market depth subscription active for VRLJ"));
    // The connection itself is closed, so each re-subscribe fails.
    gateway_->drop_sessions();
    const std::string ended = "Market depth stream ended for VRLJ, re-subscribing in 2s...";
    ASSERT_TRUE(logs_.wait_for(ended));
    // The connection is gone for good, so each new attempt fails, every 2 s, without end.
    const std::string failed = fmt::format(
        "Failed to subscribe to market depth for VRLJ: not connected to TWS at 127.0.0.1:{}, "
        "retrying in 2s...",
        gateway_->port());
    // Two failures within 20 s give two gaps to measure: from the "ended" line to the first
    // failure, and between the two failures.
    ASSERT_TRUE(logs_.wait_for_count(failed, 2, 20s));
    const auto first = logs_.written_at(failed, 0).value();
    for (const auto waited :
         {first - logs_.written_at(ended).value(), logs_.written_at(failed, 1).value() - first}) {
        EXPECT_GE(waited, 2s);
        EXPECT_LT(waited, 6s);
    }
    EXPECT_TRUE(logs_.contains("Trade tick stream ended for VRLJ, re-subscribing in 2s..."));
    EXPECT_TRUE(logs_.contains("RT Volume stream ended for VRLJ, re-subscribing in 2s..."));
    // The depth channel stays open for its consumer meanwhile.
    EXPECT_FALSE(feed_->depth.is_ended());
}

TEST_F(IbkrFeedTest, ConnectionClosesOnlyWhenTheLastReferenceIsReleased) {
    start("VRLK");
    ASSERT_TRUE(logs_.wait_for("RT Volume subscription active for VRLK"));
    // Releasing the feed's client and raising stop ends the holder, which logs the release.
    feed_->client.reset();
    stop_sender_.raise();
    ASSERT_TRUE(logs_.wait_for("IBKR direct connection released for VRLK"));
    // The subscription tasks still hold the client.
    std::this_thread::sleep_for(200ms);
    // The session stays open because the subscription tasks still hold the client.
    EXPECT_EQ(gateway_->open_sessions(), 1u);

    feed_.reset();  // every consumer gone; each task notices at its next send
    gateway_->send_market_depth(0, 0, 1, 9.5, "100");
    gateway_->send_trade(1700000000, 1.0, "1", "NSDQ");
    // Depth and trade tasks have ended but the RT Volume task still holds the client, so the
    // session stays open until the volume tick makes it end too.
    EXPECT_EQ(gateway_->open_sessions(), 1u);
    gateway_->send_tick_size(8, "1");
    EXPECT_TRUE(gateway_->wait_for_open_sessions(0));
}

// The three subscription tasks ending together, the last of them releasing the last reference
// to the client: every task's cancel reaches the gateway before the connection closes. The
// close and the writes of the cancels race, so this is repeated.
TEST_F(IbkrFeedTest, TasksEndingTogetherCancelEverySubscription) {
    // Ten rounds with a new symbol each, so each wait matches only that round's lines; start()
    // gives each round a new gateway and feed.
    for (int round = 1; round <= 10; ++round) {
        const std::string symbol = fmt::format("VRQ{}", round);
        SCOPED_TRACE(symbol);
        start(symbol);
        feed_->client.reset();
        stop_sender_.raise();
        ASSERT_TRUE(logs_.wait_for("IBKR direct connection released for " + symbol));
        feed_.reset();
        // One message per stream makes each task find its consumer gone and end.
        gateway_->send_market_depth(0, 0, 1, 9.5, "100");
        gateway_->send_trade(1700000000, 1.0, "1", "NSDQ");
        gateway_->send_tick_size(8, "1");
        ASSERT_TRUE(gateway_->wait_for_open_sessions(0));
        // The gateway has read everything that came before the end of the session.
        for (auto kind :
             {RequestKind::MarketDepth, RequestKind::TickByTick, RequestKind::MarketData}) {
            // Exactly one cancel per stream must reach the gateway before the session closes.
            EXPECT_EQ(requests_of(kind, true).size(), 1u) << static_cast<int>(kind);
        }
        // The raised sender is replaced so the next round starts with a stop signal not yet
        // raised.
        stop_sender_ = runtime::StopSender();
    }
}

TEST_F(IbkrFeedTest, HolderEndsWhenTheStopSenderGoesWithoutRaising) {
    start("VRLL");
    // Replacing the sender releases the old one without raising it, and the holder ends all the
    // same.
    stop_sender_ = runtime::StopSender();  // the old sender is released, never raised
    EXPECT_TRUE(logs_.wait_for("IBKR direct connection released for VRLL"));
}

TEST_F(IbkrFeedTest, PlayedMarketReachesEveryChannel) {
    GatewayConfig config;
    config.play = true;
    // The simulator plays a market, sending every 20 ms.
    config.play_interval = 20ms;
    start("VRLN", config);
    // The opening book: ten rows a side, inserted.
    for (int i = 0; i < 20; ++i) {
        auto row = receive_within(feed_->depth);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->operation, DepthOperation::Insert);
        EXPECT_FALSE(row->exchange.empty());
        EXPECT_GT(row->size, 0);
    }
    // After the opening inserts the first row is an update.
    EXPECT_EQ(receive_within(feed_->depth)->operation, DepthOperation::Update);
    auto trade = receive_within(feed_->trades);
    ASSERT_TRUE(trade);
    EXPECT_GT(trade->price, 0.0);
    // Eight characters is the HH:MM:SS form.
    EXPECT_EQ(trade->time.size(), 8u);
    bool volume = false;
    bool vwap = false;
    // Up to ten updates are read until one has volume and one has vwap, since each update fills
    // only one of them.
    for (int i = 0; i < 10 && !(volume && vwap); ++i) {
        auto update = receive_within(feed_->rt_volume);
        ASSERT_TRUE(update);
        volume = volume || update->total_volume > 0.0;
        vwap = vwap || update->vwap > 0.0;
    }
    EXPECT_TRUE(volume && vwap);
}

TEST(IbkrFeedStart, FailedConnectStartsNothing) {
    GatewayConfig config;
    // The gateway closes the connection in the middle of the handshake, so the connect fails.
    config.close_during_handshake = true;
    auto gateway = start_gateway(config);
    log::LogCapture logs;
    runtime::StopSender stop;
    auto feed = runtime::block_on(start_ibkr_feed(args_for(*gateway), "VRLM", stop.subscribe()));
    ASSERT_FALSE(feed);
    // The failure text reports the early end of the handshake.
    EXPECT_NE(feed.error().text.find("early eof"), std::string::npos);
    // No "Subscribing" line is logged, as nothing starts after a failed connect.
    for (const auto& line : lines_of(logs, log::kIbkr)) {
        EXPECT_EQ(line.find("Subscribing"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace orderlens::ibkr
