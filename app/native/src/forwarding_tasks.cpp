/*
 * Holds five consumer loops of the same shape. Each awaits next_item on its stop receiver and its
 * channel, and breaks out on an empty result. It then writes the record into AppState through
 * store, emits a page event built from a payload, or both. State reads and writes go through the
 * awaited load and store calls rather than direct member access.
 */
#include "app/native/src/forwarding_tasks.hpp"

#include "app/native/src/consumer_wait.hpp"
#include "app/native/src/page_events.hpp"

// No co_await stands in a condition, and no temporary is made inside a co_await expression:
// g++ 12 miscompiles both.

namespace orderlens {

runtime::Task<void> trade_task(webview::AppHandlePtr app, runtime::Receiver<TradeTick> trades,
                               runtime::StopReceiver stop) {
    for (;;) {
        // An empty result ends the loop; every other value is a received trade.
        auto trade = co_await next_item(stop, trades);
        if (!trade) {
            break;
        }
        app->emit(kTradeUpdateEvent,
                  to_json(TradeUpdatePayload{std::move(trade->time), trade->price, trade->size,
                                             std::move(trade->exchange)}));
    }
}

runtime::Task<void> rt_volume_task(std::shared_ptr<AppState> state,
                                   runtime::Receiver<RtVolumeUpdate> updates,
                                   runtime::StopReceiver stop) {
    for (;;) {
        auto update = co_await next_item(stop, updates);
        if (!update) {
            break;
        }
        // "> 0.0" is false for NaN too, so only a usable value replaces the stored one.
        if (update->total_volume > 0.0) {
            // Each field is checked on its own: an update with total 0.0 and vwap 12.5 replaces
            // only the VWAP.
            co_await store(state->total_volume, update->total_volume);
        }
        if (update->vwap > 0.0) {
            co_await store(state->vwap, update->vwap);
        }
    }
}

runtime::Task<void> company_info_task(webview::AppHandlePtr app, std::shared_ptr<AppState> state,
                                      runtime::Receiver<CompanyInfoItem> records,
                                      runtime::StopReceiver stop) {
    for (;;) {
        auto record = co_await next_item(stop, records);
        if (!record) {
            break;
        }
        // An empty item returns at once, so no later record on this channel is read.
        if (!*record) {
            co_return;
        }
        const CompanyInfo& info = **record;
        // The state gets a copy, and `info` still feeds the payload; the state is written before
        // the page is told.
        std::optional<CompanyInfo> copy(info);
        co_await store(state->company_info, std::move(copy));
        app->emit(kCompanyInfoEvent, to_json(company_info_payload(info)));
    }
}

runtime::Task<void> depth_status_task(webview::AppHandlePtr app,
                                      runtime::Receiver<std::string> texts,
                                      runtime::StopReceiver stop) {
    for (;;) {
        auto text = co_await next_item(stop, texts);
        if (!text) {
            break;
        }
        // An empty text is forwarded like any other.
        app->emit(kDepthStatusEvent, depth_status_json(*text));
    }
}

runtime::Task<void> luld_task(webview::AppHandlePtr app, std::string symbol,
                              std::shared_ptr<AppState> state, runtime::Receiver<LuldBand> bands,
                              runtime::StopReceiver luld_stop) {
    // Read once at the start, so a later change of luld_enabled does not send the opening true
    // status.
    const bool enabled = co_await load(state->luld_enabled);
    if (enabled) {
        emit_luld_connection_status(*app, true);
    }
    for (;;) {
        auto band = co_await next_item(luld_stop, bands);
        if (!band) {
            break;
        }
        // The same symbol goes into every band's payload, and the last field is always empty.
        app->emit(kLuldUpdateEvent, to_json(LuldUpdatePayload{symbol, band->limit_up,
                                                              band->limit_down, std::nullopt}));
    }
    // Sent whether the loop ended by the LULD stop signal or by the end of the channel, and
    // whatever luld_enabled was.
    emit_luld_connection_status(*app, false);
}

}  // namespace orderlens
