#include "feed/src/ibkr_client.hpp"

#include "platform/log/log.hpp"

namespace orderlens::ibkr_client {

runtime::Task<void> hold_direct_client(std::string symbol, runtime::StopReceiver stop,
                                       std::shared_ptr<ibkr::IbkrClient> client) {
    // A sender that is gone counts as raised; a change that leaves the value false waits on.
    while (!stop.is_raised()) {
        co_await stop.changed();
    }
    client.reset();
    log::info(log::kIbkrClient, "IBKR direct connection released for {}", symbol);
}

}  // namespace orderlens::ibkr_client
