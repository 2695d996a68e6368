/*
 * Asks the broker once for the symbol's contract details and sends one company-information item.
 * company_info_item turns the answer into that item with one log line. A failed request or an
 * empty list gives an empty item; otherwise the first entry's long name, industry and category are
 * used and any further entries are ignored.
 */
#include "feed/src/ibkr_contract_details.hpp"

#include "platform/log/log.hpp"

namespace orderlens::ibkr {

namespace {

// The item to send for the answer, with its one log line.
CompanyInfoItem company_info_item(
    const std::string& symbol,
    const std::expected<std::vector<tws::ContractDetails>, Error>& details) {
    if (!details) {
        log::warn(log::kIbkr, "Failed to fetch contract details for {}: {}", symbol,
                  details.error().text);
        return std::nullopt;
    }
    if (details->empty()) {
        log::warn(log::kIbkr, "No contract details found for {}", symbol);
        return std::nullopt;
    }
    const auto& first = details->front();
    log::info(log::kIbkr, "{}: {} | {} / {}", symbol, first.long_name, first.industry,
              first.category);
    return CompanyInfo{first.long_name, first.industry, first.category};
}

}  // namespace

runtime::Task<void> run_contract_details_task(std::shared_ptr<IbkrClient> client,
                                              std::string symbol,
                                              runtime::Sender<CompanyInfoItem> info_tx) {
    // The answer is awaited before anything is sent, so the channel gets one item per task,
    // whether or not the request succeeded.
    const auto details = co_await client->contract_details(stock_contract(symbol));
    // A consumer already gone is no failure here.
    const auto sent = co_await info_tx.send(company_info_item(symbol, details));
    static_cast<void>(sent);
}

}  // namespace orderlens::ibkr
