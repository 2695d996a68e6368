/*
 * Connects to the broker and starts the background tasks that fill the feed's four channels for
 * one symbol. A connection failure returns before any channel or task exists. Otherwise each
 * subscription task is spawned with its own channel sender and its own reference to the shared
 * client, so the returned IbkrFeed holds only the receiving ends. A holder task keeps one more
 * client reference until the stop signal is raised.
 */
#include "feed/src/ibkr_feed.hpp"

#include "feed/src/ibkr_client.hpp"
#include "feed/src/ibkr_connect.hpp"
#include "feed/src/ibkr_contract_details.hpp"
#include "feed/src/ibkr_market_depth.hpp"
#include "feed/src/ibkr_rt_volume.hpp"
#include "feed/src/ibkr_trades.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/task.hpp"

namespace orderlens::ibkr {

namespace {
constexpr std::size_t kDepthCapacity = 1000;
constexpr std::size_t kTradesCapacity = 1000;
constexpr std::size_t kRtVolumeCapacity = 200;
constexpr std::size_t kCompanyInfoCapacity = 4;
}  // namespace

runtime::Task<std::expected<IbkrFeed, Error>> start_ibkr_feed(Args args, std::string symbol,
                                                              runtime::StopReceiver stop) {
    auto client = co_await connect_ibkr_with_retry(args);
    if (!client) {
        co_return std::unexpected(std::move(client.error()));
    }

    auto [depth_tx, depth_rx] = runtime::make_channel<DepthRow>(kDepthCapacity);
    log::info(log::kIbkr, "Subscribing to market depth for {} ({} rows, smart_depth=true)", symbol,
              args.ibkr_rows);
    runtime::spawn(run_market_depth_task(*client, stock_contract(symbol), symbol, args.ibkr_rows,
                                         std::move(depth_tx)));

    auto [trades_tx, trades_rx] = runtime::make_channel<TradeTick>(kTradesCapacity);
    // The RT volume task gets a second sender on the trades channel, so trades from both
    // subscriptions arrive on the same receiver.
    runtime::Sender<TradeTick> rt_volume_trades_tx = trades_tx;
    log::info(log::kIbkr, "Subscribing to tick-by-tick trades for {}", symbol);
    runtime::spawn(run_trades_task(*client, stock_contract(symbol), symbol, std::move(trades_tx)));

    auto [volume_tx, volume_rx] = runtime::make_channel<RtVolumeUpdate>(kRtVolumeCapacity);
    log::info(log::kIbkr, "Subscribing to RT Volume for {}", symbol);
    runtime::spawn(run_rt_volume_task(*client, stock_contract(symbol), symbol, std::move(volume_tx),
                                      std::move(rt_volume_trades_tx)));

    auto [info_tx, info_rx] = runtime::make_channel<CompanyInfoItem>(kCompanyInfoCapacity);
    runtime::spawn(run_contract_details_task(*client, symbol, std::move(info_tx)));

    // Copied before the holder task takes the original by move, since *client is empty after that
    // move.
    std::shared_ptr<IbkrClient> result_client = *client;
    runtime::spawn(ibkr_client::hold_direct_client(symbol, std::move(stop), std::move(*client)));

    co_return IbkrFeed{std::move(depth_rx), std::move(trades_rx), std::move(volume_rx),
                       std::move(info_rx), std::move(result_client)};
}

}  // namespace orderlens::ibkr
