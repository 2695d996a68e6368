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

// A depth row from a "depth" payload or a snapshot entry, which name their fields alike.
template <typename Source>
DepthRow row_from(Source& source, DepthOperation operation) {
    return DepthRow{
        .exchange = std::move(source.exchange),
        .price = source.price,
        .size = source.size,
        .position = source.position,
        .side = side_of(source.side),
        .operation = operation,
    };
}

// Waits for room and puts the record in; false when the channel's consumer is gone.
template <typename T>
runtime::Task<bool> deliver(const runtime::Sender<T>& sender, T record) {
    auto sent = co_await sender.send(std::move(record));
    co_return sent.has_value();
}

runtime::Task<bool> dispatch(DepthPayload depth, const FeedSenders& senders) {
    DepthRow row = row_from(depth, depth_operation_from_code(depth.operation));
    const bool sent = co_await deliver(senders.depth, std::move(row));
    co_return !sent;
}

runtime::Task<bool> dispatch(TradePayload trade, const FeedSenders& senders) {
    TradeTick tick{
        .time = std::move(trade.time),
        .exchange = std::move(trade.exchange),
        .price = trade.price,
        .size = trade.size,
    };
    const bool sent = co_await deliver(senders.trades, std::move(tick));
    co_return !sent;
}

runtime::Task<bool> dispatch(RtVolumePayload volume, const FeedSenders& senders) {
    RtVolumeUpdate update{.total_volume = volume.total_volume, .vwap = volume.vwap};
    const bool sent = co_await deliver(senders.rt_volume, update);
    co_return !sent;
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

// Inserts the rows of one side's list in order; false once the depth consumer is gone.
runtime::Task<bool> insert_rows(std::vector<SnapshotEntry>& entries, const FeedSenders& senders) {
    for (SnapshotEntry& entry : entries) {
        DepthRow row = row_from(entry, DepthOperation::Insert);
        const bool sent = co_await deliver(senders.depth, std::move(row));
        if (!sent) {
            co_return false;
        }
    }
    co_return true;
}

// Bids first, then asks; the book is not cleared. Once the depth consumer is gone the rest of
// the snapshot is dropped without a stop: the next depth message reports it.
runtime::Task<bool> dispatch(SnapshotPayload snapshot, const FeedSenders& senders) {
    const bool bids_sent = co_await insert_rows(snapshot.bids, senders);
    if (bids_sent) {
        co_await insert_rows(snapshot.asks, senders);
    }
    co_return false;
}

runtime::Task<bool> dispatch(DepthStatusPayload status, const FeedSenders& senders) {
    co_await deliver(senders.depth_status, std::move(status.message));
    co_return false;
}

runtime::Task<bool> dispatch(LuldPayload luld, const FeedSenders& senders) {
    LuldBand band{.limit_up = luld.limit_up, .limit_down = luld.limit_down};
    co_await deliver(senders.luld, band);
    co_return false;
}

}  // namespace

runtime::Task<bool> dispatch_envelope(L2Payload payload, const FeedSenders& senders) {
    // Each co_await here stands alone as an initializer: g++ 12 miscompiles some temporaries
    // and conditions inside co_await expressions.
    runtime::Task<bool> task =
        std::visit([&senders](auto& kind) { return dispatch(std::move(kind), senders); }, payload);
    const bool stop = co_await std::move(task);
    co_return stop;
}

}  // namespace orderlens
