/*
 * Runs the page's connection and view commands against the shared AppState. Connect and
 * set_luld_enabled hand off to start_connection, whose error text becomes the outcome through
 * from_start. Disconnect holds connect_lock while it stops the streams and reports. The setters
 * store one value under its own lock. Get_state is the one place that holds several value locks at
 * once, in the order that app_state.hpp lays down.
 */
#include "app/native/src/commands.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/native/src/commands_symbol.hpp"
#include "app/native/src/page_events.hpp"
#include "app/native/src/settings.hpp"
#include "app/native/src/start_connection.hpp"
#include "app/native/src/stop_streams.hpp"
#include "app/native/src/version.hpp"

namespace orderlens::commands {
namespace {

// For example, ("close", "main") gives: could not close window "main": no such window.
std::string window_failure(std::string_view operation, std::string_view window_label) {
    return fmt::format("could not {} window \"{}\": no such window", operation, window_label);
}

}  // namespace

// A failed start passes only its text on to the page; success becomes an empty Outcome.
Outcome from_start(const std::expected<void, Error>& started) {
    if (!started) {
        return std::unexpected(started.error().text);
    }
    return {};
}

runtime::Task<Outcome> connect(webview::AppHandlePtr app, std::shared_ptr<AppState> state,
                               std::string symbol, std::uint64_t depth) {
    // The empty check comes before the depth is stored, so a blank symbol leaves the state as it
    // was.
    std::string normalized = normalize_symbol(symbol);
    if (normalized.empty()) {
        co_return std::unexpected(std::string("Symbol cannot be empty"));
    }
    // A requested depth of 5 is stored as 10; a depth of 25 stays 25.
    co_await store(state->depth, std::max(depth, kMinimumDepth));
    co_return from_start(co_await start_connection(std::move(app), state, std::move(normalized)));
}

runtime::Task<void> disconnect(webview::AppHandlePtr app, std::shared_ptr<AppState> state) {
    // The guard lives until the coroutine ends, so the stop, the status emission and the title
    // reset all run under the connection lock.
    const auto serialised = co_await state->connect_lock.lock();
    co_await stop_streams(*state);
    ConnectionStatusPayload status;
    status.connected = false;
    // The status carries the symbol and row count that are still stored, since nothing here clears
    // them.
    status.symbol = co_await load(state->symbol);
    status.ibkr_rows = co_await load(state->ibkr_rows);
    (void)emit_connection_status(*app, std::move(status));
    (void)app->set_title(kMainWindowLabel, idle_window_title());
}

runtime::Task<void> set_depth(AppState& state, std::uint64_t depth) {
    // Clamped the same way as in connect, so the saved setting never falls below kMinimumDepth.
    const std::uint64_t shown = std::max(depth, kMinimumDepth);
    co_await store(state.depth, shown);
    // The depth task's next tick emits an update even when no rows arrived, so the page redraws at
    // the new depth.
    state.dirty.store(true, std::memory_order_relaxed);
    (void)save_depth_setting(shown);
}

runtime::Task<void> set_stats_visible(AppState& state, bool visible) {
    co_await store(state.stats_visible, visible);
}

runtime::Task<Outcome> set_always_on_top(webview::AppHandle& app, std::string_view window_label,
                                         AppState& state, bool enabled) {
    // Stored before the shell call, so get_state reports the requested value even when the window
    // is missing.
    co_await store(state.always_on_top, enabled);
    if (!app.set_always_on_top(window_label, enabled)) {
        co_return std::unexpected(window_failure("change", window_label));
    }
    co_return Outcome{};
}

runtime::Task<Outcome> set_luld_enabled(webview::AppHandlePtr app, std::shared_ptr<AppState> state,
                                        bool enabled) {
    // Stored first, because the restart below is what makes a running connection act on the new
    // flag.
    co_await store(state->luld_enabled, enabled);
    // Awaited values are named before they are tested: g++ 12 miscompiles a co_await inside
    // an if condition.
    if (auto symbol = co_await load(state->symbol)) {
        // With no symbol, or with a symbol but no connection, there is nothing to restart and the
        // flag is only stored.
        const bool connected = co_await load(state->connected);
        if (connected) {
            const Outcome restarted =
                from_start(co_await start_connection(app, state, std::move(*symbol)));
            // A failed restart returns its error here, before any LULD status is emitted.
            if (!restarted) {
                co_return restarted;
            }
        }
    }
    // Turning the flag off always tells the page the LULD feed is down, whether or not a restart
    // happened.
    if (!enabled) {
        (void)emit_luld_connection_status(*app, false);
    }
    co_return Outcome{};
}

// All seven locks are held together so the payload is one consistent snapshot, with no command's
// change showing half applied.
runtime::Task<StatePayload> get_state(AppState& state) {
    // Taken in this order and held together; the guards are released in reverse.
    const auto symbol = co_await state.symbol.lock();
    const auto connected = co_await state.connected.lock();
    const auto depth = co_await state.depth.lock();
    const auto ibkr_rows = co_await state.ibkr_rows.lock();
    const auto company_info = co_await state.company_info.lock();
    const auto stats_visible = co_await state.stats_visible.lock();
    const auto always_on_top = co_await state.always_on_top.lock();
    StatePayload payload;
    payload.symbol = *symbol;
    payload.connected = *connected;
    payload.depth = *depth;
    payload.ibkr_rows = *ibkr_rows;
    // With no company info stored, the payload's field keeps its default.
    if (*company_info) {
        payload.company_info = company_info_payload(**company_info);
    }
    payload.stats_visible = *stats_visible;
    payload.always_on_top = *always_on_top;
    co_return payload;
}

// The shell reports failure when no window has this label.
Outcome close_window(webview::AppHandle& app, std::string_view window_label) {
    if (!app.close(window_label)) {
        return std::unexpected(window_failure("close", window_label));
    }
    return {};
}

}  // namespace orderlens::commands
