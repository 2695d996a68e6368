/*
 * Keeps a market-depth subscription running for one symbol and forwards its rows on the depth
 * channel. run_subscription_loop is handed the log texts, a function that opens the subscription
 * with the row count and true, the per-item handler, and a check for a closed channel. handle
 * converts both row kinds with to_depth_row and passes them to deliver; broker messages are only
 * logged and never end the task.
 */
#include "feed/src/ibkr_market_depth.hpp"

#include "feed/src/ibkr_conversions.hpp"
#include "feed/src/ibkr_subscription_loop.hpp"

namespace orderlens::ibkr {

namespace {

constexpr SubscriptionTexts kTexts{
    "Failed to subscribe to market depth for {}: {}, retrying in 2s...",
    "Market depth subscription active for {}",
    "Market depth stream ended for {}, re-subscribing in 2s...",
    "Depth receiver dropped for {}, stopping retry loop",
};

}  // namespace

runtime::Task<void> run_market_depth_task(std::shared_ptr<IbkrClient> client,
                                          tws::Contract contract, std::string symbol,
                                          std::int32_t rows, runtime::Sender<DepthRow> sender) {
    // A failed send means the depth receiver is gone, and EndTask is how the loop learns to stop.
    auto deliver = [&](DepthRow row) -> runtime::Task<ItemOutcome> {
        const auto sent = co_await sender.send(std::move(row));
        if (!sent) {
            log::debug(log::kIbkr, "Depth receiver dropped for {}", symbol);
            co_return ItemOutcome::EndTask;
        }
        co_return ItemOutcome::Continue;
    };
    auto handle = [&](tws::DepthItem item) -> runtime::Task<ItemOutcome> {
        if (const auto* row = std::get_if<tws::MarketDepthRow>(&item)) {
            co_return co_await deliver(to_depth_row(*row));
        }
        if (const auto* row = std::get_if<tws::MarketMakerDepthRow>(&item)) {
            co_return co_await deliver(to_depth_row(*row));
        }
        // Neither row kind matched, so the item is taken as a broker message; notices and errors
        // are both logged and the stream goes on.
        const auto& message = std::get<tws::BrokerMessage>(item);
        if (message.is_notice()) {
            log::warn(log::kIbkr, "Depth notice for {}: {}", symbol, message.message);
        } else {
            log::warn(log::kIbkr, "Depth error for {}: {}", symbol, message.display_text());
        }
        co_return ItemOutcome::Continue;
    };
    // The lambdas capture by reference the parameters held in this coroutine's frame, which lasts
    // while the loop is awaited.
    co_await run_subscription_loop(
        symbol, kTexts, [&] { return client->market_depth(contract, rows, true); }, handle,
        [&] { return sender.is_closed(); });
}

}  // namespace orderlens::ibkr
