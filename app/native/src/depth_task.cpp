/*
 * Drives one connection's depth view. depth_task waits on the stop signal, the row channel and a
 * 100 ms timer. Each row is applied to the order book under its lock. On a tick it emits when rows
 * arrived or "set_depth" raised dirty. The emission reads depth, book, metrics, volume and VWAP
 * one lock at a time, as app_state.hpp requires. When the rows end, the task marks the connection
 * down and tells the page.
 */
#include "app/native/src/depth_task.hpp"

#include "app/native/src/page_events.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/select.hpp"
#include "platform/runtime/timer.hpp"

namespace orderlens {
namespace {

// One emission: levels, metrics, volume and VWAP, each taken under its own lock in turn.
runtime::Task<void> emit_depth_update(webview::AppHandle& app, AppState& state) {
    // The depth is read first so the book's levels are cut to the number shown per side.
    const std::uint64_t depth = co_await load(state.depth);
    BookLevels levels;
    {
        auto book = co_await state.order_book.lock();
        levels = book_levels(*book, depth);
    }
    MetricsStep step;
    {
        auto metrics = co_await state.metrics.lock();
        // The metrics advance once per emission, not once per row, so each step spans at least one
        // tick.
        step = update_metrics(*metrics, levels.bids, levels.asks, levels.best_bid);
    }
    // Loaded before the payload is built: g++ 12 mishandles co_await inside a braced
    // initialiser.
    const double total_volume = co_await load(state.total_volume);
    const double vwap = co_await load(state.vwap);
    DepthUpdatePayload payload{
        .bids = std::move(levels.bids),
        .asks = std::move(levels.asks),
        .spread = levels.spread,
        .best_bid = levels.best_bid,
        .best_ask = levels.best_ask,
        .update_count = levels.update_count,
        .pressure = step.pressure,
        .pressure_z = step.pressure_z,
        .cum100 = step.cum100,
        .cum20 = step.cum20,
        .cum5 = step.cum5,
        .upticks = step.upticks,
        .downticks = step.downticks,
        .total_volume = total_volume,
        .vwap = vwap,
    };
    app.emit(kDepthUpdateEvent, to_json(payload));
}

// Marks the state disconnected, then reports the stored symbol and row count with no protocol.
runtime::Task<void> report_rows_ended(webview::AppHandle& app, AppState& state) {
    log::info(log::kGui, "WS depth stream ended");
    co_await store(state.connected, false);
    std::optional<std::string> symbol = co_await load(state.symbol);
    const std::int32_t ibkr_rows = co_await load(state.ibkr_rows);
    emit_connection_status(app, {.connected = false,
                                 .symbol = std::move(symbol),
                                 .ibkr_rows = ibkr_rows,
                                 .protocol = std::nullopt});
}

}  // namespace

runtime::Task<void> depth_task(webview::AppHandlePtr app, std::shared_ptr<AppState> state,
                               runtime::Receiver<DepthRow> rows, runtime::StopReceiver stop) {
    // Ticks every 100 ms; these ticks are the only times an update is emitted.
    runtime::Interval timer(kDepthEmitPeriod);
    // Records whether rows were applied since the last emission.
    bool changed = false;
    for (;;) {
        // Index 0 is the stop signal, 1 the rows and 2 the timer; the stop is listed first, as in
        // next_item.
        switch (co_await runtime::select(stop, rows, timer)) {
            case 0:
                if (stop.is_raised()) {
                    log::info(log::kGui, "WS depth background task shutting down");
                    co_return;
                }
                // A wake without a raised stop is marked seen, and the task goes back to waiting.
                stop.mark_seen();
                break;
            case 1: {
                std::optional<DepthRow> row = rows.try_receive();
                // The channel has ended on its own, not through the stop signal, so the page is
                // told the feed is gone.
                if (!row) {
                    co_await report_rows_ended(*app, *state);
                    co_return;
                }
                // The book lock is held only while one row is applied; it is released when this
                // case's block ends.
                auto book = co_await state->order_book.lock();
                apply_depth_row(*book, *row);
                changed = true;
                break;
            }
            default:
                // Consumes the tick so select does not report it again.
                timer.take_tick();
                // exchange clears dirty, so one set_depth yields one emission. A tick with no rows
                // and no request emits nothing, so a quiet book sends no events.
                if (state->dirty.exchange(false) || changed) {
                    co_await emit_depth_update(*app, *state);
                    changed = false;
                }
                break;
        }
    }
}

}  // namespace orderlens
