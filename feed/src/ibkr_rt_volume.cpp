/*
 * Subscribes to market data for one contract through the shared retry loop and turns two tick
 * kinds into sends on the volume channel. Volume size ticks become volume updates. RT Volume
 * strings that parse become a VWAP update followed by a trade. Other ticks are ignored and
 * non-notice broker messages are only logged. The task ends when the volume channel refuses a send
 * or is found closed at a retry check, while a closed trades channel never ends it.
 */
#include "feed/src/ibkr_rt_volume.hpp"

#include "feed/src/ibkr_subscription_loop.hpp"
#include "feed/src/rt_volume.hpp"

namespace orderlens::ibkr {

namespace {

constexpr SubscriptionTexts kTexts{
    "Failed to subscribe to RT Volume for {}: {}, retrying in 2s...",
    "RT Volume subscription active for {}",
    "RT Volume stream ended for {}, re-subscribing in 2s...",
    "RtVolume receiver dropped for {}, stopping retry loop",
};

}  // namespace

runtime::Task<void> run_rt_volume_task(std::shared_ptr<IbkrClient> client, tws::Contract contract,
                                       std::string symbol,
                                       runtime::Sender<RtVolumeUpdate> volume_tx,
                                       runtime::Sender<TradeTick> trades_tx) {
    // Awaited by run_subscription_loop once per item, before the next item is taken. It captures
    // the task's parameters by reference, and these live in this coroutine frame for the whole
    // loop.
    auto handle = [&](tws::MarketDataItem item) -> runtime::Task<ItemOutcome> {
        if (const auto* tick = std::get_if<tws::TickSize>(&item)) {
            if (tick->tick_type != kVolumeTick) {
                co_return ItemOutcome::Continue;
            }
            // A volume update sets only the first field, the size times 100, and leaves the VWAP
            // field at 0. For example, a size of 12 gives 1200.0.
            const RtVolumeUpdate volume{tick->size * 100.0, 0.0};
            const auto sent = co_await volume_tx.send(volume);
            if (!sent) {
                log::debug(log::kIbkr, "Volume receiver dropped for {}", symbol);
                co_return ItemOutcome::EndTask;
            }
            co_return ItemOutcome::Continue;
        }
        if (const auto* tick = std::get_if<tws::TickString>(&item)) {
            if (tick->tick_type != kRtVolumeTick) {
                co_return ItemOutcome::Continue;
            }
            auto reading = parse_rt_volume(tick->value);
            if (!reading) {
                co_return ItemOutcome::Continue;  // rejected texts are dropped silently
            }
            // A VWAP update is the mirror case: volume 0 and only the parsed VWAP set, so each
            // update carries one of the two readings.
            const RtVolumeUpdate vwap{0.0, reading->vwap};
            const auto sent = co_await volume_tx.send(vwap);
            if (!sent) {
                log::debug(log::kIbkr, "RtVolume receiver dropped for {}", symbol);
                co_return ItemOutcome::EndTask;
            }
            // Without a trades consumer only the trade is lost; volume and VWAP go on.
            co_await trades_tx.send(std::move(reading->trade));
            co_return ItemOutcome::Continue;
        }
        // Any item that is neither tick kind is taken as a broker message. Notices are passed over
        // and other messages are only logged, so no broker message ends the subscription.
        const auto& message = std::get<tws::BrokerMessage>(item);
        if (!message.is_notice()) {
            log::warn(log::kIbkr, "RT Volume tick error for {}: {}", symbol,
                      message.display_text());
        }
        co_return ItemOutcome::Continue;
    };
    // The retry check looks only at volume_tx, so the loop stops re-subscribing only when the
    // volume consumer is gone.
    co_await run_subscription_loop(
        symbol, kTexts, [&] { return client->market_data(contract, "233", false, false); }, handle,
        [&] { return volume_tx.is_closed(); });
}

}  // namespace orderlens::ibkr
