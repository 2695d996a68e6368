/*
 * Checks decode_reply, which turns one message's fields and the server version into one of three
 * results. It gives an error for a malformed message, an empty optional for kinds the client
 * skips, or a typed reply, usually wrapped in ForRequest with its request id. Some cases use the
 * simulator's own encoder so that both sides of the protocol agree.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/tws/replies.hpp"
#include "tools/gateway-sim/sim_protocol.hpp"

namespace orderlens::tws {
namespace {

// Checks all three layers: decoded, not skipped, and of type T. On a mismatch it returns T{}, so
// the following EXPECTs report the failure without reading an empty result.
template <typename T>
T decode_as(const Fields& fields, int version = 187) {
    auto reply = decode_reply(fields, version);
    EXPECT_TRUE(reply.has_value());
    EXPECT_TRUE(reply && reply->has_value());
    EXPECT_TRUE(reply && *reply && std::holds_alternative<T>(**reply));
    return reply && *reply && std::holds_alternative<T>(**reply) ? std::get<T>(**reply) : T{};
}

// The fields are {"4", "2", request id, code, text, reject field}. Code 10189 lies outside
// 2100..2169, so it is a failure rather than a notice.
TEST(Replies, BrokerMessagesWithAndWithoutTheRejectField) {
    const auto error = decode_as<BrokerMessage>({"4", "2", "5", "10189", "no ticks", ""});
    EXPECT_EQ(error, (BrokerMessage{5, 10189, "no ticks"}));
    EXPECT_EQ(error.display_text(), "TWS error 10189: no ticks");
    EXPECT_FALSE(error.is_notice());
    // Before 166 the message ends after its text.
    EXPECT_EQ(decode_as<BrokerMessage>({"4", "2", "-1", "2104", "farm OK"}, 160),
              (BrokerMessage{-1, 2104, "farm OK"}));
    EXPECT_TRUE((BrokerMessage{-1, 2104, ""}).is_notice());
}

// The size field "300" is read as the double 300.0. The trailing "1" of the L2 row sets
// smart_depth, and at 145 the field is absent, so the flag stays false.
TEST(Replies, DepthRowsOfBothKinds) {
    const auto row =
        decode_as<ForRequest<MarketDepthRow>>({"12", "1", "3", "4", "1", "0", "9.5", "300"});
    EXPECT_EQ(row, (ForRequest<MarketDepthRow>{3, {4, 1, 0, 9.5, 300.0}}));
    const auto l2 = decode_as<ForRequest<MarketMakerDepthRow>>(
        {"13", "1", "3", "0", "ARCA", "0", "1", "9.49", "0.5", "1"});
    EXPECT_EQ(l2, (ForRequest<MarketMakerDepthRow>{3, {0, "ARCA", 0, 1, 9.49, 0.5, true}}));
    // Before 146 there is no SMART-depth flag.
    const auto old = decode_as<ForRequest<MarketMakerDepthRow>>(
        {"13", "1", "3", "0", "ARCA", "0", "1", "9.49", "7"}, 145);
    EXPECT_FALSE(old.body.smart_depth);
}

// The attribute field "3" becomes two true flags in the decoded trade. Tick type 4 decodes without
// error but is skipped, which gives an empty optional.
TEST(Replies, TickByTickTradesAndSkippedKinds) {
    const auto trade = decode_as<ForRequest<TickByTickTrade>>(
        {"99", "6", "2", "1700000000", "187.25", "100", "3", "NSDQ", "@"});
    EXPECT_EQ(trade, (ForRequest<TickByTickTrade>{
                         6, {2, 1700000000, 187.25, 100.0, true, true, "NSDQ", "@"}}));
    auto midpoint = decode_reply({"99", "6", "4", "1700000000", "187.2"}, 187);
    ASSERT_TRUE(midpoint);
    EXPECT_FALSE(midpoint->has_value());
}

// The tick string is kept verbatim, semicolons included. Message 58 is not one the client reads,
// so it decodes to nothing rather than an error.
TEST(Replies, TicksAndUnreadMessages) {
    EXPECT_EQ(decode_as<ForRequest<TickSize>>({"2", "6", "9", "8", "1234.5"}),
              (ForRequest<TickSize>{9, {8, 1234.5}}));
    EXPECT_EQ(decode_as<ForRequest<TickString>>({"46", "6", "9", "48", "1;2;3;4;5;true"}),
              (ForRequest<TickString>{9, {48, "1;2;3;4;5;true"}}));
    auto unread = decode_reply({"58", "1", "9", "1"}, 187);
    ASSERT_TRUE(unread);
    EXPECT_FALSE(unread->has_value());
}

// The cases are a non-numeric field, a depth message cut short after its request id, a non-numeric
// message id, and no fields at all.
TEST(Replies, MalformedMessagesAreErrors) {
    EXPECT_FALSE(decode_reply({"12", "1", "x"}, 187));
    EXPECT_FALSE(decode_reply({"12", "1", "3"}, 187));  // too short
    EXPECT_FALSE(decode_reply({"nine"}, 187));
    EXPECT_FALSE(decode_reply({}, 187));
}

// The simulator's contract data, written by its own encoder, reads back at every version
// whose layout differs (version field before 164, last trade date from 182 ...).
class ContractDataVersions : public testing::TestWithParam<int> {};

// The values compared with con_id and primary_exchange come from the simulator's encoder. The long
// name holds UTF-8 bytes and must read back byte for byte.
TEST_P(ContractDataVersions, LongNameIndustryAndCategoryReadBack) {
    const int version = GetParam();
    const gateway_sim::ContractEntry entry{"Soci\xc3\xa9t\xc3\xa9 Vorel", "Technology", "Software"};
    const auto fields = gateway_sim::contract_data(version, 12, "VRL", entry);
    const auto data = decode_as<ForRequest<ContractDetails>>(fields, version);
    EXPECT_EQ(data.request_id, 12);
    EXPECT_EQ(data.body.symbol, "VRL");
    EXPECT_EQ(data.body.exchange, "SMART");
    EXPECT_EQ(data.body.con_id, 265598);
    EXPECT_EQ(data.body.long_name, entry.long_name);
    EXPECT_EQ(data.body.primary_exchange, "NASDAQ");
    EXPECT_EQ(data.body.industry, "Technology");
    EXPECT_EQ(data.body.category, "Software");
}

// The versions sit on both sides of each layout change: 163/164, 181/182 and 176.
INSTANTIATE_TEST_SUITE_P(ServerVersions, ContractDataVersions,
                         testing::Values(157, 163, 164, 176, 181, 182, 186, 187));

// The end marker carries only the request id after its version field.
TEST(Replies, ContractDataEnd) {
    EXPECT_EQ(decode_as<ForRequest<ContractDetailsEnd>>({"52", "1", "12"}).request_id, 12);
}

}  // namespace
}  // namespace orderlens::tws
