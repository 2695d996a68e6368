/*
 * Turns each payload record into its compact JSON text with a fresh JsonWriter, writing keys in a
 * fixed order; company info and price levels have shared write helpers so the state and depth
 * payloads can nest them. Each to_json builds, finishes and takes one writer, so no writer is
 * reused. Depth updates size their writer from the level count; the status text goes through the
 * string escaper alone.
 */
#include "app/native/src/page_payloads.hpp"

#include "app/native/src/json_writer.hpp"

namespace orderlens {
namespace {

void write(JsonWriter& json, const CompanyInfoPayload& payload) {
    json.begin_object();
    json.key("long_name");
    json.string(payload.long_name);
    json.key("industry");
    json.string(payload.industry);
    json.key("category");
    json.string(payload.category);
    json.end_object();
}

// A level is an object whose exchanges are two-element arrays of name and size, in the order the
// book sorted them, e.g. {"price":10.5,"total_size":300,"exchanges":[["X",200],["Y",100]]}.
void write(JsonWriter& json, const AggregatedLevel& level) {
    json.begin_object();
    json.key("price");
    json.number(level.price);
    json.key("total_size");
    json.integer(level.total_size);
    json.key("exchanges");
    json.begin_array();
    // A level with no exchanges still writes an empty array.
    for (const auto& pair : level.exchanges) {
        json.begin_array();
        json.string(pair.exchange);
        json.integer(pair.size);
        json.end_array();
    }
    json.end_array();
    json.end_object();
}

void write(JsonWriter& json, const std::vector<AggregatedLevel>& levels) {
    json.begin_array();
    for (const auto& level : levels) {
        write(json, level);
    }
    json.end_array();
}

// Room for a level with a few exchanges, so a depth update is written without regrowing.
constexpr std::size_t kLevelSizeEstimate = 120;

}  // namespace

// The brace list fills the fields in declaration order, so it depends on that order.
CompanyInfoPayload company_info_payload(const CompanyInfo& info) {
    return {info.long_name, info.industry, info.category};
}

std::string to_json(const CompanyInfoPayload& payload) {
    JsonWriter json;
    write(json, payload);
    // take is rvalue-qualified, so the writer must be moved from; it is not used again.
    return std::move(json).take();
}

std::string to_json(const StatePayload& payload) {
    JsonWriter json;
    json.begin_object();
    json.key("symbol");
    json.nullable_string(payload.symbol);
    json.key("connected");
    json.boolean(payload.connected);
    json.key("depth");
    json.unsigned_integer(payload.depth);
    json.key("ibkr_rows");
    json.integer(payload.ibkr_rows);
    json.key("company_info");
    // An absent company info is written as null; the key itself is always present.
    if (payload.company_info) {
        write(json, *payload.company_info);
    } else {
        json.null();
    }
    json.key("stats_visible");
    json.boolean(payload.stats_visible);
    json.key("always_on_top");
    json.boolean(payload.always_on_top);
    json.end_object();
    return std::move(json).take();
}

std::string to_json(const SettingsPayload& payload) {
    JsonWriter json;
    json.begin_object();
    json.key("remote");
    json.string(payload.remote);
    json.key("api_key");
    json.string(payload.api_key);
    json.key("protocol");
    json.nullable_string(payload.protocol);
    json.key("quic_url");
    json.string(payload.quic_url);
    json.key("tunnel_quic_url");
    json.string(payload.tunnel_quic_url);
    json.key("tunnel_ibkr_host");
    json.string(payload.tunnel_ibkr_host);
    json.end_object();
    return std::move(json).take();
}

std::string to_json(const DepthUpdatePayload& payload) {
    // Reserves 256 characters plus the estimate per level, e.g. 10 bids and 10 asks reserve 256 +
    // 20 × 120 = 2656.
    JsonWriter json(256 + (payload.bids.size() + payload.asks.size()) * kLevelSizeEstimate);
    json.begin_object();
    json.key("bids");
    write(json, payload.bids);
    json.key("asks");
    write(json, payload.asks);
    json.key("spread");
    json.nullable_number(payload.spread);
    json.key("best_bid");
    json.nullable_number(payload.best_bid);
    json.key("best_ask");
    json.nullable_number(payload.best_ask);
    json.key("update_count");
    json.unsigned_integer(payload.update_count);
    json.key("pressure");
    // A non-finite pressure, sum, volume or vwap is written as null by the writer, even though
    // these fields are not optional.
    json.number(payload.pressure);
    json.key("pressure_z");
    json.nullable_number(payload.pressure_z);
    json.key("cum100");
    json.number(payload.cum100);
    json.key("cum20");
    json.number(payload.cum20);
    json.key("cum5");
    json.number(payload.cum5);
    json.key("upticks");
    json.unsigned_integer(payload.upticks);
    json.key("downticks");
    json.unsigned_integer(payload.downticks);
    json.key("total_volume");
    json.number(payload.total_volume);
    json.key("vwap");
    json.number(payload.vwap);
    json.end_object();
    return std::move(json).take();
}

std::string to_json(const TradeUpdatePayload& payload) {
    JsonWriter json;
    json.begin_object();
    json.key("time");
    json.string(payload.time);
    json.key("price");
    json.number(payload.price);
    json.key("size");
    json.integer(payload.size);
    json.key("exchange");
    json.string(payload.exchange);
    json.end_object();
    return std::move(json).take();
}

std::string to_json(const LuldUpdatePayload& payload) {
    JsonWriter json;
    json.begin_object();
    json.key("symbol");
    // symbol is a plain string, so it converts to an engaged optional and is always written as a
    // string, never null.
    json.nullable_string(payload.symbol);
    json.key("limit_up");
    json.number(payload.limit_up);
    json.key("limit_down");
    json.number(payload.limit_down);
    json.key("indicator");
    json.nullable_string(payload.indicator);
    json.end_object();
    return std::move(json).take();
}

std::string to_json(const ConnectionStatusPayload& payload) {
    JsonWriter json;
    json.begin_object();
    json.key("connected");
    json.boolean(payload.connected);
    json.key("symbol");
    json.nullable_string(payload.symbol);
    json.key("ibkr_rows");
    json.integer(payload.ibkr_rows);
    json.key("protocol");
    json.nullable_string(payload.protocol);
    json.end_object();
    return std::move(json).take();
}

std::string to_json(const LuldConnectionStatusPayload& payload) {
    JsonWriter json;
    json.begin_object();
    json.key("connected");
    json.boolean(payload.connected);
    json.end_object();
    return std::move(json).take();
}

// The result is a bare quoted and escaped string, not wrapped in an object.
std::string depth_status_json(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

}  // namespace orderlens
