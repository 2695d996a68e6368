/*
 * Builds the outgoing request frames. Each encoder uses a chained MessageWriter to write the
 * message id and then the fields in wire order, and frame() returns the bytes to send. The shared
 * contract runs come from contract_head and contract_tail. Fields that only newer servers know are
 * written only when the negotiated server version reaches their threshold. Requests an old server
 * cannot serve at all fail with a too_old error instead of a frame.
 */
#include "platform/tws/requests.hpp"

#include <fmt/format.h>

#include "platform/tws/versions.hpp"
#include "platform/tws/wire.hpp"

namespace orderlens::tws {

namespace {

namespace sv = server_version;

// Symbol, security type, expiry, strike, right and multiplier: the opening run of contract
// fields that every market-data request shares.
void contract_head(MessageWriter& out, const Contract& contract) {
    out.text(contract.symbol)
        .text(contract.sec_type)
        .text(contract.last_trade_date_or_contract_month)
        .number(contract.strike)
        .text(contract.right)
        .text(contract.multiplier);
}

// Exchange, primary exchange, currency, local symbol and trading class: the run that follows
// in the requests whose layout does not change with the server version.
void contract_tail(MessageWriter& out, const Contract& contract) {
    out.text(contract.exchange)
        .text(contract.primary_exchange)
        .text(contract.currency)
        .text(contract.local_symbol)
        .text(contract.trading_class);
}

Error too_old(int server_version, std::string_view what) {
    return Error(fmt::format("TWS server version {} does not support {}", server_version, what));
}

}  // namespace

std::string encode_start_api(int server_version, std::int32_t client_id) {
    MessageWriter out;
    out.integer(outgoing::kStartApi).integer(2).integer(client_id);
    if (server_version >= sv::kOptionalCapabilities) {
        // Servers from kOptionalCapabilities on get the optional-capabilities field, sent empty.
        out.text("");
    }
    return out.frame();
}

std::expected<std::string, Error> encode_req_mkt_depth(int server_version, std::int32_t request_id,
                                                       const Contract& contract, std::int32_t rows,
                                                       bool smart_depth) {
    // SMART depth on an older server is refused rather than dropping the flag, which would quietly
    // change what is subscribed.
    if (smart_depth && server_version < sv::kSmartDepth) {
        return std::unexpected(too_old(server_version, "SMART depth requests"));
    }
    MessageWriter out;
    out.integer(outgoing::kReqMktDepth).integer(5).integer(request_id).integer(contract.con_id);
    contract_head(out, contract);
    // Primary exchange sits between exchange and currency only on newer servers, which is why
    // contract_tail cannot be used here.
    out.text(contract.exchange);
    if (server_version >= sv::kMktDepthPrimaryExchange) {
        out.text(contract.primary_exchange);
    }
    out.text(contract.currency).text(contract.local_symbol).text(contract.trading_class);
    out.integer(rows);
    if (server_version >= sv::kSmartDepth) {
        // From kSmartDepth on the flag is always written, false included, so the field after it
        // keeps its place.
        out.flag(smart_depth);
    }
    out.text("");  // market-depth options
    return out.frame();
}

std::string encode_cancel_mkt_depth(int server_version, std::int32_t request_id, bool smart_depth) {
    MessageWriter out;
    out.integer(outgoing::kCancelMktDepth).integer(1).integer(request_id);
    if (server_version >= sv::kSmartDepth) {
        out.flag(smart_depth);
    }
    return out.frame();
}

std::expected<std::string, Error> encode_req_tick_by_tick(
    int server_version, std::int32_t request_id, const Contract& contract,
    std::string_view tick_type, std::int32_t number_of_ticks, bool ignore_size) {
    // Servers below kTickByTickIgnoreSize get no frame at all. This encoder writes only the layout
    // that carries the ignore-size flag.
    if (server_version < sv::kTickByTickIgnoreSize) {
        return std::unexpected(too_old(server_version, "tick-by-tick data requests"));
    }
    MessageWriter out;
    // Here, as in its cancel, the request id follows the message id directly, with no number
    // between.
    out.integer(outgoing::kReqTickByTickData).integer(request_id).integer(contract.con_id);
    contract_head(out, contract);
    contract_tail(out, contract);
    out.text(tick_type).integer(number_of_ticks).flag(ignore_size);
    return out.frame();
}

std::string encode_cancel_tick_by_tick(std::int32_t request_id) {
    return MessageWriter().integer(outgoing::kCancelTickByTickData).integer(request_id).frame();
}

std::string encode_req_mkt_data(int server_version, std::int32_t request_id,
                                const Contract& contract, std::string_view generic_ticks,
                                bool snapshot, bool regulatory_snapshot) {
    MessageWriter out;
    out.integer(outgoing::kReqMktData).integer(11).integer(request_id).integer(contract.con_id);
    contract_head(out, contract);
    contract_tail(out, contract);
    // The delta-neutral flag is written false, so no delta-neutral fields follow it.
    out.flag(false);  // no delta-neutral contract
    out.text(generic_ticks).flag(snapshot);
    // Regulatory snapshot is written only from kRegulatorySnapshot on. Older servers get the
    // request without it, unlike SMART depth, which is refused.
    if (server_version >= sv::kRegulatorySnapshot) {
        out.flag(regulatory_snapshot);
    }
    out.text("");  // market-data options
    return out.frame();
}

std::string encode_cancel_mkt_data(std::int32_t request_id) {
    return MessageWriter().integer(outgoing::kCancelMktData).integer(2).integer(request_id).frame();
}

std::string encode_req_contract_details(int server_version, std::int32_t request_id,
                                        const Contract& contract) {
    MessageWriter out;
    out.integer(outgoing::kReqContractData).integer(8).integer(request_id).integer(contract.con_id);
    contract_head(out, contract);
    contract_tail(out, contract);
    out.flag(contract.include_expired).text(contract.sec_id_type).text(contract.sec_id);
    // Issuer id is sent only from kBondIssuerId on; for older servers contract.issuer_id is
    // ignored.
    if (server_version >= sv::kBondIssuerId) {
        out.text(contract.issuer_id);
    }
    return out.frame();
}

}  // namespace orderlens::tws
