// The market-depth subscription task: SMART depth rows for the symbol's stock contract,
// turned into depth rows for the depth task.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "feed/src/ibkr_connect.hpp"
#include "feed/src/records.hpp"

namespace orderlens::ibkr {

runtime::Task<void> run_market_depth_task(std::shared_ptr<IbkrClient> client,
                                          tws::Contract contract, std::string symbol,
                                          std::int32_t rows, runtime::Sender<DepthRow> sender);

}  // namespace orderlens::ibkr
