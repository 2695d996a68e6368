// The instrument a request is about, and what the gateway says of it in contract details.
#pragma once

#include <cstdint>
#include <string>

namespace orderlens::tws {

// The contract fields the requests carry; those left empty (or 0) let the gateway match.
struct Contract {
    std::int64_t con_id = 0;
    std::string symbol;
    std::string sec_type;
    std::string last_trade_date_or_contract_month;
    double strike = 0.0;
    std::string right;
    std::string multiplier;
    std::string exchange;
    std::string primary_exchange;
    std::string currency;
    std::string local_symbol;
    std::string trading_class;
    bool include_expired = false;
    std::string sec_id_type;
    std::string sec_id;
    std::string issuer_id;

    bool operator==(const Contract&) const = default;
};

// A US stock routed by SMART: security type STK, exchange "SMART", currency "USD".
Contract stock_contract(std::string symbol);

// One matched contract of a contract-details answer, as far as we read it.
struct ContractDetails {
    std::string symbol;
    std::string sec_type;
    std::string exchange;
    std::string currency;
    std::string local_symbol;
    std::string market_name;
    std::string trading_class;
    std::int64_t con_id = 0;
    double min_tick = 0.0;
    std::string long_name;
    std::string primary_exchange;
    std::string industry;
    std::string category;
    std::string subcategory;

    bool operator==(const ContractDetails&) const = default;
};

}  // namespace orderlens::tws
