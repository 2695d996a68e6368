// Starting the broker feed: the TWS API connection with client-id retry and the four
// subscription tasks for the symbol's stock contract.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "feed/src/args.hpp"
#include "feed/src/records.hpp"
#include "platform/runtime/error.hpp"
#include "platform/runtime/stop_signal.hpp"

namespace orderlens::ibkr {

class IbkrClient;

struct IbkrFeed {
    runtime::Receiver<DepthRow> depth;
    runtime::Receiver<TradeTick> trades;
    runtime::Receiver<RtVolumeUpdate> rt_volume;
    runtime::Receiver<CompanyInfoItem> company_info;
    std::shared_ptr<IbkrClient> client;
};

runtime::Task<std::expected<IbkrFeed, Error>> start_ibkr_feed(Args args, std::string symbol,
                                                              runtime::StopReceiver stop);

}  // namespace orderlens::ibkr
