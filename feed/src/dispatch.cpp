// Relay payloads to feed records. Every send waits for room and completes before the next one
// starts, so records keep the order of the relay messages and nothing is dropped while a
// consumer lives. A gone consumer of depth rows, trades or RT volume stops the relay; the
// records of the other kinds are then just discarded.
#include "feed/src/dispatch.hpp"

#include <string_view>
#include <utility>

namespace orderlens {

namespace {

BookSide side_of(std::string_view side) {
    return side == "bid" ? BookSide::Bid : BookSide::Ask;
}

DepthOperation operation_of(std::int32_t code) {
    switch (code) {
        case 0:
            return DepthOperation::Insert;
        case 2:
            return DepthOperation::Delete;
        default:
            return DepthOperation::Update;
    }
}

// Waits for room and puts the record in; false when the channel's consumer is gone.
template <typename T>
runtime::Task<bool> deliver(const runtime::Sender<T>& sender, T record) {
    // send() is not const; a copy of the sender feeds the same channel.
    runtime::Sender<T> channel = sender;
    auto sent = co_await channel.send(std::move(record));
    co_return sent.has_value();
}

runtime::Task<bool> dispatch(DepthPayload depth, const FeedSenders& senders) {
    DepthRow row{
        .exchange = std::move(depth.exchange),
        .price = depth.price,
        .size = depth.size,
        .position = depth.position,
        .side = side_of(depth.side),
        .operation = operation_of(depth.operation),
    };
    co_return !co_await deliver(senders.depth, std::move(row));
}

runtime::Task<bool> dispatch(TradePayload trade, const FeedSenders& senders) {
    TradeTick tick{
        .time = std::move(trade.time),
        .exchange = std::move(trade.exchange),
        .price = trade.price,
        .size = trade.size,
    };
    co_return !co_await deliver(senders.trades, std::move(tick));
}

runtime::Task<bool> dispatch(RtVolumePayload volume, const FeedSenders& senders) {
    RtVolumeUpdate update{.total_volume = volume.total_volume, .vwap = volume.vwap};
    co_return !co_await deliver(senders.rt_volume, update);
}

runtime::Task<bool> dispatch(ContractInfoPayload info, const FeedSenders& senders) {
    CompanyInfoItem company = CompanyInfo{
        .long_name = std::move(info.long_name),
        .industry = std::move(info.industry),
        .category = std::move(info.category),
    };
    co_await deliver(senders.company_info, std::move(company));
    co_return false;
}

// Inserts every row, bids first; the book is not cleared. Once the depth consumer is gone the
// rest of the snapshot is dropped, and the next depth message reports the stop.
runtime::Task<bool> dispatch(SnapshotPayload snapshot, const FeedSenders& senders) {
    for (auto* rows : {&snapshot.bids, &snapshot.asks}) {
        for (SnapshotEntry& entry : *rows) {
            DepthRow row{
                .exchange = std::move(entry.exchange),
                .price = entry.price,
                .size = entry.size,
                .position = entry.position,
                .side = side_of(entry.side),
                .operation = DepthOperation::Insert,
            };
            if (!co_await deliver(senders.depth, std::move(row))) {
                co_return false;
            }
        }
    }
    co_return false;
}

runtime::Task<bool> dispatch(DepthStatusPayload status, const FeedSenders& senders) {
    co_await deliver(senders.depth_status, std::move(status.message));
    co_return false;
}

runtime::Task<bool> dispatch(LuldPayload luld, const FeedSenders& senders) {
    co_await deliver(senders.luld,
                     LuldBand{.limit_up = luld.limit_up, .limit_down = luld.limit_down});
    co_return false;
}

}  // namespace

runtime::Task<bool> dispatch_envelope(L2Payload payload, const FeedSenders& senders) {
    co_return co_await std::visit(
        [&senders](auto& kind) { return dispatch(std::move(kind), senders); }, payload);
}

}  // namespace orderlens
