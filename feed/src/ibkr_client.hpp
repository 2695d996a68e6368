// The broker connection holder: keeps one reference to the shared client until the
// connection's stop signal, so the client outlives the start even before the subscription
// tasks hold theirs.
#pragma once

#include <memory>
#include <string>

#include "feed/src/ibkr_connect.hpp"
#include "platform/runtime/stop_signal.hpp"

namespace orderlens::ibkr_client {

runtime::Task<void> hold_direct_client(std::string symbol, runtime::StopReceiver stop,
                                       std::shared_ptr<ibkr::IbkrClient> client);

}  // namespace orderlens::ibkr_client
