// The relay's MessagePack messages: one map holding the sequence number `seq` and the fields of
// one payload whose kind the key `type` names. Decoding is a pure function of the bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orderlens {

struct SnapshotEntry {
    std::int32_t position = 0;
    std::string side;
    double price = 0.0;
    std::int64_t size = 0;
    std::string exchange;
    bool operator==(const SnapshotEntry&) const = default;
};

struct DepthPayload {
    std::string symbol;
    std::int32_t position = 0;
    std::int32_t operation = 0;
    std::string side;
    double price = 0.0;
    std::int64_t size = 0;
    std::string exchange;
    bool operator==(const DepthPayload&) const = default;
};

struct TradePayload {
    std::string symbol;
    std::string time;
    double price = 0.0;
    std::int64_t size = 0;
    std::string exchange;
    bool operator==(const TradePayload&) const = default;
};

struct RtVolumePayload {
    std::string symbol;
    double total_volume = 0.0;
    double vwap = 0.0;
    bool operator==(const RtVolumePayload&) const = default;
};

struct ContractInfoPayload {
    std::string symbol;
    std::string long_name;
    std::string industry;
    std::string category;
    bool operator==(const ContractInfoPayload&) const = default;
};

struct SnapshotPayload {
    std::string symbol;
    std::vector<SnapshotEntry> bids;
    std::vector<SnapshotEntry> asks;
    bool operator==(const SnapshotPayload&) const = default;
};

struct DepthStatusPayload {
    std::string symbol;
    std::string message;
    bool operator==(const DepthStatusPayload&) const = default;
};

struct LuldPayload {
    std::string symbol;
    double limit_up = 0.0;
    double limit_down = 0.0;
    std::optional<std::string> indicator;
    bool operator==(const LuldPayload&) const = default;
};

// The alternatives stand in the order of the kinds' numbers, 0 to 6.
using L2Payload = std::variant<DepthPayload, TradePayload, RtVolumePayload, ContractInfoPayload,
                               SnapshotPayload, DepthStatusPayload, LuldPayload>;

struct L2Envelope {
    std::uint64_t seq = 0;
    L2Payload payload;
    bool operator==(const L2Envelope&) const = default;
};

struct DecodeError {
    std::string text;
    bool operator==(const DecodeError&) const = default;
};

// Reads one MessagePack value from the start of `bytes`; bytes after it are ignored.
std::expected<L2Envelope, DecodeError> decode_relay_message(std::span<const std::uint8_t> bytes);

// Warns when messages were missed since `last`, then stores `seq` as the new last number.
// `warning` is the text with three placeholders (missed, last, got), `target` the log target.
void check_sequence_gap(std::uint64_t seq, std::uint64_t& last, std::string_view target,
                        std::string_view warning);

// The warnings of the two relay clients, logged under log::kQuicClient and log::kWsClient.
inline constexpr std::string_view kQuicSeqGapWarning =
    "L2 QUIC seq gap: {} messages missed (last={}, got={})";
inline constexpr std::string_view kWsSeqGapWarning =
    "L2 seq gap: {} messages missed (last={}, got={})";

}  // namespace orderlens
