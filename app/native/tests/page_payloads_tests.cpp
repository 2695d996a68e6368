/*
 * Checks that each page payload struct serialises to the exact JSON the page receives. That covers
 * key order, null for absent optionals, escaped strings and null for non-finite numbers.
 * depth_status_json writes a bare JSON string rather than an object.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/native/src/page_payloads.hpp"

namespace orderlens {
namespace {

TEST(PagePayloads, StateRightAfterStartUpAndWithACompany) {
    // An absent symbol and absent company info are written as null.
    StatePayload state{.symbol = std::nullopt,
                       .connected = false,
                       .depth = 10,
                       .ibkr_rows = 10,
                       .company_info = std::nullopt,
                       .stats_visible = true,
                       .always_on_top = false};
    EXPECT_EQ(to_json(state),
              R"({"symbol":null,"connected":false,"depth":10,"ibkr_rows":10,"company_info":null,)"
              R"("stats_visible":true,"always_on_top":false})");

    // Extreme values: depth at the uint64 maximum prints every digit, ibkr_rows may be negative,
    // and quotes in the company name are escaped.
    state = {.symbol = "AAPL",
             .connected = true,
             .depth = 18446744073709551615u,
             .ibkr_rows = -3,
             .company_info = CompanyInfoPayload{"Apple \"Inc\"", "", "Tech"},
             .stats_visible = false,
             .always_on_top = true};
    EXPECT_EQ(to_json(state),
              R"({"symbol":"AAPL","connected":true,"depth":18446744073709551615,"ibkr_rows":-3,)"
              R"("company_info":{"long_name":"Apple \"Inc\"","industry":"","category":"Tech"},)"
              R"("stats_visible":false,"always_on_top":true})");
}

TEST(PagePayloads, SettingsAreSixStrings) {
    // Characters such as ?, = and : in URLs pass through unescaped, and an empty key stays an
    // empty string.
    const SettingsPayload settings{"wss://r/ws?x=1", "", "quic", "quic://r:4433", "quic://t:4433",
                                   "10.0.0.1:4001"};
    EXPECT_EQ(
        to_json(settings),
        R"({"remote":"wss://r/ws?x=1","api_key":"","protocol":"quic","quic_url":"quic://r:4433",)"
        R"("tunnel_quic_url":"quic://t:4433","tunnel_ibkr_host":"10.0.0.1:4001"})");
}

TEST(PagePayloads, DepthUpdateWithLevelsNullsAndNonFiniteNumbers) {
    // Each level becomes an object of price, total_size and exchanges, with the exchanges as
    // [name, size] pairs in the given order. NaN pressure and an infinite cum5 become null, 1e16
    // switches to exponent form while 0.00001 stays plain, and downticks prints the uint32
    // maximum.
    DepthUpdatePayload update{
        .bids = {{{{"NSDQ", 500}, {"", 300}}, 100.0, 800}},
        .asks = {},
        .spread = std::nullopt,
        .best_bid = 100.0,
        .best_ask = std::nullopt,
        .update_count = 42,
        .pressure = std::numeric_limits<double>::quiet_NaN(),
        .pressure_z = std::nullopt,
        .cum100 = 0.5,
        .cum20 = -0.25,
        .cum5 = std::numeric_limits<double>::infinity(),
        .upticks = 3,
        .downticks = 4294967295u,
        .total_volume = 1e16,
        .vwap = 0.00001,
    };
    EXPECT_EQ(to_json(update),
              R"({"bids":[{"price":100.0,"total_size":800,"exchanges":[["NSDQ",500],["",300]]}],)"
              R"("asks":[],"spread":null,"best_bid":100.0,"best_ask":null,"update_count":42,)"
              R"("pressure":null,"pressure_z":null,"cum100":0.5,"cum20":-0.25,"cum5":null,)"
              R"("upticks":3,"downticks":4294967295,"total_volume":1e+16,"vwap":0.00001})");
}

TEST(PagePayloads, EventPayloads) {
    // A negative trade size is written as is, and a NaN price becomes null.
    EXPECT_EQ(to_json(TradeUpdatePayload{"09:30:01", 187.25, -100, ""}),
              R"({"time":"09:30:01","price":187.25,"size":-100,"exchange":""})");
    EXPECT_EQ(to_json(TradeUpdatePayload{"t", std::nan(""), 0, "X"}),
              R"({"time":"t","price":null,"size":0,"exchange":"X"})");
    // The newline inside the industry is written as the two-character escape \n.
    EXPECT_EQ(to_json(CompanyInfoPayload{"Tesla, Inc.", "Consumer\nCyclical", "Auto"}),
              R"({"long_name":"Tesla, Inc.","industry":"Consumer\nCyclical","category":"Auto"})");
    EXPECT_EQ(to_json(LuldUpdatePayload{"TSLA", 250.5, 226.0, std::nullopt}),
              R"({"symbol":"TSLA","limit_up":250.5,"limit_down":226.0,"indicator":null})");
    EXPECT_EQ(to_json(ConnectionStatusPayload{true, "TSLA", 10, ""}),
              R"({"connected":true,"symbol":"TSLA","ibkr_rows":10,"protocol":""})");
    EXPECT_EQ(to_json(ConnectionStatusPayload{false, std::nullopt, 20, std::nullopt}),
              R"({"connected":false,"symbol":null,"ibkr_rows":20,"protocol":null})");
    EXPECT_EQ(to_json(LuldConnectionStatusPayload{true}), R"({"connected":true})");
    // An empty status still produces a quoted empty string.
    EXPECT_EQ(depth_status_json(""), R"("")");
    EXPECT_EQ(depth_status_json("Depth \"delayed\""), R"("Depth \"delayed\"")");
}

}  // namespace
}  // namespace orderlens
