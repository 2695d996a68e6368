/*
 * Completes a connection start. It stores connected, reads ibkr_rows for the status event,
 * retitles the main window, and then spawns the consumer tasks one after another. Each join handle
 * goes into its own slot of the shared state. The depth, trade, RT volume, company information and
 * depth status tasks all receive the same `stop`. The LULD task gets a new stop signal, and its
 * sender is placed in luld_shutdown_tx before the task is spawned.
 */
#include "app/native/src/finish_connection.hpp"

#include "app/native/src/depth_task.hpp"
#include "app/native/src/forwarding_tasks.hpp"
#include "app/native/src/page_events.hpp"
#include "app/native/src/version.hpp"
#include "platform/runtime/task.hpp"

namespace orderlens {
namespace {

// Stores the handle of a task that was just spawned. A handle the slot still held is dropped,
// which leaves its task running on its own.
runtime::Task<void> keep_handle(AppState::TaskSlot& slot, runtime::JoinHandle handle) {
    // The slot holds an optional handle, so the new handle is wrapped before it is stored.
    std::optional<runtime::JoinHandle> kept(std::move(handle));
    co_await store(slot, std::move(kept));
}

}  // namespace

runtime::Task<void> finish_connection(webview::AppHandlePtr app, std::shared_ptr<AppState> state,
                                      std::string symbol, std::string protocol,
                                      runtime::StopReceiver stop, FeedReceivers receivers) {
    // Stored before the event is emitted, so the state already says connected when the page hears
    // it.
    co_await store(state->connected, true);
    // The row count comes from the state, not from the caller.
    const std::int32_t ibkr_rows = co_await load(state->ibkr_rows);
    emit_connection_status(
        *app, {.connected = true, .symbol = symbol, .ibkr_rows = ibkr_rows, .protocol = protocol});
    // Always titles the main window, whichever window started the connection.
    app->set_title(kMainWindowLabel, running_window_title(symbol));

    // Each task is spawned in a statement of its own: g++ 12 mishandles temporaries made
    // inside a co_await expression.
    runtime::JoinHandle depth =
        runtime::spawn_joinable(depth_task(app, state, std::move(receivers.depth), stop));
    co_await keep_handle(state->depth_task_handle, std::move(depth));
    runtime::JoinHandle trades =
        runtime::spawn_joinable(trade_task(app, std::move(receivers.trades), stop));
    co_await keep_handle(state->trade_task_handle, std::move(trades));
    runtime::JoinHandle volume =
        runtime::spawn_joinable(rt_volume_task(state, std::move(receivers.rt_volume), stop));
    co_await keep_handle(state->rt_volume_task_handle, std::move(volume));
    runtime::JoinHandle company = runtime::spawn_joinable(
        company_info_task(app, state, std::move(receivers.company_info), stop));
    co_await keep_handle(state->company_info_task_handle, std::move(company));
    runtime::JoinHandle status =
        runtime::spawn_joinable(depth_status_task(app, std::move(receivers.depth_status), stop));
    co_await keep_handle(state->depth_status_task_handle, std::move(status));

    // The receiver is subscribed before the sender is moved into the state, so it listens to the
    // sender that luld_shutdown_tx keeps.
    runtime::StopSender luld_stop;
    runtime::StopReceiver luld_stop_rx = luld_stop.subscribe();
    std::optional<runtime::StopSender> luld_sender(std::move(luld_stop));
    // The sender is in the state before the LULD task exists, so code that stops LULD finds it as
    // soon as the task runs.
    co_await store(state->luld_shutdown_tx, std::move(luld_sender));
    // Last use of `symbol`, so it is moved.
    runtime::JoinHandle luld = runtime::spawn_joinable(luld_task(
        app, std::move(symbol), state, std::move(receivers.luld), std::move(luld_stop_rx)));
    co_await keep_handle(state->luld_task_handle, std::move(luld));
}

}  // namespace orderlens
