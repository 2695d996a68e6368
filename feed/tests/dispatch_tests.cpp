// Dispatch of relay payloads to the feed channels, with live and released consumers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "feed/src/dispatch.hpp"
#include "feed/src/feed_channels.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/timer.hpp"

namespace orderlens {
namespace {

using namespace std::chrono_literals;

// Builds the six feed channels with room for 16 items each, except depth, whose capacity the
// caller picks; tests pass 1 or 4 so the depth channel fills and a dispatch has to wait for its
// consumer.
FeedChannels make_channels(std::size_t depth_capacity = 16) {
    return make_feed_channels({.depth = depth_capacity,
                               .trades = 16,
                               .rt_volume = 16,
                               .company_info = 16,
                               .depth_status = 16,
                               .luld = 16});
}

template <typename T>
std::vector<T> drain(runtime::Receiver<T>& receiver) {
    std::vector<T> items;
    while (auto item = receiver.try_receive()) {
        items.push_back(std::move(*item));
    }
    return items;
}

// Everything the six channels hold.
struct Delivered {
    // Each field defaults to empty, so an expected value names only the channels it fills, e.g.
    // {.depth = {...}}, and every other channel is checked to stay empty.
    std::vector<DepthRow> depth = {};
    std::vector<TradeTick> trades = {};
    std::vector<RtVolumeUpdate> rt_volume = {};
    std::vector<CompanyInfoItem> company_info = {};
    std::vector<std::string> depth_status = {};
    std::vector<LuldBand> luld = {};
    // The defaulted comparison checks all six vectors with their order, so a record sent to the
    // wrong channel, an extra record or a missing one each fail the check.
    bool operator==(const Delivered&) const = default;
};

// The braced initialiser fills Delivered's fields by position, so the drains must follow the field
// order: depth, trades, rt_volume, company_info, depth_status, luld.
Delivered drain_all(FeedReceivers& r) {
    return {drain(r.depth),        drain(r.trades),       drain(r.rt_volume),
            drain(r.company_info), drain(r.depth_status), drain(r.luld)};
}

// Runs one dispatch_envelope to completion on the calling thread and returns its flag, which the
// tests below expect to be true only when a depth, trade or volume consumer is gone.
bool dispatch(L2Payload payload, const FeedSenders& senders) {
    return runtime::block_on(dispatch_envelope(std::move(payload), senders));
}

// The next item, or nothing when none arrives in time.
template <typename T>
std::optional<T> receive_within(runtime::Receiver<T>& receiver, runtime::Clock::duration limit) {
    // Waits on the receiver and a deadline together; select gives the index of the one that is
    // ready first, so 0 means the receiver and leads to try_receive, while any other index means
    // the time ran out and nothing is returned.
    return runtime::block_on([](runtime::Receiver<T>& receiver,
                                runtime::Clock::duration limit) -> runtime::Task<std::optional<T>> {
        // The deadline is made inside the coroutine that block_on runs, so the limit counts from
        // this call.
        runtime::Deadline deadline = runtime::Deadline::after(limit);
        const std::size_t first = co_await runtime::select(receiver, deadline);
        co_return first == 0 ? receiver.try_receive() : std::nullopt;
    }(receiver, limit));
}

// Only the position, the side text and the numeric operation code vary; the defaults, "bid" and
// code 0, are what row_at's defaults Bid and Insert stand for.
DepthPayload depth_at(std::int32_t position, std::string side = "bid", std::int32_t op = 0) {
    return {.symbol = "AAPL",
            .position = position,
            .operation = op,
            .side = std::move(side),
            .price = 189.25,
            .size = 200,
            .exchange = "NSDQ"};
}

// The record depth_at's payload should become, with side and operation already as enums; symbol is
// not carried, while exchange, price and size match depth_at.
DepthRow row_at(std::int32_t position, BookSide side = BookSide::Bid,
                DepthOperation op = DepthOperation::Insert) {
    return {.exchange = "NSDQ",
            .price = 189.25,
            .size = 200,
            .position = position,
            .side = side,
            .operation = op};
}

// Size is 100 + position, e.g. position 5 gives 105, so each entry in a snapshot has its own size
// and a swapped or misread row would show.
SnapshotEntry entry(std::int32_t position, std::string side, double price, std::string exchange) {
    return {.position = position,
            .side = std::move(side),
            .price = price,
            .size = 100 + position,
            .exchange = std::move(exchange)};
}

// Keeps entry's 100 + position size and is always an Insert, the operation every snapshot entry is
// expected to become.
DepthRow snapshot_row(std::int32_t position, BookSide side, double price, std::string exchange) {
    return {.exchange = std::move(exchange),
            .price = price,
            .size = 100 + position,
            .position = position,
            .side = side,
            .operation = DepthOperation::Insert};
}

// Each case gets fresh channels, so no case can see another's records, and every kind must leave
// the relay running.
TEST(DispatchEnvelope, SendsEachKindAsItsRecordToItsChannel) {
    struct Case {
        const char* name;
        L2Payload payload;
        Delivered expected;
    };
    // In the snapshot case the last ask entry carries the text "bid" and is expected as a Bid row
    // after the asks' first row, showing bids go before asks and that the side comes from each
    // entry's own text, not from its list; the empty snapshot sends nothing, and the LULD
    // indicator and every symbol are dropped from the records.
    const std::vector<Case> cases = {
        {"depth",
         depth_at(3, "bid", 1),
         {.depth = {row_at(3, BookSide::Bid, DepthOperation::Update)}}},
        {"trade",
         TradePayload{
             .symbol = "AAPL", .time = "09:30:01", .price = 189.5, .size = 100, .exchange = "ARCA"},
         {.trades = {{.time = "09:30:01", .exchange = "ARCA", .price = 189.5, .size = 100}}}},
        {"rt_volume",
         RtVolumePayload{.symbol = "AAPL", .total_volume = 1e6, .vwap = 189.4},
         {.rt_volume = {{.total_volume = 1e6, .vwap = 189.4}}}},
        {"contract_info",
         ContractInfoPayload{.symbol = "AAPL",
                             .long_name = "Apple Inc",
                             .industry = "Technology",
                             .category = "Computers"},
         {.company_info = {CompanyInfo{
              .long_name = "Apple Inc", .industry = "Technology", .category = "Computers"}}}},
        {"snapshot: bids then asks, inserts, side from each entry's own text",
         SnapshotPayload{.symbol = "AAPL",
                         .bids = {entry(0, "bid", 189.25, "NSDQ"), entry(1, "bid", 189.2, "")},
                         .asks = {entry(0, "ask", 189.3, "ARCA"), entry(5, "bid", 189.1, "EDGX")}},
         {.depth = {snapshot_row(0, BookSide::Bid, 189.25, "NSDQ"),
                    snapshot_row(1, BookSide::Bid, 189.2, ""),
                    snapshot_row(0, BookSide::Ask, 189.3, "ARCA"),
                    snapshot_row(5, BookSide::Bid, 189.1, "EDGX")}}},
        {"empty snapshot", SnapshotPayload{.symbol = "AAPL", .bids = {}, .asks = {}}, {}},
        {"depth_status",
         DepthStatusPayload{.symbol = "AAPL", .message = ""},
         {.depth_status = {""}}},
        {"luld",
         LuldPayload{.symbol = "AAPL", .limit_up = 195, .limit_down = 180, .indicator = "A"},
         {.luld = {{.limit_up = 195, .limit_down = 180}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto channels = make_channels();
        // False because every consumer is still alive.
        EXPECT_FALSE(dispatch(c.payload, channels.senders));
        EXPECT_EQ(drain_all(channels.receivers), c.expected);
    }
}

// Only lower-case "bid" with nothing around it gives Bid; "Bid", "BID", an empty text and "bid "
// with a trailing space all fall to Ask.
TEST(DispatchEnvelope, OnlyTheExactTextBidIsTheBidSide) {
    const std::vector<std::pair<std::string, BookSide>> sides = {
        {"bid", BookSide::Bid}, {"Bid", BookSide::Ask}, {"BID", BookSide::Ask},
        {"ask", BookSide::Ask}, {"", BookSide::Ask},    {"bid ", BookSide::Ask},
    };
    // One set of channels serves every iteration; each drain empties depth, so each comparison
    // sees exactly the one row its dispatch produced.
    auto channels = make_channels();
    for (const auto& [text, side] : sides) {
        SCOPED_TRACE(text);
        dispatch(depth_at(1, text), channels.senders);
        EXPECT_EQ(drain(channels.receivers.depth), std::vector{row_at(1, side)});
    }
}

// Code 0 is Insert and 2 is Delete; every other value, 1 and 3 as much as -1 and the int32 maximum
// 2147483647, becomes Update.
TEST(DispatchEnvelope, OperationCodesOtherThanInsertAndDeleteAreUpdates) {
    const std::vector<std::pair<std::int32_t, DepthOperation>> codes = {
        {0, DepthOperation::Insert},  {1, DepthOperation::Update},
        {2, DepthOperation::Delete},  {3, DepthOperation::Update},
        {-1, DepthOperation::Update}, {2147483647, DepthOperation::Update},
    };
    auto channels = make_channels();
    for (const auto& [code, op] : codes) {
        SCOPED_TRACE(code);
        dispatch(depth_at(1, "bid", code), channels.senders);
        EXPECT_EQ(drain(channels.receivers.depth), std::vector{row_at(1, BookSide::Bid, op)});
    }
}

TEST(DispatchEnvelope, AGoneConsumerStopsTheRelayOnlyForDepthTradesAndVolume) {
    struct Case {
        const char* name;
        L2Payload payload;
        // Moving a receiver into a local that dies when the lambda returns ends the receiving side
        // of that one channel.
        std::function<void(FeedReceivers&)> release;
        bool stop;
    };
    // A gone consumer stops the relay for a single depth, trade or volume message, but not for
    // company info, depth status or LULD, nor for a snapshot even though its rows go to the depth
    // channel.
    const std::vector<Case> cases = {
        {"depth", depth_at(1), [](FeedReceivers& r) { auto gone = std::move(r.depth); }, true},
        {"trade",
         TradePayload{.symbol = "AAPL", .time = "t", .price = 1, .size = 1, .exchange = ""},
         [](FeedReceivers& r) { auto gone = std::move(r.trades); }, true},
        {"rt_volume", RtVolumePayload{.symbol = "AAPL", .total_volume = 1, .vwap = 1},
         [](FeedReceivers& r) { auto gone = std::move(r.rt_volume); }, true},
        {"contract_info",
         ContractInfoPayload{.symbol = "AAPL", .long_name = "A", .industry = "B", .category = "C"},
         [](FeedReceivers& r) { auto gone = std::move(r.company_info); }, false},
        {"snapshot",
         SnapshotPayload{.symbol = "AAPL", .bids = {entry(0, "bid", 1, "")}, .asks = {}},
         [](FeedReceivers& r) { auto gone = std::move(r.depth); }, false},
        {"depth_status", DepthStatusPayload{.symbol = "AAPL", .message = "m"},
         [](FeedReceivers& r) { auto gone = std::move(r.depth_status); }, false},
        {"luld", LuldPayload{.symbol = "AAPL", .limit_up = 2, .limit_down = 1, .indicator = {}},
         [](FeedReceivers& r) { auto gone = std::move(r.luld); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto channels = make_channels();
        // The receiver is released before the dispatch, so the send finds nobody listening.
        c.release(channels.receivers);
        EXPECT_EQ(dispatch(c.payload, channels.senders), c.stop);
    }
}

TEST(DispatchEnvelope, TheRelayGoesOnPastADiscardedBand) {
    auto channels = make_channels();
    { auto gone = std::move(channels.receivers.luld); }  // LULD switched off
    // A band sent to a channel whose consumer is gone is dropped without stopping, and the depth
    // message after it is still delivered.
    EXPECT_FALSE(
        dispatch(LuldPayload{.symbol = "AAPL", .limit_up = 2, .limit_down = 1, .indicator = {}},
                 channels.senders));
    EXPECT_FALSE(dispatch(depth_at(4), channels.senders));
    EXPECT_EQ(drain(channels.receivers.depth), std::vector{row_at(4)});
}

TEST(DispatchEnvelope, ASnapshotCutShortByAGoneConsumerEndsWithoutStop) {
    // Depth holds one row and the snapshot has four entries, so the producer takes the first slot,
    // then waits on the second row while the test reads the first and then drops the consumer.
    auto channels = make_channels(1);
    // -1 means the producer has not yet written its result; it becomes 1 for stop and 0 otherwise.
    std::atomic<int> outcome{-1};
    SnapshotPayload snapshot{
        .symbol = "AAPL",
        .bids = {entry(0, "bid", 3, ""), entry(1, "bid", 2, ""), entry(2, "bid", 1, "")},
        .asks = {entry(0, "ask", 4, "")}};
    auto producer = runtime::spawn_joinable([](L2Payload payload, const FeedSenders& senders,
                                               std::atomic<int>& outcome) -> runtime::Task<void> {
        const bool stop = co_await dispatch_envelope(std::move(payload), senders);
        outcome = stop ? 1 : 0;
    }(std::move(snapshot), channels.senders, outcome));

    // The 10 s limit only keeps a hang from blocking the run; the row arrives as soon as the
    // producer starts.
    auto first = receive_within(channels.receivers.depth, 10s);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, snapshot_row(0, BookSide::Bid, 3, ""));
    { auto gone = std::move(channels.receivers.depth); }  // the consumer ends mid-snapshot

    // After the join the flag is 0: a snapshot cut short by its consumer ends quietly rather than
    // stopping the relay.
    runtime::block_on(producer.join());
    EXPECT_EQ(outcome, 0);
    // A plain depth message sent afterwards does report stop, as the depth receiver is still gone.
    EXPECT_TRUE(dispatch(depth_at(1), channels.senders));  // the next depth message stops
}

// With depth full at capacity 1, the producer's depth dispatch must wait, and the trade dispatch
// after it in the same task cannot run, so a full channel holds back later messages of other
// kinds.
TEST(DispatchEnvelope, AFullDepthChannelHoldsBackTheFollowingTrade) {
    auto channels = make_channels(1);
    // Filling the only slot by hand before the producer starts is what makes its depth send wait.
    ASSERT_TRUE(channels.senders.depth.try_send(row_at(0)).has_value());
    // The payloads are built outside the co_await expressions: g++ 12 destroys an aggregate
    // temporary argument there twice.
    L2Payload depth = depth_at(1);
    L2Payload trade =
        TradePayload{.symbol = "AAPL", .time = "t", .price = 1, .size = 1, .exchange = ""};
    auto producer = runtime::spawn_joinable(
        [](L2Payload depth, L2Payload trade, const FeedSenders& senders) -> runtime::Task<void> {
            co_await dispatch_envelope(std::move(depth), senders);
            co_await dispatch_envelope(std::move(trade), senders);
        }(std::move(depth), std::move(trade), channels.senders));

    // Give the producer every chance to run ahead; it must not.
    std::this_thread::sleep_for(100ms);
    // Neither finished nor sent the trade: the producer is still waiting on depth.
    EXPECT_FALSE(producer.is_finished());
    EXPECT_FALSE(channels.receivers.trades.ready());

    // Taking the preloaded row frees the slot, letting the depth row 1 in and the trade after it.
    EXPECT_EQ(channels.receivers.depth.try_receive(), row_at(0));
    auto received = receive_within(channels.receivers.trades, 10s);
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->time, "t");
    // Row 1 is already queued once the trade has arrived, since depth was sent first.
    EXPECT_EQ(drain(channels.receivers.depth), std::vector{row_at(1)});
    runtime::block_on(producer.join());
}

TEST(DispatchEnvelope, ASlowConsumerLosesNothingAndKeepsTheOrder) {
    // 2000 messages through a depth channel of capacity 4 make the producer wait many times, so
    // any loss or reordering on a wait would show.
    constexpr int kMessages = 2000;
    auto channels = make_channels(4);
    auto producer = runtime::spawn_joinable([](const FeedSenders& senders) -> runtime::Task<void> {
        for (int i = 0; i < kMessages; ++i) {
            L2Payload payload = depth_at(i);
            const bool stop = co_await dispatch_envelope(std::move(payload), senders);
            // Inside the coroutine an EXPECT still reports, while an ASSERT's plain return would
            // not fit a coroutine.
            EXPECT_FALSE(stop);
        }
    }(channels.senders));
    std::vector<std::int32_t> positions;
    // Each row gets its own 10 s limit; a missing row fails at once rather than hanging.
    while (positions.size() < kMessages) {
        auto row = receive_within(channels.receivers.depth, 10s);
        ASSERT_TRUE(row.has_value());
        positions.push_back(row->position);
    }
    runtime::block_on(producer.join());
    // ASSERT_EQ stops at the first wrong position instead of reporting up to 2000 failures;
    // position i must hold i, so nothing was lost or reordered.
    for (int i = 0; i < kMessages; ++i) {
        ASSERT_EQ(positions[i], i);
    }
}

}  // namespace
}  // namespace orderlens
