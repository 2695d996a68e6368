// Starting the market-data connection for one symbol: the only way a connection starts.
// Starts never overlap; each first stops the connection before it.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "app/native/src/app_state.hpp"
#include "platform/runtime/error.hpp"
#include "platform/webview/shell.hpp"

namespace orderlens {

// `symbol` is already trimmed and upper-cased by the caller. Only the tunnel route can fail;
// the error's text is what the caller shows.
runtime::Task<std::expected<void, Error>> start_connection(webview::AppHandlePtr app,
                                                           std::shared_ptr<AppState> state,
                                                           std::string symbol);

// The one start made at start-up for the command line's symbol; a failure is only logged.
runtime::Task<void> auto_connect_task(webview::AppHandlePtr app, std::shared_ptr<AppState> state,
                                      std::string symbol);

}  // namespace orderlens
