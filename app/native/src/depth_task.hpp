// The consumer of a connection's depth rows: applies every row to the book and, on a 100 ms
// tick when rows arrived or the depth changed, emits one "depth-update" with the price levels
// and the order-flow metrics. When the rows end it tells the page the feed is gone.
#pragma once

#include <chrono>
#include <memory>

#include "app/native/src/app_state.hpp"
#include "feed/src/records.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/stop_signal.hpp"
#include "platform/webview/shell.hpp"

namespace orderlens {

inline constexpr std::chrono::milliseconds kDepthEmitPeriod{100};

runtime::Task<void> depth_task(webview::AppHandlePtr app, std::shared_ptr<AppState> state,
                               runtime::Receiver<DepthRow> rows, runtime::StopReceiver stop);

}  // namespace orderlens
