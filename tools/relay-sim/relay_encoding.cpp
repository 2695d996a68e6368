/*
 * Encodes one relay message as a MessagePack map. The map holds `seq` first, then the `type` entry
 * and the payload's fields in a fixed order, with `type` moved behind the fields when asked.
 * MessageWriter holds the writer and the options, and every key, text and kind goes through it, so
 * each switch is applied in one place. field_count gives the map size before anything else is
 * written, because MessagePack puts a map's entry count ahead of its entries. Each count must
 * match the number of key() calls in the matching fields() overload.
 */
#include "tools/relay-sim/relay_encoding.hpp"

#include <string_view>

namespace orderlens::relay_sim {
namespace {

// Indexed by the payload's variant index, so this order must follow L2Payload's alternatives;
// index 5, for example, is written as "depth_status".
constexpr std::string_view kKindNames[] = {"depth",    "trade",        "rt_volume", "contract_info",
                                           "snapshot", "depth_status", "luld"};

class MessageWriter {
  public:
    MessageWriter(MsgpackWriter& out, const EncodingOptions& options)
        : out_(out), options_(options) {}

    void text(std::string_view value) {
        if (options_.text_as_bin) {
            out_.bin(value);
        } else {
            out_.str(value);
        }
    }

    // The key of the field at `position`, named `name`.
    void key(std::uint8_t position, std::string_view name) {
        // Positions count from 0 within each fields() overload. Only payload fields use this,
        // while `seq` and `type` always keep their names.
        if (options_.positional_keys) {
            out_.unsigned_integer(position);
        } else {
            text(name);
        }
    }

    // Writes the whole `type` entry, key and value. The key is always the name, even with
    // positional keys, and the number is the variant index that encode_message passes in.
    void kind(std::size_t number) {
        text("type");
        if (options_.kind_as_number) {
            out_.unsigned_integer(number);
        } else {
            text(kKindNames[number]);
        }
    }

    // The array form carries the same five values in the same order as the map form, so a reader
    // can tell the fields apart only by their place.
    void entry(const SnapshotEntry& row) {
        if (options_.entries_as_arrays) {
            out_.array(5);
            out_.integer(row.position);
            text(row.side);
            out_.float64(row.price);
            out_.integer(row.size);
            text(row.exchange);
            return;
        }
        out_.map(5);
        key(0, "position");
        out_.integer(row.position);
        key(1, "side");
        text(row.side);
        key(2, "price");
        out_.float64(row.price);
        key(3, "size");
        out_.integer(row.size);
        key(4, "exchange");
        text(row.exchange);
    }

    void entries(const std::vector<SnapshotEntry>& rows) {
        // The count comes before the elements, and an empty side is written as an empty array.
        out_.array(static_cast<std::uint32_t>(rows.size()));
        for (const auto& row : rows) {
            entry(row);
        }
    }

    void fields(const DepthPayload& p) {
        key(0, "symbol");
        text(p.symbol);
        key(1, "position");
        out_.integer(p.position);
        key(2, "operation");
        out_.integer(p.operation);
        key(3, "side");
        text(p.side);
        key(4, "price");
        out_.float64(p.price);
        key(5, "size");
        out_.integer(p.size);
        key(6, "exchange");
        text(p.exchange);
    }

    void fields(const TradePayload& p) {
        key(0, "symbol");
        text(p.symbol);
        key(1, "time");
        text(p.time);
        key(2, "price");
        out_.float64(p.price);
        key(3, "size");
        out_.integer(p.size);
        key(4, "exchange");
        text(p.exchange);
    }

    void fields(const RtVolumePayload& p) {
        key(0, "symbol");
        text(p.symbol);
        key(1, "total_volume");
        out_.float64(p.total_volume);
        key(2, "vwap");
        out_.float64(p.vwap);
    }

    void fields(const ContractInfoPayload& p) {
        key(0, "symbol");
        text(p.symbol);
        key(1, "long_name");
        text(p.long_name);
        key(2, "industry");
        text(p.industry);
        key(3, "category");
        text(p.category);
    }

    void fields(const SnapshotPayload& p) {
        key(0, "symbol");
        text(p.symbol);
        key(1, "bids");
        entries(p.bids);
        key(2, "asks");
        entries(p.asks);
    }

    void fields(const DepthStatusPayload& p) {
        key(0, "symbol");
        text(p.symbol);
        key(1, "message");
        text(p.message);
    }

    // The indicator key is written even when the indicator is absent, with nil as its value, so
    // the count of 4 in field_count stays right.
    void fields(const LuldPayload& p) {
        key(0, "symbol");
        text(p.symbol);
        key(1, "limit_up");
        out_.float64(p.limit_up);
        key(2, "limit_down");
        out_.float64(p.limit_down);
        key(3, "indicator");
        if (p.indicator) {
            text(*p.indicator);
        } else {
            out_.nil();
        }
    }

  private:
    MsgpackWriter& out_;
    const EncodingOptions& options_;
};

// Entries per kind besides `seq` and `type`, in variant order. A depth payload has 7, so its map
// holds 9 entries.
constexpr std::uint32_t field_count(const L2Payload& payload) {
    constexpr std::uint32_t kCounts[] = {7, 5, 3, 4, 3, 2, 4};
    return kCounts[payload.index()];
}

}  // namespace

void encode_message(MsgpackWriter& out, std::uint64_t seq, const L2Payload& payload,
                    const EncodingOptions& options) {
    MessageWriter message(out, options);
    // The header cannot be changed later, so its count covers `seq`, `type` and the fields
    // wherever `type` ends up.
    out.map(2 + field_count(payload));
    message.text("seq");
    out.unsigned_integer(seq);
    if (!options.type_last) {
        message.kind(payload.index());
    }
    std::visit([&](const auto& p) { message.fields(p); }, payload);
    if (options.type_last) {
        message.kind(payload.index());
    }
}

// Builds the message in its own writer and returns its bytes. The other overload appends several
// messages to one shared buffer.
std::vector<std::uint8_t> encode_message(std::uint64_t seq, const L2Payload& payload,
                                         const EncodingOptions& options) {
    MsgpackWriter out;
    encode_message(out, seq, payload, options);
    return out.take();
}

}  // namespace orderlens::relay_sim
