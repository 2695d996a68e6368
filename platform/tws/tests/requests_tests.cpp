/*
 * Checks the exact fields of each encoded request against the server version. fields_of strips the
 * 4-byte length and splits the rest, so each expectation lists the message id, version field,
 * request id, contract fields and options. When a version cannot carry a request, the encoder
 * returns an error instead of a frame.
 */
#include <gtest/gtest.h>

#include "platform/tws/requests.hpp"
#include "platform/tws/wire.hpp"

namespace orderlens::tws {
namespace {

// The frame must be at least 4 bytes; the prefix is the big-endian body length.
Fields fields_of(const std::string& frame) {
    return split_fields(std::string_view(frame).substr(4));
}

const Contract kStock = stock_contract("VRL");

// At 187 the request carries rows "10", the SMART-depth flag "1" and a trailing empty field, and
// the cancel also carries the SMART-depth flag.
TEST(Requests, MarketDepthWithSmartDepthAtCurrentVersions) {
    auto frame = encode_req_mkt_depth(187, 3, kStock, 10, true);
    ASSERT_TRUE(frame);
    EXPECT_EQ(fields_of(*frame), (Fields{"10", "5", "3", "0", "VRL", "STK", "", "0", "", "",
                                         "SMART", "", "USD", "", "", "10", "1", ""}));
    EXPECT_EQ(fields_of(encode_cancel_mkt_depth(187, 3, true)), (Fields{"11", "1", "3", "1"}));
}

// At 148 the request has 17 fields, one fewer than at 187, because the primary exchange is
// missing. Asking for SMART depth at 145 fails, while a plain cancel at 145 has only three fields.
TEST(Requests, FieldsFollowTheServerVersion) {
    // Before 149 no primary exchange in depth requests; before 146 no SMART depth at all.
    auto at_148 = encode_req_mkt_depth(148, 1, kStock, 5, true);
    ASSERT_TRUE(at_148);
    EXPECT_EQ(fields_of(*at_148).size(), 17u);
    EXPECT_FALSE(encode_req_mkt_depth(145, 1, kStock, 5, true));
    EXPECT_EQ(fields_of(encode_cancel_mkt_depth(145, 1, false)), (Fields{"11", "1", "1"}));
    // Contract details carry the issuer id from 176 on.
    EXPECT_EQ(fields_of(encode_req_contract_details(176, 1, kStock)).size(), 19u);
    EXPECT_EQ(fields_of(encode_req_contract_details(175, 1, kStock)).size(), 18u);
    // Tick-by-tick requests need the number-of-ticks and ignore-size fields (140).
    EXPECT_FALSE(encode_req_tick_by_tick(139, 1, kStock, "AllLast", 0, false));
}

TEST(Requests, TickByTickAllLast) {
    auto frame = encode_req_tick_by_tick(187, 8, kStock, "AllLast", 0, false);
    ASSERT_TRUE(frame);
    EXPECT_EQ(fields_of(*frame), (Fields{"97", "8", "0", "VRL", "STK", "", "0", "", "", "SMART", "",
                                         "USD", "", "", "AllLast", "0", "0"}));
    EXPECT_EQ(fields_of(encode_cancel_tick_by_tick(8)), (Fields{"98", "8"}));
}

// The "0" before "233" and the two "0" fields after it are the snapshot flags and their
// neighbours, and the cancel carries its own version field "2".
TEST(Requests, MarketDataWithGenericTicks) {
    EXPECT_EQ(fields_of(encode_req_mkt_data(187, 4, kStock, "233", false, false)),
              (Fields{"1",     "11", "4",   "0", "VRL", "STK", "",    "0", "",  "",
                      "SMART", "",   "USD", "",  "",    "0",   "233", "0", "0", ""}));
    EXPECT_EQ(fields_of(encode_cancel_mkt_data(4)), (Fields{"2", "2", "4"}));
}

TEST(Requests, ContractDetails) {
    EXPECT_EQ(fields_of(encode_req_contract_details(187, 2, kStock)),
              (Fields{"9", "8", "2", "0", "VRL", "STK", "", "0", "", "", "SMART", "", "USD", "", "",
                      "0", "", "", ""}));
}

}  // namespace
}  // namespace orderlens::tws
