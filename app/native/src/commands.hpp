// The bodies of the page's connection and view commands. Each runs inside its command's task
// and returns its outcome; the dispatcher turns the outcome into the page's answer.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "app/native/src/app_state.hpp"
#include "app/native/src/page_payloads.hpp"
#include "platform/runtime/error.hpp"
#include "platform/runtime/task.hpp"
#include "platform/webview/shell.hpp"

namespace orderlens::commands {

// An error is the text the page's request is rejected with.
using Outcome = std::expected<void, std::string>;

// A connection start's outcome as a command's: its error text unchanged.
Outcome from_start(const std::expected<void, Error>& started);

// The smallest depth the page can choose; smaller ones are raised to it.
inline constexpr std::uint64_t kMinimumDepth = 10;

// Stores the depth and starts a connection for the trimmed, upper-cased symbol; fails with
// "Symbol cannot be empty" (changing nothing) or with the start's error.
runtime::Task<Outcome> connect(webview::AppHandlePtr app, std::shared_ptr<AppState> state,
                               std::string symbol, std::uint64_t depth);

// Stops the connection, tells the page it is down and resets the window title. Holds the
// connection lock throughout, so that a start under way either finishes first or begins
// after, and the page never hears of a connection that comes up after it was told it went down.
runtime::Task<void> disconnect(webview::AppHandlePtr app, std::shared_ptr<AppState> state);

// Stores the depth, asks the depth task for one update and saves the depth in the settings
// file (a failed save is ignored).
runtime::Task<void> set_depth(AppState& state, std::uint64_t depth);

runtime::Task<void> set_stats_visible(AppState& state, bool visible);

// Stores the choice, then asks the shell; the stored choice stays when the shell fails.
runtime::Task<Outcome> set_always_on_top(webview::AppHandle& app, std::string_view window_label,
                                         AppState& state, bool enabled);

// Stores the flag and restarts a running connection so that it takes effect; turning it off
// then tells the page the LULD feed is down.
runtime::Task<Outcome> set_luld_enabled(webview::AppHandlePtr app, std::shared_ptr<AppState> state,
                                        bool enabled);

// The seven values, taken together under their locks.
runtime::Task<StatePayload> get_state(AppState& state);

Outcome close_window(webview::AppHandle& app, std::string_view window_label);

}  // namespace orderlens::commands
