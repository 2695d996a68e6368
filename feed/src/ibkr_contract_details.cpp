#include "feed/src/ibkr_contract_details.hpp"

#include "platform/log/log.hpp"

namespace orderlens::ibkr {

runtime::Task<void> run_contract_details_task(std::shared_ptr<IbkrClient> client,
                                              std::string symbol,
                                              runtime::Sender<CompanyInfoItem> info_tx) {
    auto details = co_await client->contract_details(stock_contract(symbol));
    CompanyInfoItem item;
    if (!details) {
        log::warn(log::kIbkr, "Failed to fetch contract details for {}: {}", symbol,
                  details.error().text);
    } else if (details->empty()) {
        log::warn(log::kIbkr, "No contract details found for {}", symbol);
    } else {
        const auto& first = details->front();
        log::info(log::kIbkr, "{}: {} | {} / {}", symbol, first.long_name, first.industry,
                  first.category);
        item = CompanyInfo{first.long_name, first.industry, first.category};
    }
    co_await info_tx.send(std::move(item));  // a consumer already gone is no failure here
}

}  // namespace orderlens::ibkr
