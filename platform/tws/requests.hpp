// The messages this client sends, each encoded for the negotiated server version. A request
// the server version cannot carry fails with a text that says so.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/runtime/error.hpp"
#include "platform/tws/contract.hpp"

namespace orderlens::tws {

std::string encode_start_api(int server_version, std::int32_t client_id);

std::expected<std::string, Error> encode_req_mkt_depth(int server_version, std::int32_t request_id,
                                                       const Contract& contract, std::int32_t rows,
                                                       bool smart_depth);
std::string encode_cancel_mkt_depth(int server_version, std::int32_t request_id, bool smart_depth);

std::expected<std::string, Error> encode_req_tick_by_tick(
    int server_version, std::int32_t request_id, const Contract& contract,
    std::string_view tick_type, std::int32_t number_of_ticks, bool ignore_size);
std::string encode_cancel_tick_by_tick(std::int32_t request_id);

std::string encode_req_mkt_data(int server_version, std::int32_t request_id,
                                const Contract& contract, std::string_view generic_ticks,
                                bool snapshot, bool regulatory_snapshot);
std::string encode_cancel_mkt_data(std::int32_t request_id);

std::string encode_req_contract_details(int server_version, std::int32_t request_id,
                                        const Contract& contract);

}  // namespace orderlens::tws
