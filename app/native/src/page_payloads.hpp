// The records the backend sends to the page, as command results and event payloads, and
// their JSON form: compact, every key always written in the order below, null for an absent
// optional value or a non-finite number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/native/src/order_book.hpp"
#include "feed/src/records.hpp"

namespace orderlens {

struct CompanyInfoPayload {
    std::string long_name;
    std::string industry;
    std::string category;
};

CompanyInfoPayload company_info_payload(const CompanyInfo& info);

struct StatePayload {
    std::optional<std::string> symbol;
    bool connected = false;
    std::uint64_t depth = 0;
    std::int32_t ibkr_rows = 0;
    std::optional<CompanyInfoPayload> company_info;
    bool stats_visible = true;
    bool always_on_top = false;
};

struct SettingsPayload {
    std::string remote;
    std::string api_key;  // empty when there is none
    std::string protocol;
    std::string quic_url;
    std::string tunnel_quic_url;
    std::string tunnel_ibkr_host;
};

struct DepthUpdatePayload {
    std::vector<AggregatedLevel> bids;
    std::vector<AggregatedLevel> asks;
    std::optional<double> spread;
    std::optional<double> best_bid;
    std::optional<double> best_ask;
    std::uint64_t update_count = 0;
    double pressure = 0.0;
    std::optional<double> pressure_z;
    double cum100 = 0.0;
    double cum20 = 0.0;
    double cum5 = 0.0;
    std::uint32_t upticks = 0;
    std::uint32_t downticks = 0;
    double total_volume = 0.0;
    double vwap = 0.0;
};

struct TradeUpdatePayload {
    std::string time;
    double price = 0.0;
    std::int64_t size = 0;
    std::string exchange;
};

struct LuldUpdatePayload {
    std::string symbol;
    double limit_up = 0.0;
    double limit_down = 0.0;
    std::optional<std::string> indicator;
};

struct ConnectionStatusPayload {
    bool connected = false;
    std::optional<std::string> symbol;
    std::int32_t ibkr_rows = 0;
    std::optional<std::string> protocol;  // the route's text when a connection comes up
};

struct LuldConnectionStatusPayload {
    bool connected = false;
};

std::string to_json(const CompanyInfoPayload& payload);
std::string to_json(const StatePayload& payload);
std::string to_json(const SettingsPayload& payload);
std::string to_json(const DepthUpdatePayload& payload);
std::string to_json(const TradeUpdatePayload& payload);
std::string to_json(const LuldUpdatePayload& payload);
std::string to_json(const ConnectionStatusPayload& payload);
std::string to_json(const LuldConnectionStatusPayload& payload);

// The "depth-status" payload is the bare text as a JSON string.
std::string depth_status_json(std::string_view text);

}  // namespace orderlens
