#include "app/native/src/stop_streams.hpp"

#include <utility>

#include "platform/log/log.hpp"

namespace orderlens {
namespace {

// Takes the sender out of its slot, raises the signal and drops the sender, so its receivers
// see the raise and then a closed signal.
runtime::Task<void> raise_and_drop(AppState::StopSlot& slot) {
    auto guard = co_await slot.lock();
    if (std::optional<runtime::StopSender> sender = std::exchange(*guard, std::nullopt)) {
        sender->raise();
    }
}

// Cancels the slot's task and waits for its end while still holding the slot.
runtime::Task<void> cancel_and_await(AppState::TaskSlot& slot) {
    auto guard = co_await slot.lock();
    if (std::optional<runtime::JoinHandle> handle = std::exchange(*guard, std::nullopt)) {
        handle->cancel();
        co_await handle->join();
    }
}

}  // namespace

runtime::Task<void> stop_streams(AppState& state) {
    co_await raise_and_drop(state.shutdown_tx);
    co_await cancel_and_await(state.depth_task_handle);
    co_await cancel_and_await(state.trade_task_handle);
    co_await cancel_and_await(state.rt_volume_task_handle);
    co_await cancel_and_await(state.company_info_task_handle);
    co_await cancel_and_await(state.depth_status_task_handle);
    co_await raise_and_drop(state.luld_shutdown_tx);
    co_await cancel_and_await(state.luld_task_handle);
    log::info(log::kGui, "LULD WS disconnected");
    co_await store(state.connected, false);
    co_await store(state.total_volume, 0.0);
    co_await store(state.vwap, 0.0);
}

}  // namespace orderlens
