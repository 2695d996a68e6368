// The seven events the backend sends to the page, and the two emitters other code shares.
// Every emitter ignores the result: a failed emission is simply lost.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/native/src/page_payloads.hpp"
#include "platform/webview/shell.hpp"

namespace orderlens {

inline constexpr std::string_view kDepthUpdateEvent = "depth-update";
inline constexpr std::string_view kConnectionStatusEvent = "connection-status";
inline constexpr std::string_view kCompanyInfoEvent = "company-info";
inline constexpr std::string_view kTradeUpdateEvent = "trade-update";
inline constexpr std::string_view kLuldConnectionStatusEvent = "luld-connection-status";
inline constexpr std::string_view kLuldUpdateEvent = "luld-update";
inline constexpr std::string_view kDepthStatusEvent = "depth-status";

// The rows the page's time and sales keeps (its MAX_TAS_ROWS).
inline constexpr std::size_t kTimeAndSalesRows = 200;

bool emit_connection_status(webview::AppHandle& app, ConnectionStatusPayload payload);

bool emit_luld_connection_status(webview::AppHandle& app, bool connected);

}  // namespace orderlens
