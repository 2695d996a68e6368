// Decoding relay messages. The envelope's map is walked once, checking every value and taking
// `seq`; the other entries are held as positions in the bytes until the `type` entry, which may
// stand anywhere, names the kind. Then the held entries are converted into the kind's fields.
#include "feed/src/relay_message.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "feed/src/decode_errors.hpp"
#include "feed/src/msgpack_reader.hpp"
#include "feed/src/utf8.hpp"
#include "platform/log/log.hpp"

namespace orderlens {

namespace {

using msgpack::Kind;
using msgpack::Reader;
using msgpack::Value;
namespace errors = decode_errors;

using Result = std::expected<void, DecodeError>;

// The envelope's map stands at level 1, its values at level 2.
constexpr unsigned kEnvelopeValueLevel = 2;

// Space reserved ahead for a declared container length: no more elements than fit in 1 MiB,
// and no more than the remaining bytes could hold at `min_bytes` each.
template <typename T>
std::size_t reserve_count(std::uint32_t declared, const Reader& reader, std::size_t min_bytes) {
    constexpr std::size_t kReserveBytes = std::size_t{1} << 20;
    const auto remaining = static_cast<std::size_t>(reader.end() - reader.position());
    return std::min(
        {static_cast<std::size_t>(declared), kReserveBytes / sizeof(T), remaining / min_bytes});
}

std::expected<Value, DecodeError> next_value(Reader& reader) {
    auto value = reader.next();
    if (!value) {
        return std::unexpected(errors::read_fault(value.error()));
    }
    return *value;
}

Result skip_value(Reader& reader, unsigned level) {
    if (auto skipped = reader.skip(level); !skipped) {
        return std::unexpected(errors::read_fault(skipped.error()));
    }
    return {};
}

bool is_name(const Value& key, std::string_view name) {
    return key.is_bytes() && key.text() == name;
}

// ---- Value rules, one per field type. `level` is where a container value would stand.

Result text_from(const Value& value, std::string& out) {
    if (!value.is_bytes()) {
        return std::unexpected(errors::invalid_type(value, "a string"));
    }
    if (!utf8::is_valid(value.data)) {
        return std::unexpected(errors::invalid_value(value, "a string"));
    }
    out.assign(value.text());
    return {};
}

Result read_into(Reader& reader, unsigned, std::string& out) {
    auto value = next_value(reader);
    if (!value) {
        return std::unexpected(value.error());
    }
    return text_from(*value, out);
}

Result read_into(Reader& reader, unsigned, std::optional<std::string>& out) {
    auto value = next_value(reader);
    if (!value) {
        return std::unexpected(value.error());
    }
    if (value->kind == Kind::Nil) {
        out.reset();
        return {};
    }
    return text_from(*value, out.emplace());
}

template <typename Int>
Result integer_from(const Value& value, std::string_view type_name, Int& out) {
    using Limits = std::numeric_limits<Int>;
    if (value.kind == Kind::Unsigned) {
        if (value.uint > static_cast<std::uint64_t>(Limits::max())) {
            return std::unexpected(errors::invalid_value(value, type_name));
        }
        out = static_cast<Int>(value.uint);
        return {};
    }
    if (value.kind == Kind::Signed) {
        if (value.sint < Limits::min() || value.sint > Limits::max()) {
            return std::unexpected(errors::invalid_value(value, type_name));
        }
        out = static_cast<Int>(value.sint);
        return {};
    }
    return std::unexpected(errors::invalid_type(value, type_name));
}

Result read_into(Reader& reader, unsigned, std::int32_t& out) {
    auto value = next_value(reader);
    if (!value) {
        return std::unexpected(value.error());
    }
    return integer_from(*value, "i32", out);
}

Result read_into(Reader& reader, unsigned, std::int64_t& out) {
    auto value = next_value(reader);
    if (!value) {
        return std::unexpected(value.error());
    }
    return integer_from(*value, "i64", out);
}

Result read_into(Reader& reader, unsigned, double& out) {
    auto value = next_value(reader);
    if (!value) {
        return std::unexpected(value.error());
    }
    switch (value->kind) {
        case Kind::Float32:
        case Kind::Float64:
            out = value->real;
            return {};
        case Kind::Unsigned:
            out = static_cast<double>(value->uint);
            return {};
        case Kind::Signed:
            out = static_cast<double>(value->sint);
            return {};
        default:
            return std::unexpected(errors::invalid_type(*value, "f64"));
    }
}

Result read_into(Reader& reader, unsigned level, std::vector<SnapshotEntry>& out);

// ---- The fields of each record, in position order.

enum class WhenAbsent { Required, Default };

template <typename Record, typename Member>
struct Field {
    std::string_view name;
    Member Record::*member;
    WhenAbsent when_absent = WhenAbsent::Required;
};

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

constexpr std::size_t kNoField = std::numeric_limits<std::size_t>::max();

// Converts the value waiting in `reader` into the field at `index`.
template <typename Record, std::size_t... I>
Result set_field(Record& record, std::size_t index, Reader& reader, unsigned level,
                 std::index_sequence<I...>) {
    Result result;
    ((index == I ? (result = read_into(reader, level,
                                       record.*(std::get<I>(Schema<Record>::fields).member)),
                    true)
                 : false) ||
     ...);
    return result;
}

template <typename Record>
Result set_field(Record& record, std::size_t index, Reader& reader, unsigned level) {
    return set_field(record, index, reader, level, std::make_index_sequence<kFieldCount<Record>>{});
}

// The field a map key selects: a name, or a position written as positive fixint, uint 8 or
// uint 64; kNoField when it selects none. Keys of other types name no field at all.
template <typename Record>
std::expected<std::size_t, DecodeError> field_of(const Value& key) {
    if (key.is_bytes()) {
        const auto& names = kFieldNames<Record>;
        const auto found = std::find(names.begin(), names.end(), key.text());
        return found == names.end() ? kNoField : static_cast<std::size_t>(found - names.begin());
    }
    if (key.kind == Kind::Unsigned && msgpack::is_index_form(key.marker)) {
        return key.uint < kFieldCount<Record> ? static_cast<std::size_t>(key.uint) : kNoField;
    }
    return std::unexpected(errors::invalid_type(key, "field identifier"));
}

// Builds a record from map entries taken one by one, then settles the fields not seen.
template <typename Record>
class RecordBuilder {
  public:
    Result take(const Value& key, Reader& value_reader, unsigned level) {
        auto field = field_of<Record>(key);
        if (!field) {
            return std::unexpected(field.error());
        }
        if (*field == kNoField) {
            return skip_value(value_reader, level);
        }
        const std::uint32_t bit = 1u << *field;
        if (seen_ & bit) {
            return std::unexpected(errors::duplicate_field(kFieldNames<Record>[*field]));
        }
        seen_ |= bit;
        return set_field(record_, *field, value_reader, level);
    }

    std::expected<Record, DecodeError> finish() && {
        for (std::size_t i = 0; i < kFieldCount<Record>; ++i) {
            if (kRequired<Record>[i] && !(seen_ & (1u << i))) {
                return std::unexpected(errors::missing_field(kFieldNames<Record>[i]));
            }
        }
        return std::move(record_);
    }

  private:
    Record record_{};
    std::uint32_t seen_ = 0;
};

// ---- Snapshot entries: a map like a payload's, or an array of the values in position order.

constexpr std::size_t kEntryFields = kFieldCount<SnapshotEntry>;
constexpr std::size_t kEntryRequired = 4;
static_assert(!kRequired<SnapshotEntry>[kEntryRequired] &&
              kRequired<SnapshotEntry>[kEntryRequired - 1]);

Result entry_from_array(Reader& reader, std::uint32_t length, unsigned level, SnapshotEntry& out) {
    const std::size_t present = std::min<std::size_t>(length, kEntryFields);
    for (std::size_t i = 0; i < present; ++i) {
        if (auto set = set_field(out, i, reader, level + 1); !set) {
            return set;
        }
    }
    if (length < kEntryRequired) {
        return std::unexpected(
            errors::invalid_length(length, "struct SnapshotEntry with 5 elements"));
    }
    if (length > kEntryFields) {
        return std::unexpected(errors::invalid_length(length, "5 elements in sequence"));
    }
    return {};
}

Result entry_from_map(Reader& reader, std::uint32_t entries, unsigned level, SnapshotEntry& out) {
    RecordBuilder<SnapshotEntry> builder;
    for (std::uint32_t i = 0; i < entries; ++i) {
        auto key = next_value(reader);
        if (!key) {
            return std::unexpected(key.error());
        }
        if (auto taken = builder.take(*key, reader, level + 1); !taken) {
            return taken;
        }
    }
    auto entry = std::move(builder).finish();
    if (!entry) {
        return std::unexpected(entry.error());
    }
    out = std::move(*entry);
    return {};
}

Result read_into(Reader& reader, unsigned level, std::vector<SnapshotEntry>& out) {
    auto list = next_value(reader);
    if (!list) {
        return std::unexpected(list.error());
    }
    if (list->kind != Kind::Array) {
        return std::unexpected(errors::invalid_type(*list, "a sequence"));
    }
    out.clear();
    out.reserve(reserve_count<SnapshotEntry>(list->count, reader, 1));
    const unsigned entry_level = level + 1;
    for (std::uint32_t i = 0; i < list->count; ++i) {
        auto element = next_value(reader);
        if (!element) {
            return std::unexpected(element.error());
        }
        SnapshotEntry& entry = out.emplace_back();
        Result taken;
        if (element->kind == Kind::Map) {
            taken = entry_from_map(reader, element->count, entry_level, entry);
        } else if (element->kind == Kind::Array) {
            taken = entry_from_array(reader, element->count, entry_level, entry);
        } else {
            taken = std::unexpected(errors::invalid_type(*element, "struct SnapshotEntry"));
        }
        if (!taken) {
            return taken;
        }
    }
    return {};
}

// ---- The envelope.

constexpr std::array<std::string_view, std::variant_size_v<L2Payload>> kKindNames = {
    "depth", "trade", "rt_volume", "contract_info", "snapshot", "depth_status", "luld",
};
constexpr std::string_view kKindList =
    "one of `depth`, `trade`, `rt_volume`, `contract_info`, `snapshot`, `depth_status`, `luld`";

// Where one entry of the envelope's map other than `seq` starts, and where its value starts.
struct HeldEntry {
    const std::uint8_t* key;
    const std::uint8_t* value;
};

// The held entries; a typical message fits in the inline part, a larger map goes to the heap.
class HeldEntries {
  public:
    HeldEntries(std::uint32_t declared, const Reader& reader) : on_heap_(declared > kInline) {
        if (on_heap_) {
            heap_.reserve(reserve_count<HeldEntry>(declared, reader, 2));
        }
    }

    void push(HeldEntry entry) {
        if (on_heap_) {
            heap_.push_back(entry);
        } else {
            inline_[size_++] = entry;
        }
    }

    std::span<const HeldEntry> entries() const {
        return on_heap_ ? std::span<const HeldEntry>(heap_)
                        : std::span<const HeldEntry>(inline_.data(), size_);
    }

  private:
    static constexpr std::size_t kInline = 16;
    bool on_heap_;
    std::size_t size_ = 0;
    std::array<HeldEntry, kInline> inline_;
    std::vector<HeldEntry> heap_;
};

std::expected<std::uint64_t, DecodeError> read_seq(Reader& reader) {
    if (!reader.at_end() && msgpack::is_bytes_or_container_marker(reader.peek())) {
        return std::unexpected(errors::wrong_marker(reader.peek()));
    }
    auto value = next_value(reader);
    if (!value) {
        return std::unexpected(value.error());
    }
    if (value->kind == Kind::Unsigned) {
        return value->uint;
    }
    if (value->kind == Kind::Signed) {
        if (value->sint < 0) {
            return std::unexpected(errors::invalid_value(*value, "u64"));
        }
        return static_cast<std::uint64_t>(value->sint);
    }
    return std::unexpected(errors::invalid_type(*value, "u64"));
}

// The kind named by a `type` value: a name, or its number as positive fixint, uint 8 or uint 64.
std::expected<std::size_t, DecodeError> read_kind(Reader& reader) {
    auto value = next_value(reader);
    if (!value) {
        return std::unexpected(value.error());
    }
    if (value->is_bytes()) {
        const auto found = std::find(kKindNames.begin(), kKindNames.end(), value->text());
        if (found == kKindNames.end()) {
            return std::unexpected(errors::unknown_variant(utf8::lossy(value->data), kKindList));
        }
        return static_cast<std::size_t>(found - kKindNames.begin());
    }
    if (value->kind == Kind::Unsigned && msgpack::is_index_form(value->marker)) {
        if (value->uint >= kKindNames.size()) {
            return std::unexpected(errors::invalid_value(*value, "variant index 0 <= i < 7"));
        }
        return static_cast<std::size_t>(value->uint);
    }
    return std::unexpected(errors::invalid_type(*value, "variant identifier"));
}

template <typename Record>
Result payload_from(std::span<const HeldEntry> held, const HeldEntry* type_entry,
                    const std::uint8_t* end, L2Payload& out) {
    RecordBuilder<Record> builder;
    for (const HeldEntry& entry : held) {
        if (&entry == type_entry) {
            continue;
        }
        Reader key_reader(entry.key, end);
        auto key = next_value(key_reader);
        if (!key) {
            return std::unexpected(key.error());
        }
        Reader value_reader(entry.value, end);
        if (auto taken = builder.take(*key, value_reader, kEnvelopeValueLevel); !taken) {
            return taken;
        }
    }
    auto record = std::move(builder).finish();
    if (!record) {
        return std::unexpected(record.error());
    }
    out.emplace<Record>(std::move(*record));
    return {};
}

template <std::size_t... I>
Result payload_of_kind(std::size_t kind, std::span<const HeldEntry> held,
                       const HeldEntry* type_entry, const std::uint8_t* end, L2Payload& out,
                       std::index_sequence<I...>) {
    Result result;
    ((kind == I ? (result = payload_from<std::variant_alternative_t<I, L2Payload>>(held, type_entry,
                                                                                   end, out),
                   true)
                : false) ||
     ...);
    return result;
}

Result decode_payload(std::span<const HeldEntry> held, const std::uint8_t* end, L2Payload& out) {
    const HeldEntry* type_entry = nullptr;
    std::size_t kind = 0;
    for (const HeldEntry& entry : held) {
        Reader key_reader(entry.key, end);
        auto key = next_value(key_reader);
        if (!key) {
            return std::unexpected(key.error());
        }
        if (!is_name(*key, "type")) {
            continue;
        }
        if (type_entry != nullptr) {
            return std::unexpected(errors::duplicate_field("type"));
        }
        type_entry = &entry;
        Reader value_reader(entry.value, end);
        auto named = read_kind(value_reader);
        if (!named) {
            return std::unexpected(named.error());
        }
        kind = *named;
    }
    if (type_entry == nullptr) {
        return std::unexpected(errors::missing_field("type"));
    }
    return payload_of_kind(kind, held, type_entry, end, out,
                           std::make_index_sequence<std::variant_size_v<L2Payload>>{});
}

}  // namespace

std::expected<L2Envelope, DecodeError> decode_relay_message(std::span<const std::uint8_t> bytes) {
    Reader reader(bytes);
    auto top = next_value(reader);
    if (!top) {
        return std::unexpected(top.error());
    }
    if (top->kind != Kind::Map) {
        return std::unexpected(errors::invalid_type(*top, "struct L2Envelope"));
    }
    HeldEntries held(top->count, reader);
    std::optional<std::uint64_t> seq;
    for (std::uint32_t i = 0; i < top->count; ++i) {
        const std::uint8_t* key_at = reader.position();
        auto key = next_value(reader);
        if (!key) {
            return std::unexpected(key.error());
        }
        if (key->is_container()) {
            return std::unexpected(errors::invalid_type(*key, "field identifier"));
        }
        if (is_name(*key, "seq")) {
            if (seq) {
                return std::unexpected(errors::duplicate_field("seq"));
            }
            auto number = read_seq(reader);
            if (!number) {
                return std::unexpected(number.error());
            }
            seq = *number;
            continue;
        }
        held.push({key_at, reader.position()});
        if (auto skipped = skip_value(reader, kEnvelopeValueLevel); !skipped) {
            return std::unexpected(skipped.error());
        }
    }
    if (!seq) {
        return std::unexpected(errors::missing_field("seq"));
    }
    L2Envelope envelope{.seq = *seq, .payload = {}};
    if (auto decoded = decode_payload(held.entries(), reader.end(), envelope.payload); !decoded) {
        return std::unexpected(decoded.error());
    }
    return envelope;
}

void check_sequence_gap(std::uint64_t seq, std::uint64_t& last, std::string_view target,
                        std::string_view warning) {
    // Written as a difference so that a last number at the top of the range cannot wrap.
    if (last != 0 && seq > last && seq - last > 1) {
        log::write(log::Level::Warn, target,
                   fmt::format(fmt::runtime(warning), seq - last - 1, last, seq));
    }
    last = seq;
}

}  // namespace orderlens
