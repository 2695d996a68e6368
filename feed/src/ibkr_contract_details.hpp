// The contract-details task: the company's long name, industry and category, asked for once
// per connection and sent as one company-information item (absent when nothing was found).
#pragma once

#include <memory>
#include <string>

#include "feed/src/ibkr_connect.hpp"
#include "feed/src/records.hpp"

namespace orderlens::ibkr {

runtime::Task<void> run_contract_details_task(std::shared_ptr<IbkrClient> client,
                                              std::string symbol,
                                              runtime::Sender<CompanyInfoItem> info_tx);

}  // namespace orderlens::ibkr
