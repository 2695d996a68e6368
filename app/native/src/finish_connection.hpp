// The last step of every successful connection start: marks the connection as up, tells the
// page, titles the window and starts the six consumer tasks, keeping their join handles.
#pragma once

#include <memory>
#include <string>

#include "app/native/src/app_state.hpp"
#include "feed/src/records.hpp"
#include "platform/runtime/stop_signal.hpp"
#include "platform/webview/shell.hpp"

namespace orderlens {

// `receivers` come in the order of FeedSenders; `stop` is a receiver of the connection's new
// stop signal. The LULD task gets a stop signal of its own, kept in luld_shutdown_tx.
runtime::Task<void> finish_connection(webview::AppHandlePtr app, std::shared_ptr<AppState> state,
                                      std::string symbol, std::string protocol,
                                      runtime::StopReceiver stop, FeedReceivers receivers);

}  // namespace orderlens
