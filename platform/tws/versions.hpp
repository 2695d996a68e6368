// Numbers of the TWS socket protocol: the version range this client offers, the server versions
// at which the fields we read or write changed, and the message ids.
#pragma once

#include <cstdint>

namespace orderlens::tws {

// The range sent in the opening "API\0" greeting. Above 187 the gateway starts to change
// message layouts we do not read (error times at 194, protobuf bodies from 201).
inline constexpr int kMinClientVersion = 100;
inline constexpr int kMaxClientVersion = 187;

// Server versions at which a field we write or read appeared or went away.
namespace server_version {
inline constexpr int kOptionalCapabilities = 72;
inline constexpr int kMdSizeMultiplier = 110;
inline constexpr int kRegulatorySnapshot = 114;
inline constexpr int kTickByTick = 137;
inline constexpr int kTickByTickIgnoreSize = 140;
inline constexpr int kSmartDepth = 146;
inline constexpr int kMktDepthPrimaryExchange = 149;
inline constexpr int kEncodeMsgAscii7 = 153;
inline constexpr int kSizeRules = 164;
inline constexpr int kAdvancedOrderReject = 166;
inline constexpr int kBondIssuerId = 176;
inline constexpr int kLastTradeDate = 182;
}  // namespace server_version

// Message ids the client sends.
namespace outgoing {
inline constexpr int kReqMktData = 1;
inline constexpr int kCancelMktData = 2;
inline constexpr int kReqContractData = 9;
inline constexpr int kReqMktDepth = 10;
inline constexpr int kCancelMktDepth = 11;
inline constexpr int kStartApi = 71;
inline constexpr int kReqTickByTickData = 97;
inline constexpr int kCancelTickByTickData = 98;
}  // namespace outgoing

// Message ids the client reads; every other id is skipped.
namespace incoming {
inline constexpr int kTickSize = 2;
inline constexpr int kErrorMessage = 4;
inline constexpr int kNextValidId = 9;
inline constexpr int kContractData = 10;
inline constexpr int kMarketDepth = 12;
inline constexpr int kMarketDepthL2 = 13;
inline constexpr int kManagedAccounts = 15;
inline constexpr int kTickString = 46;
inline constexpr int kContractDataEnd = 52;
inline constexpr int kTickByTick = 99;
}  // namespace incoming

// Broker codes from 2100 to 2169 are informational notices, not failures.
inline constexpr bool is_notice_code(std::int32_t code) {
    return code >= 2100 && code <= 2169;
}

// The broker's refusal of a client id that another connection uses.
inline constexpr std::int32_t kClientIdInUse = 326;

// The gateway is back in touch with IB's servers but has lost every market-data request; the
// requests must be made again.
inline constexpr std::int32_t kMarketDataLost = 1101;

}  // namespace orderlens::tws
