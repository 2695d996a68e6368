/*
 * Builds the default contract for a symbol: a stock routed by SMART, priced in USD, every other
 * field left empty.
 */
#include "platform/tws/contract.hpp"

#include <utility>

namespace orderlens::tws {

Contract stock_contract(std::string symbol) {
    Contract contract;
    contract.symbol = std::move(symbol);
    contract.sec_type = "STK";
    contract.exchange = "SMART";
    contract.currency = "USD";
    return contract;
}

}  // namespace orderlens::tws
