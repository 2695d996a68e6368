// The gateway messages this client reads, decoded from their fields. Decoding is a plain
// function of the fields and the negotiated server version; unknown message ids decode to
// nothing and malformed ones to an error.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "platform/runtime/error.hpp"
#include "platform/tws/contract.hpp"
#include "platform/tws/wire.hpp"

namespace orderlens::tws {

// A message of the broker about a request (or, with id -1, about the connection). Codes 2100
// to 2169 are notices; the others are errors.
struct BrokerMessage {
    std::int32_t id = -1;
    std::int32_t code = 0;
    std::string message;

    bool is_notice() const;
    // The text shown for it, holding the numeric code: "TWS error 326: ...".
    std::string display_text() const;
    bool operator==(const BrokerMessage&) const = default;
};

struct NextValidId {
    std::int64_t order_id = 0;
    bool operator==(const NextValidId&) const = default;
};

struct ManagedAccounts {
    std::string accounts;
    bool operator==(const ManagedAccounts&) const = default;
};

// A market-depth row without a market maker.
struct MarketDepthRow {
    std::int32_t position = 0;
    std::int32_t operation = 0;
    std::int32_t side = 0;
    double price = 0.0;
    double size = 0.0;
    bool operator==(const MarketDepthRow&) const = default;
};

// A market-depth row of one market maker (or exchange, with SMART depth).
struct MarketMakerDepthRow {
    std::int32_t position = 0;
    std::string market_maker;
    std::int32_t operation = 0;
    std::int32_t side = 0;
    double price = 0.0;
    double size = 0.0;
    bool smart_depth = false;
    bool operator==(const MarketMakerDepthRow&) const = default;
};

// A tick-by-tick trade ("Last" or "AllLast"); `time` is Unix time in whole seconds.
struct TickByTickTrade {
    std::int32_t tick_type = 0;
    std::int64_t time = 0;
    double price = 0.0;
    double size = 0.0;
    bool past_limit = false;
    bool unreported = false;
    std::string exchange;
    std::string special_conditions;
    bool operator==(const TickByTickTrade&) const = default;
};

struct TickSize {
    std::int32_t tick_type = 0;
    double size = 0.0;
    bool operator==(const TickSize&) const = default;
};

struct TickString {
    std::int32_t tick_type = 0;
    std::string value;
    bool operator==(const TickString&) const = default;
};

struct ContractDetailsEnd {
    bool operator==(const ContractDetailsEnd&) const = default;
};

// A message for one request, with the request's id beside it.
template <typename T>
struct ForRequest {
    std::int32_t request_id = 0;
    T body;
    bool operator==(const ForRequest&) const = default;
};

using Reply = std::variant<BrokerMessage, NextValidId, ManagedAccounts, ForRequest<MarketDepthRow>,
                           ForRequest<MarketMakerDepthRow>, ForRequest<TickByTickTrade>,
                           ForRequest<TickSize>, ForRequest<TickString>,
                           ForRequest<ContractDetails>, ForRequest<ContractDetailsEnd>>;

// Decodes one message; nothing for a message kind this client does not read (and for
// tick-by-tick data other than trades).
std::expected<std::optional<Reply>, Error> decode_reply(const Fields& fields, int server_version);

}  // namespace orderlens::tws
