// The tick-by-tick trades task: "AllLast" trades for the symbol's stock contract, turned into
// trades for time and sales. It gives up for good when the broker says tick-by-tick data is
// not available (error 10189); the RT Volume task's trades then feed time and sales alone.
#pragma once

#include <memory>
#include <string>

#include "feed/src/ibkr_connect.hpp"
#include "feed/src/records.hpp"

namespace orderlens::ibkr {

runtime::Task<void> run_trades_task(std::shared_ptr<IbkrClient> client, tws::Contract contract,
                                    std::string symbol, runtime::Sender<TradeTick> trades_tx);

}  // namespace orderlens::ibkr
