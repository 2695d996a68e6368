/*
 * Subscribes to tick-by-tick trades for one contract through the shared retry loop, converting
 * each trade with to_trade_tick and sending it on the trades channel. Broker messages are logged
 * and skipped. The exception is one whose text holds 10189, which ends the task for good. A
 * refused send, or a trades channel found closed at a retry check, ends it too.
 */
#include "feed/src/ibkr_trades.hpp"

#include "feed/src/ibkr_conversions.hpp"
#include "feed/src/ibkr_subscription_loop.hpp"

namespace orderlens::ibkr {

namespace {

constexpr SubscriptionTexts kTexts{
    "Failed to subscribe to trades for {}: {}, retrying in 2s...",
    "Trade tick subscription active for {}",
    "Trade tick stream ended for {}, re-subscribing in 2s...",
    "Trade receiver dropped for {}, stopping retry loop",
};

}  // namespace

runtime::Task<void> run_trades_task(std::shared_ptr<IbkrClient> client, tws::Contract contract,
                                    std::string symbol, runtime::Sender<TradeTick> trades_tx) {
    auto handle = [&](tws::TickByTickItem item) -> runtime::Task<ItemOutcome> {
        if (const auto* trade = std::get_if<tws::TickByTickTrade>(&item)) {
            const auto sent = co_await trades_tx.send(to_trade_tick(*trade));
            if (!sent) {
                log::debug(log::kIbkr, "Trade receiver dropped for {}", symbol);
                co_return ItemOutcome::EndTask;
            }
            co_return ItemOutcome::Continue;
        }
        // Every broker message about the request, notices included, is an error here.
        const std::string text = std::get<tws::BrokerMessage>(item).display_text();
        // This is a text match on the code anywhere in the display text. Returning EndTask makes
        // the loop return at once, so no re-subscription follows.
        if (text.find("10189") != std::string::npos) {
            log::warn(log::kIbkr,
                      "Tick-by-tick not supported for {} \u2014 using RT Volume fallback for T&S",
                      symbol);
            co_return ItemOutcome::EndTask;
        }
        log::warn(log::kIbkr, "Trade tick error for {}: {}", symbol, text);
        co_return ItemOutcome::Continue;
    };
    // The retry check looks at trades_tx, the same channel whose refused send ends the task.
    co_await run_subscription_loop(
        symbol, kTexts, [&] { return client->tick_by_tick(contract, "AllLast", 0, false); }, handle,
        [&] { return trades_tx.is_closed(); });
}

}  // namespace orderlens::ibkr
