// How the fields of relay records are read: the value rule of each field type, the fields of
// each record by name and position, and the filling of a record from map entries. Used by the
// relay message decoder only.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "feed/src/decode_errors.hpp"
#include "feed/src/msgpack_reader.hpp"
#include "feed/src/relay_message.hpp"
#include "platform/text/utf8.hpp"

namespace orderlens::relay_fields {

using msgpack::Kind;
using msgpack::Reader;
using msgpack::ReadFault;
using msgpack::Value;
using Failure = decode_errors::Failure;

// Inlined everywhere: reading value headers is most of the work of decoding.
[[gnu::always_inline]] inline bool next(Failure& failure, Reader& reader, Value& value) {
    const ReadFault fault = reader.next(value);
    return fault == ReadFault::None || failure.read_fault(fault);
}

inline bool skip_contents(Failure& failure, Reader& reader, const Value& value, unsigned level) {
    const ReadFault fault = reader.skip_contents(value, level);
    return fault == ReadFault::None || failure.read_fault(fault);
}

// Space reserved ahead for a declared container length: no more elements than fit in 1 MiB,
// and no more than the remaining bytes could hold at `min_bytes` each.
template <typename T>
std::size_t reserve_count(std::uint32_t declared, const Reader& reader, std::size_t min_bytes) {
    constexpr std::size_t kReserveBytes = std::size_t{1} << 20;
    const auto remaining = static_cast<std::size_t>(reader.end() - reader.position());
    return std::min(
        {static_cast<std::size_t>(declared), kReserveBytes / sizeof(T), remaining / min_bytes});
}

// ---- Value rules, one per field type. Each takes the value's header; `contents` stands just
// after it, and `level` is where the value stands.

// Copies a valid UTF-8 text into `out`, or returns false. Relay texts are short ASCII: one that
// fits in 16 bytes is loaded as two overlapping words (or byte by byte below 4 bytes), checked
// for high bits and stored, which compiles to a few loads and stores; any other text takes the
// full check and a plain copy.
inline bool copy_text(std::string& out, std::span<const std::uint8_t> text) {
    const std::size_t size = text.size();
    const std::uint8_t* from = text.data();
    const auto copy_words = [&]<typename Word>(Word) {
        Word head;
        Word tail;
        std::memcpy(&head, from, sizeof(Word));
        std::memcpy(&tail, from + size - sizeof(Word), sizeof(Word));
        constexpr Word kHighBits = static_cast<Word>(0x8080808080808080ull);
        if ((head | tail) & kHighBits) {
            return false;
        }
        out.resize_and_overwrite(size, [&](char* to, std::size_t) {
            std::memcpy(to, &head, sizeof(Word));
            std::memcpy(to + size - sizeof(Word), &tail, sizeof(Word));
            return size;
        });
        return true;
    };
    if (size >= 8 && size <= 16 && copy_words(std::uint64_t{})) {
        return true;
    }
    if (size >= 4 && size < 8 && copy_words(std::uint32_t{})) {
        return true;
    }
    if (size < 4) {
        std::uint8_t high_bits = 0;
        for (std::size_t i = 0; i < size; ++i) {
            high_bits |= from[i];
        }
        if (high_bits < 0x80) {
            out.resize_and_overwrite(size, [&](char* to, std::size_t) {
                for (std::size_t i = 0; i < size; ++i) {
                    to[i] = static_cast<char>(from[i]);
                }
                return size;
            });
            return true;
        }
    }
    if (!utf8::is_valid(text)) {
        return false;
    }
    out.assign(reinterpret_cast<const char*>(from), size);
    return true;
}

inline bool convert(Failure& failure, const Value& value, Reader&, unsigned, std::string& out) {
    if (!value.is_bytes()) {
        return failure.invalid_type(value, "a string");
    }
    return copy_text(out, value.data()) || failure.invalid_value(value, "a string");
}

inline bool convert(Failure& failure, const Value& value, Reader& contents, unsigned level,
                    std::optional<std::string>& out) {
    if (value.kind == Kind::Nil) {
        out.reset();
        return true;
    }
    return convert(failure, value, contents, level, out.emplace());
}

template <typename Int>
bool convert_integer(Failure& failure, const Value& value, std::string_view type_name, Int& out) {
    using Limits = std::numeric_limits<Int>;
    if (value.kind == Kind::Unsigned) {
        if (value.uint > static_cast<std::uint64_t>(Limits::max())) {
            return failure.invalid_value(value, type_name);
        }
        out = static_cast<Int>(value.uint);
        return true;
    }
    if (value.kind == Kind::Signed) {
        if (value.sint < Limits::min() || value.sint > Limits::max()) {
            return failure.invalid_value(value, type_name);
        }
        out = static_cast<Int>(value.sint);
        return true;
    }
    return failure.invalid_type(value, type_name);
}

inline bool convert(Failure& failure, const Value& value, Reader&, unsigned, std::int32_t& out) {
    return convert_integer(failure, value, "i32", out);
}

inline bool convert(Failure& failure, const Value& value, Reader&, unsigned, std::int64_t& out) {
    return convert_integer(failure, value, "i64", out);
}

inline bool convert(Failure& failure, const Value& value, Reader&, unsigned, double& out) {
    switch (value.kind) {
        case Kind::Float32:
        case Kind::Float64:
            out = value.real;
            return true;
        case Kind::Unsigned:
            out = static_cast<double>(value.uint);
            return true;
        case Kind::Signed:
            out = static_cast<double>(value.sint);
            return true;
        default:
            return failure.invalid_type(value, "f64");
    }
}

inline bool convert(Failure& failure, const Value& value, Reader& contents, unsigned level,
                    std::vector<SnapshotEntry>& out);

// ---- Reading a field's value straight from the bytes: the commonest form of its type first,
// any other form through its header and the value rule.

template <typename T>
bool read_by_header(Failure& failure, Reader& reader, unsigned level, T& out) {
    Value value;
    return next(failure, reader, value) && convert(failure, value, reader, level, out);
}

template <typename T>
bool read_into(Failure& failure, Reader& reader, unsigned level, T& out) {
    return read_by_header(failure, reader, level, out);
}

inline bool read_into(Failure& failure, Reader& reader, unsigned level, std::string& out) {
    std::span<const std::uint8_t> text;
    if (reader.take_fixstr(text)) {
        return copy_text(out, text) ||
               failure.invalid_value(msgpack::fixstr_value(text), "a string");
    }
    return read_by_header(failure, reader, level, out);
}

template <typename Int>
requires std::is_same_v<Int, std::int32_t> || std::is_same_v<Int, std::int64_t>
bool read_into(Failure& failure, Reader& reader, unsigned level, Int& out) {
    std::uint8_t small = 0;
    if (reader.take_fixint(small)) {
        out = small;
        return true;
    }
    return read_by_header(failure, reader, level, out);
}

inline bool read_into(Failure& failure, Reader& reader, unsigned level, double& out) {
    return reader.take_float64(out) || read_by_header(failure, reader, level, out);
}

// ---- The fields of each record, in position order.

enum class WhenAbsent { Required, Default };

template <typename Record, typename Member>
struct Field {
    std::string_view name;
    Member Record::*member;
    WhenAbsent when_absent = WhenAbsent::Required;
};

// Spelled out for compilers without deduction for aggregates.
template <typename Record, typename Member>
Field(std::string_view, Member Record::*, WhenAbsent = WhenAbsent::Required)
    -> Field<Record, Member>;

template <typename Record>
struct Schema;

template <>
struct Schema<DepthPayload> {
    static constexpr std::tuple fields{
        Field{"symbol", &DepthPayload::symbol},
        Field{"position", &DepthPayload::position},
        Field{"operation", &DepthPayload::operation},
        Field{"side", &DepthPayload::side},
        Field{"price", &DepthPayload::price},
        Field{"size", &DepthPayload::size},
        Field{"exchange", &DepthPayload::exchange, WhenAbsent::Default},
    };
};

template <>
struct Schema<TradePayload> {
    static constexpr std::tuple fields{
        Field{"symbol", &TradePayload::symbol},
        Field{"time", &TradePayload::time},
        Field{"price", &TradePayload::price},
        Field{"size", &TradePayload::size},
        Field{"exchange", &TradePayload::exchange, WhenAbsent::Default},
    };
};

template <>
struct Schema<RtVolumePayload> {
    static constexpr std::tuple fields{
        Field{"symbol", &RtVolumePayload::symbol},
        Field{"total_volume", &RtVolumePayload::total_volume},
        Field{"vwap", &RtVolumePayload::vwap},
    };
};

template <>
struct Schema<ContractInfoPayload> {
    static constexpr std::tuple fields{
        Field{"symbol", &ContractInfoPayload::symbol},
        Field{"long_name", &ContractInfoPayload::long_name},
        Field{"industry", &ContractInfoPayload::industry},
        Field{"category", &ContractInfoPayload::category},
    };
};

template <>
struct Schema<SnapshotPayload> {
    static constexpr std::tuple fields{
        Field{"symbol", &SnapshotPayload::symbol},
        Field{"bids", &SnapshotPayload::bids},
        Field{"asks", &SnapshotPayload::asks},
    };
};

template <>
struct Schema<DepthStatusPayload> {
    static constexpr std::tuple fields{
        Field{"symbol", &DepthStatusPayload::symbol},
        Field{"message", &DepthStatusPayload::message},
    };
};

template <>
struct Schema<LuldPayload> {
    static constexpr std::tuple fields{
        Field{"symbol", &LuldPayload::symbol},
        Field{"limit_up", &LuldPayload::limit_up},
        Field{"limit_down", &LuldPayload::limit_down},
        Field{"indicator", &LuldPayload::indicator, WhenAbsent::Default},
    };
};

template <>
struct Schema<SnapshotEntry> {
    static constexpr std::tuple fields{
        Field{"position", &SnapshotEntry::position},
        Field{"side", &SnapshotEntry::side},
        Field{"price", &SnapshotEntry::price},
        Field{"size", &SnapshotEntry::size},
        Field{"exchange", &SnapshotEntry::exchange, WhenAbsent::Default},
    };
};

template <typename Record>
constexpr std::size_t kFieldCount =
    std::tuple_size_v<std::remove_cvref_t<decltype(Schema<Record>::fields)>>;

template <typename Record>
constexpr auto kFieldNames = std::apply(
    [](const auto&... field) {
        return std::array<std::string_view, sizeof...(field)>{field.name...};
    },
    Schema<Record>::fields);

template <typename Record>
constexpr auto kRequired = std::apply(
    [](const auto&... field) {
        return std::array<bool, sizeof...(field)>{(field.when_absent == WhenAbsent::Required)...};
    },
    Schema<Record>::fields);

template <typename Record, std::size_t I>
auto& member(Record& record) {
    return record.*(std::get<I>(Schema<Record>::fields).member);
}

// Fills a value-initialised record from map entries taken one by one, so fields with a
// default already hold it; then checks that every required field was given.
template <typename Record>
class RecordFiller {
  public:
    explicit RecordFiller(Record& record) : record_(record) {}

    // One entry: its key, its value's header, and the reader just after that header. A key
    // that names no field leaves `matched` false and its value unread.
    bool take_field(Failure& failure, const Value& key, const Value& value, Reader& contents,
                    unsigned level, bool& matched) {
        if (key.is_bytes()) {
            return take_named(failure, key.data(), value, contents, level, matched, kPositions);
        }
        // A position: positive fixint, uint 8 or uint 64. Keys of other types name no field.
        if (key.kind == Kind::Unsigned && msgpack::is_index_form(key.marker)) {
            matched = key.uint < kFieldCount<Record>;
            return !matched ||
                   take_at(failure, static_cast<std::size_t>(key.uint), value, contents, level);
        }
        return failure.invalid_type(key, "field identifier");
    }

    // The same, skipping the value of a key that names no field.
    bool take(Failure& failure, const Value& key, const Value& value, Reader& contents,
              unsigned level) {
        bool matched = false;
        return take_field(failure, key, value, contents, level, matched) &&
               (matched || skip_contents(failure, contents, value, level));
    }

    // One entry whose key is the name `name` and whose value is next in `reader`: a field's
    // value is read straight into it; otherwise `matched` stays false and nothing is read.
    bool take_named_from(Failure& failure, std::span<const std::uint8_t> name, Reader& reader,
                         unsigned level, bool& matched) {
        return take_named_from(failure, name, reader, level, matched, kPositions);
    }

    // Takes `entries` entries from `reader`.
    bool take_all(Failure& failure, Reader& reader, std::uint32_t entries, unsigned level) {
        Value key;
        Value value;
        std::span<const std::uint8_t> name;
        for (std::uint32_t i = 0; i < entries; ++i) {
            if (reader.take_fixstr(name)) {
                bool matched = false;
                if (!take_named_from(failure, name, reader, level, matched)) {
                    return false;
                }
                if (!matched && (!next(failure, reader, value) ||
                                 !skip_contents(failure, reader, value, level))) {
                    return false;
                }
                continue;
            }
            if (!next(failure, reader, key)) {
                return false;
            }
            if (key.is_container()) {
                return failure.invalid_type(key, "field identifier");
            }
            if (!next(failure, reader, value) || !take(failure, key, value, reader, level)) {
                return false;
            }
        }
        return true;
    }

    // Converts the value into the field at `position`, unless that field was given before.
    bool take_at(Failure& failure, std::size_t position, const Value& value, Reader& contents,
                 unsigned level) {
        return take_at(failure, position, value, contents, level, kPositions);
    }

    bool finish(Failure& failure) const {
        if ((seen_ & kRequiredMask) == kRequiredMask) {
            return true;
        }
        for (std::size_t i = 0; i < kFieldCount<Record>; ++i) {
            if (kRequired<Record>[i] && !(seen_ & (1u << i))) {
                return failure.missing_field(kFieldNames<Record>[i]);
            }
        }
        return true;
    }

  private:
    static constexpr auto kPositions = std::make_index_sequence<kFieldCount<Record>>{};
    static constexpr std::uint32_t kRequiredMask = [] {
        std::uint32_t mask = 0;
        for (std::size_t i = 0; i < kFieldCount<Record>; ++i) {
            mask |= kRequired<Record>[i] ? 1u << i : 0;
        }
        return mask;
    }();

    template <std::size_t I>
    bool set(Failure& failure, const Value& value, Reader& contents, unsigned level) {
        constexpr std::uint32_t kBit = 1u << I;
        if (seen_ & kBit) {
            return failure.duplicate_field(kFieldNames<Record>[I]);
        }
        seen_ |= kBit;
        return convert(failure, value, contents, level, member<Record, I>(record_));
    }

    // Each name is compared with a length known at compile time, so without a call to memcmp.
    template <std::size_t... I>
    bool take_named(Failure& failure, std::span<const std::uint8_t> name, const Value& value,
                    Reader& contents, unsigned level, bool& matched, std::index_sequence<I...>) {
        bool taken = true;  // a name that matches no field is no fault
        (void)((name.size() == kFieldNames<Record>[I].size() &&
                        std::memcmp(name.data(), kFieldNames<Record>[I].data(),
                                    kFieldNames<Record>[I].size()) == 0
                    ? (matched = true, taken = set<I>(failure, value, contents, level), true)
                    : false) ||
               ...);
        return taken;
    }

    template <std::size_t I>
    bool read_field(Failure& failure, Reader& reader, unsigned level) {
        constexpr std::uint32_t kBit = 1u << I;
        if (seen_ & kBit) {
            return failure.duplicate_field(kFieldNames<Record>[I]);
        }
        seen_ |= kBit;
        return read_into(failure, reader, level, member<Record, I>(record_));
    }

    template <std::size_t... I>
    bool take_named_from(Failure& failure, std::span<const std::uint8_t> name, Reader& reader,
                         unsigned level, bool& matched, std::index_sequence<I...>) {
        bool taken = true;
        (void)((name.size() == kFieldNames<Record>[I].size() &&
                        std::memcmp(name.data(), kFieldNames<Record>[I].data(),
                                    kFieldNames<Record>[I].size()) == 0
                    ? (matched = true, taken = read_field<I>(failure, reader, level), true)
                    : false) ||
               ...);
        return taken;
    }

    template <std::size_t... I>
    bool take_at(Failure& failure, std::size_t position, const Value& value, Reader& contents,
                 unsigned level, std::index_sequence<I...>) {
        bool taken = false;
        (void)((position == I ? (taken = set<I>(failure, value, contents, level), true) : false) ||
               ...);
        return taken;
    }

    Record& record_;
    std::uint32_t seen_ = 0;
};

// ---- Snapshot entries: a map like a payload's, or an array of the values in position order.

constexpr std::size_t kEntryFields = kFieldCount<SnapshotEntry>;
constexpr std::size_t kEntryRequired = 4;
static_assert(!kRequired<SnapshotEntry>[kEntryRequired] &&
              kRequired<SnapshotEntry>[kEntryRequired - 1]);

inline bool entry_from_array(Failure& failure, Reader& reader, std::uint32_t length, unsigned level,
                             SnapshotEntry& out) {
    const std::size_t present = std::min<std::size_t>(length, kEntryFields);
    RecordFiller<SnapshotEntry> filler(out);
    Value value;
    for (std::size_t i = 0; i < present; ++i) {
        if (!next(failure, reader, value) ||
            !filler.take_at(failure, i, value, reader, level + 1)) {
            return false;
        }
    }
    if (length < kEntryRequired) {
        return failure.invalid_length(length, "struct SnapshotEntry with 5 elements");
    }
    if (length > kEntryFields) {
        return failure.invalid_length(length, "5 elements in sequence");
    }
    return true;
}

inline bool entry_from_map(Failure& failure, Reader& reader, std::uint32_t entries, unsigned level,
                           SnapshotEntry& out) {
    RecordFiller<SnapshotEntry> filler(out);
    return filler.take_all(failure, reader, entries, level + 1) && filler.finish(failure);
}

inline bool convert(Failure& failure, const Value& list, Reader& contents, unsigned level,
                    std::vector<SnapshotEntry>& out) {
    if (list.kind != Kind::Array) {
        return failure.invalid_type(list, "a sequence");
    }
    out.clear();
    out.reserve(reserve_count<SnapshotEntry>(list.count, contents, 1));
    const unsigned entry_level = level + 1;
    Value element;
    for (std::uint32_t i = 0; i < list.count; ++i) {
        if (!next(failure, contents, element)) {
            return false;
        }
        SnapshotEntry& entry = out.emplace_back();
        bool taken = false;
        if (element.kind == Kind::Map) {
            taken = entry_from_map(failure, contents, element.count, entry_level, entry);
        } else if (element.kind == Kind::Array) {
            taken = entry_from_array(failure, contents, element.count, entry_level, entry);
        } else {
            taken = failure.invalid_type(element, "struct SnapshotEntry");
        }
        if (!taken) {
            return false;
        }
    }
    return true;
}

}  // namespace orderlens::relay_fields
