// The RT Volume task: market data with the RT Volume generic tick for the symbol's stock
// contract. Volume size ticks give the total volume; RT Volume strings give the VWAP and a
// trade for time and sales beside the tick-by-tick trades.
#pragma once

#include <memory>
#include <string>

#include "feed/src/ibkr_connect.hpp"
#include "feed/src/records.hpp"

namespace orderlens::ibkr {

inline constexpr int kVolumeTick = 8;
inline constexpr int kRtVolumeTick = 48;

runtime::Task<void> run_rt_volume_task(std::shared_ptr<IbkrClient> client, tws::Contract contract,
                                       std::string symbol,
                                       runtime::Sender<RtVolumeUpdate> volume_tx,
                                       runtime::Sender<TradeTick> trades_tx);

}  // namespace orderlens::ibkr
