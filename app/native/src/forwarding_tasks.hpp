// The consumers of a connection's trade, RT volume, company information, depth status and LULD
// channels: each keeps its records in the shared state, forwards them to the page, or both.
// Each ends when its stop signal is raised (or its sender is gone) or its channel ends.
#pragma once

#include <memory>
#include <string>

#include "app/native/src/app_state.hpp"
#include "feed/src/records.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/stop_signal.hpp"
#include "platform/webview/shell.hpp"

namespace orderlens {

// One "trade-update" per trade, unfiltered.
runtime::Task<void> trade_task(webview::AppHandlePtr app, runtime::Receiver<TradeTick> trades,
                               runtime::StopReceiver stop);

// Keeps the latest positive total volume and VWAP for the depth updates; emits nothing.
runtime::Task<void> rt_volume_task(std::shared_ptr<AppState> state,
                                   runtime::Receiver<RtVolumeUpdate> updates,
                                   runtime::StopReceiver stop);

// Stores each record, then emits "company-info". An absent item (the broker found nothing)
// ends the task as the end of the channel does.
runtime::Task<void> company_info_task(webview::AppHandlePtr app, std::shared_ptr<AppState> state,
                                      runtime::Receiver<CompanyInfoItem> records,
                                      runtime::StopReceiver stop);

// One "depth-status" per text, the empty text included.
runtime::Task<void> depth_status_task(webview::AppHandlePtr app,
                                      runtime::Receiver<std::string> texts,
                                      runtime::StopReceiver stop);

// Watches only the LULD stop signal. Says "luld-connection-status" true at its start when LULD
// is enabled, forwards every band as "luld-update" with the connection's symbol, and says
// false when it ends by itself.
runtime::Task<void> luld_task(webview::AppHandlePtr app, std::string symbol,
                              std::shared_ptr<AppState> state, runtime::Receiver<LuldBand> bands,
                              runtime::StopReceiver luld_stop);

}  // namespace orderlens
