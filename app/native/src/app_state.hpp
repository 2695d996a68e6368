// The one record shared by the page's commands and the connection's tasks. Every value sits
// behind its own fair asynchronous mutex, except `dirty`, an atomic flag.
//
// Lock rule: hold at most one value lock at a time (lock, copy in or out, release). The only
// exceptions: "get_state" takes symbol, connected, depth, ibkr_rows, company_info,
// stats_visible and always_on_top in that order and releases them in reverse;
// start_connection holds connect_lock for its whole run; stop_streams holds a task-handle slot
// while it awaits that task.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/native/src/metrics.hpp"
#include "app/native/src/order_book.hpp"
#include "feed/src/records.hpp"
#include "platform/runtime/async_mutex.hpp"
#include "platform/runtime/stop_signal.hpp"
#include "platform/runtime/task.hpp"

namespace orderlens {

// The connection part of the configuration, replaced only as a whole.
struct ConnectionSettings {
    std::string remote;    // the WebSocket relay URL
    std::string protocol;  // "quic", "quic-tunnel", anything else for the WebSocket relay
    std::string quic_url;
    std::string tunnel_quic_url;
    std::string tunnel_ibkr_host;
    std::optional<std::string> api_key;
    bool operator==(const ConnectionSettings&) const = default;
};

struct AppState {
    AppState(ConnectionSettings settings, std::uint64_t depth, std::int32_t ibkr_rows,
             bool luld_enabled)
        : ibkr_rows(ibkr_rows),
          depth(depth),
          luld_enabled(luld_enabled),
          settings(std::move(settings)) {}

    using TaskSlot = runtime::Mutex<std::optional<runtime::JoinHandle>>;
    using StopSlot = runtime::Mutex<std::optional<runtime::StopSender>>;

    runtime::Mutex<std::optional<std::string>> symbol;
    runtime::Mutex<DepthMetrics> metrics;
    runtime::Mutex<bool> connected{false};
    runtime::Mutex<std::optional<CompanyInfo>> company_info;
    runtime::Mutex<std::int32_t> ibkr_rows;
    runtime::Mutex<std::uint64_t> depth;  // price levels per side shown
    StopSlot shutdown_tx;
    TaskSlot depth_task_handle;
    TaskSlot trade_task_handle;
    TaskSlot rt_volume_task_handle;
    TaskSlot company_info_task_handle;
    TaskSlot depth_status_task_handle;
    runtime::Mutex<double> total_volume{0.0};
    runtime::Mutex<double> vwap{0.0};
    runtime::Mutex<bool> stats_visible{true};
    runtime::Mutex<bool> always_on_top{false};
    runtime::Mutex<bool> luld_enabled;
    StopSlot luld_shutdown_tx;
    TaskSlot luld_task_handle;
    runtime::Mutex<OrderBook> order_book;
    runtime::AsyncMutex connect_lock;
    runtime::Mutex<ConnectionSettings> settings;
    // Raised by "set_depth" to force one emission; swapped back by the depth task's ticks.
    std::atomic<bool> dirty{false};
};

// Lock, copy out, release.
template <typename T>
runtime::Task<T> load(runtime::Mutex<T>& value) {
    auto guard = co_await value.lock();
    co_return *guard;
}

// Lock, replace, release.
template <typename T>
runtime::Task<void> store(runtime::Mutex<T>& value, T replacement) {
    auto guard = co_await value.lock();
    *guard = std::move(replacement);
}

}  // namespace orderlens
