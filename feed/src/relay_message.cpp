// Decoding relay messages, in two ways that agree on every message that decodes:
// - a single pass that converts each entry as it comes once `type` has named the kind, holding
//   only the entries before it; it gives up at the first fault of any kind;
// - the rule-by-rule decoding, which first walks and checks the whole map, then looks for
//   `seq` and `type`, then converts the fields, and so reports the first fault in that order.
// The single pass serves every well-formed message; the rule-by-rule decoding runs only when it
// gave up, to name the fault.
#include "feed/src/relay_message.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "feed/src/decode_errors.hpp"
#include "feed/src/msgpack_reader.hpp"
#include "feed/src/relay_message_stepwise.hpp"
#include "feed/src/utf8.hpp"
#include "platform/log/log.hpp"

namespace orderlens {

namespace {

using msgpack::Kind;
using msgpack::Reader;
using msgpack::ReadFault;
using msgpack::Value;
namespace errors = decode_errors;

// The envelope's map stands at level 1, its values at level 2.
constexpr unsigned kEnvelopeValueLevel = 2;

using Failure = decode_errors::Failure;

// Inlined everywhere: reading value headers is most of the work of decoding.
[[gnu::always_inline]] inline bool next(Failure& failure, Reader& reader, Value& value) {
    const ReadFault fault = reader.next(value);
    return fault == ReadFault::None || failure.read_fault(fault);
}

bool skip_contents(Failure& failure, Reader& reader, const Value& value, unsigned level) {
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

// Byte comparisons of known length compile to a few loads, with no call to memcmp.
template <std::size_t N>
bool equals(std::span<const std::uint8_t> bytes, const char (&text)[N]) {
    return bytes.size() == N - 1 && std::memcmp(bytes.data(), text, N - 1) == 0;
}

template <std::size_t N>
bool is_name(const Value& key, const char (&name)[N]) {
    return key.is_bytes() && equals(key.data(), name);
}

// ---- Value rules, one per field type. Each takes the value's header; `contents` stands just
// after it, and `level` is where the value stands.

// Copies a valid UTF-8 text into `out`, or returns false. Relay texts are short ASCII: one that
// fits in 16 bytes is loaded as two overlapping words (or byte by byte below 4 bytes), checked
// for high bits and stored, which compiles to a few loads and stores; any other text takes the
// full check and a plain copy.
bool copy_text(std::string& out, std::span<const std::uint8_t> text) {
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

bool convert(Failure& failure, const Value& value, Reader&, unsigned, std::string& out) {
    if (!value.is_bytes()) {
        return failure.invalid_type(value, "a string");
    }
    return copy_text(out, value.data()) || failure.invalid_value(value, "a string");
}

bool convert(Failure& failure, const Value& value, Reader& contents, unsigned level,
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

bool convert(Failure& failure, const Value& value, Reader&, unsigned, std::int32_t& out) {
    return convert_integer(failure, value, "i32", out);
}

bool convert(Failure& failure, const Value& value, Reader&, unsigned, std::int64_t& out) {
    return convert_integer(failure, value, "i64", out);
}

bool convert(Failure& failure, const Value& value, Reader&, unsigned, double& out) {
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

bool convert(Failure& failure, const Value& value, Reader& contents, unsigned level,
             std::vector<SnapshotEntry>& out);

// ---- Reading a field's value straight from the bytes: the commonest form of its type first,
// any other form through its header and the value rule.

template <typename T>
bool read_into(Failure& failure, Reader& reader, unsigned level, T& out) {
    Value value;
    return next(failure, reader, value) && convert(failure, value, reader, level, out);
}

bool read_into(Failure& failure, Reader& reader, unsigned level, std::string& out) {
    std::span<const std::uint8_t> text;
    if (reader.take_fixstr(text)) {
        if (copy_text(out, text)) {
            return true;
        }
        Value value{};
        value.kind = Kind::Str;
        value.bytes = text.data();
        value.size = text.size();
        return failure.invalid_value(value, "a string");
    }
    Value value;
    return next(failure, reader, value) && convert(failure, value, reader, level, out);
}

template <typename Int>
requires std::is_same_v<Int, std::int32_t> || std::is_same_v<Int, std::int64_t>
bool read_into(Failure& failure, Reader& reader, unsigned level, Int& out) {
    std::uint8_t small = 0;
    if (reader.take_fixint(small)) {
        out = small;
        return true;
    }
    Value value;
    return next(failure, reader, value) && convert(failure, value, reader, level, out);
}

bool read_into(Failure& failure, Reader& reader, unsigned level, double& out) {
    if (reader.take_float64(out)) {
        return true;
    }
    Value value;
    return next(failure, reader, value) && convert(failure, value, reader, level, out);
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

constexpr std::size_t kNoField = std::numeric_limits<std::size_t>::max();

// The position of `bytes` among the names, or kNoField; each comparison has a known length.
template <const auto& Names, std::size_t... I>
std::size_t position_of(std::span<const std::uint8_t> bytes, std::index_sequence<I...>) {
    std::size_t found = kNoField;
    (void)((bytes.size() == Names[I].size() &&
                    std::memcmp(bytes.data(), Names[I].data(), Names[I].size()) == 0
                ? (found = I, true)
                : false) ||
           ...);
    return found;
}

template <const auto& Names>
std::size_t position_of(std::span<const std::uint8_t> bytes) {
    return position_of<Names>(bytes, std::make_index_sequence<std::size(Names)>{});
}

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

bool entry_from_array(Failure& failure, Reader& reader, std::uint32_t length, unsigned level,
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

bool entry_from_map(Failure& failure, Reader& reader, std::uint32_t entries, unsigned level,
                    SnapshotEntry& out) {
    RecordFiller<SnapshotEntry> filler(out);
    return filler.take_all(failure, reader, entries, level + 1) && filler.finish(failure);
}

bool convert(Failure& failure, const Value& list, Reader& contents, unsigned level,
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

// ---- The envelope.

constexpr std::size_t kKinds = std::variant_size_v<L2Payload>;
constexpr std::array<std::string_view, kKinds> kKindNames = {
    "depth", "trade", "rt_volume", "contract_info", "snapshot", "depth_status", "luld",
};
constexpr std::string_view kKindList =
    "one of `depth`, `trade`, `rt_volume`, `contract_info`, `snapshot`, `depth_status`, `luld`";

bool read_seq(Failure& failure, Reader& reader, std::uint64_t& seq) {
    if (!reader.at_end() && msgpack::is_bytes_or_container_marker(reader.peek())) {
        return failure.wrong_marker(reader.peek());
    }
    Value value;
    if (!next(failure, reader, value)) {
        return false;
    }
    if (value.kind == Kind::Unsigned) {
        seq = value.uint;
        return true;
    }
    if (value.kind == Kind::Signed) {
        if (value.sint < 0) {
            return failure.invalid_value(value, "u64");
        }
        seq = static_cast<std::uint64_t>(value.sint);
        return true;
    }
    return failure.invalid_type(value, "u64");
}

// The kind named by a `type` value: a name, or its number as positive fixint, uint 8 or uint 64.
bool kind_of(Failure& failure, const Value& value, std::size_t& kind) {
    if (value.is_bytes()) {
        kind = position_of<kKindNames>(value.data());
        return kind != kNoField || failure.unknown_variant(value.data(), kKindList);
    }
    if (value.kind == Kind::Unsigned && msgpack::is_index_form(value.marker)) {
        if (value.uint >= kKinds) {
            return failure.invalid_value(value, "variant index 0 <= i < 7");
        }
        kind = static_cast<std::size_t>(value.uint);
        return true;
    }
    return failure.invalid_type(value, "variant identifier");
}

// One entry of the envelope's map other than `seq`, held until the kind is known: the key,
// the value's header, and where the value's contents start.
struct HeldEntry {
    Value key;
    Value value;
    const std::uint8_t* contents;
};

// The held entries; a typical message fits in the inline part, a larger map goes to the heap.
class HeldEntries {
  public:
    HeldEntries(std::uint32_t declared, const Reader& reader) : on_heap_(declared > kInline) {
        if (on_heap_) {
            heap_.reserve(reserve_count<HeldEntry>(declared, reader, 2));
        }
    }

    void push(const HeldEntry& entry) {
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

// Calls `run.template operator()<Record>()` with the payload type of `kind`.
template <typename Run, std::size_t... I>
bool with_kind(std::size_t kind, Run&& run, std::index_sequence<I...>) {
    bool result = false;
    (void)((kind == I
                ? (result = run.template operator()<std::variant_alternative_t<I, L2Payload>>(),
                   true)
                : false) ||
           ...);
    return result;
}

template <typename Run>
bool with_kind(std::size_t kind, Run&& run) {
    return with_kind(kind, std::forward<Run>(run), std::make_index_sequence<kKinds>{});
}

// The envelope's payload as a value-initialised Record; `out` is a fresh envelope.
template <typename Record>
Record& fresh_payload(L2Envelope& out) {
    if (auto* payload = std::get_if<Record>(&out.payload)) {
        return *payload;
    }
    return out.payload.emplace<Record>();
}

template <typename Record>
bool fill_from_held(Failure& failure, RecordFiller<Record>& filler, std::span<const HeldEntry> held,
                    const HeldEntry* skipped, const std::uint8_t* end) {
    for (const HeldEntry& entry : held) {
        if (&entry == skipped) {
            continue;
        }
        Reader contents(entry.contents, end);
        if (!filler.take(failure, entry.key, entry.value, contents, kEnvelopeValueLevel)) {
            return false;
        }
    }
    return true;
}

// ---- The single pass.

// The rule for `seq` once its value has been read; the rule-by-rule decoding names the fault.
bool quick_seq(const Value& value, std::uint64_t& seq) {
    if (value.kind == Kind::Unsigned) {
        seq = value.uint;
        return true;
    }
    seq = static_cast<std::uint64_t>(value.sint);
    return value.kind == Kind::Signed && value.sint >= 0;
}

// Takes the envelope's remaining `entries` once `type` has named the kind.
template <typename Record>
bool quick_fill(Failure& failure, Reader& reader, std::uint32_t entries,
                std::span<const HeldEntry> held, std::optional<std::uint64_t>& seq,
                L2Envelope& out) {
    RecordFiller<Record> filler(fresh_payload<Record>(out));
    if (!fill_from_held(failure, filler, held, nullptr, reader.end())) {
        return false;
    }
    Value key;
    Value value;
    std::span<const std::uint8_t> name;
    for (std::uint32_t i = 0; i < entries; ++i) {
        bool matched = false;
        if (reader.take_fixstr(name)) {
            if (!filler.take_named_from(failure, name, reader, kEnvelopeValueLevel, matched)) {
                return false;
            }
            if (matched) {
                continue;
            }
            key = Value{};
            key.kind = Kind::Str;
            key.bytes = name.data();
            key.size = name.size();
            if (!next(failure, reader, value)) {
                return false;
            }
        } else if (!next(failure, reader, key) || key.is_container() ||
                   !next(failure, reader, value) ||
                   !filler.take_field(failure, key, value, reader, kEnvelopeValueLevel, matched)) {
            return false;
        }
        if (matched) {
            continue;
        }
        if (is_name(key, "seq")) {
            if (seq || !quick_seq(value, seq.emplace())) {
                return false;
            }
        } else if (is_name(key, "type") ||
                   !skip_contents(failure, reader, value, kEnvelopeValueLevel)) {
            return false;
        }
    }
    if (!seq) {
        return false;
    }
    out.seq = *seq;
    return filler.finish(failure);
}

bool quick_decode(Failure& failure, std::span<const std::uint8_t> bytes, L2Envelope& out) {
    Reader reader(bytes);
    Value top;
    if (!next(failure, reader, top) || top.kind != Kind::Map) {
        return false;
    }
    HeldEntries held(top.count, reader);
    std::optional<std::uint64_t> seq;
    Value key;
    Value value;
    for (std::uint32_t i = 0; i < top.count; ++i) {
        if (!next(failure, reader, key) || key.is_container()) {
            return false;
        }
        if (!next(failure, reader, value)) {
            return false;
        }
        if (is_name(key, "seq")) {
            if (seq || !quick_seq(value, seq.emplace())) {
                return false;
            }
            continue;
        }
        if (is_name(key, "type")) {
            std::size_t kind = 0;
            if (!kind_of(failure, value, kind)) {
                return false;
            }
            const std::uint32_t rest = top.count - i - 1;
            return with_kind(kind, [&]<typename Record>() {
                return quick_fill<Record>(failure, reader, rest, held.entries(), seq, out);
            });
        }
        const std::uint8_t* contents = reader.position();
        if (!skip_contents(failure, reader, value, kEnvelopeValueLevel)) {
            return false;
        }
        held.push({key, value, contents});
    }
    return false;  // no `type`
}

// ---- The rule-by-rule decoding.

bool stepwise_decode(Failure& failure, std::span<const std::uint8_t> bytes, L2Envelope& out) {
    Reader reader(bytes);
    Value top;
    if (!next(failure, reader, top)) {
        return false;
    }
    if (top.kind != Kind::Map) {
        return failure.invalid_type(top, "struct L2Envelope");
    }
    // Every key and value in map order, `seq` converted on the way.
    HeldEntries held(top.count, reader);
    std::optional<std::uint64_t> seq;
    Value key;
    Value value;
    for (std::uint32_t i = 0; i < top.count; ++i) {
        if (!next(failure, reader, key)) {
            return false;
        }
        if (key.is_container()) {
            return failure.invalid_type(key, "field identifier");
        }
        if (is_name(key, "seq")) {
            if (seq) {
                return failure.duplicate_field("seq");
            }
            if (!read_seq(failure, reader, seq.emplace())) {
                return false;
            }
            continue;
        }
        if (!next(failure, reader, value)) {
            return false;
        }
        const std::uint8_t* contents = reader.position();
        if (!skip_contents(failure, reader, value, kEnvelopeValueLevel)) {
            return false;
        }
        held.push({key, value, contents});
    }
    if (!seq) {
        return failure.missing_field("seq");
    }
    out.seq = *seq;
    // The kind.
    const HeldEntry* type_entry = nullptr;
    std::size_t kind = 0;
    for (const HeldEntry& entry : held.entries()) {
        if (!is_name(entry.key, "type")) {
            continue;
        }
        if (type_entry != nullptr) {
            return failure.duplicate_field("type");
        }
        type_entry = &entry;
        if (!kind_of(failure, entry.value, kind)) {
            return false;
        }
    }
    if (type_entry == nullptr) {
        return failure.missing_field("type");
    }
    // The kind's fields in map order, then the missing ones.
    return with_kind(kind, [&]<typename Record>() {
        RecordFiller<Record> filler(fresh_payload<Record>(out));
        return fill_from_held(failure, filler, held.entries(), type_entry, reader.end()) &&
               filler.finish(failure);
    });
}

// An empty envelope built member by member: value-initialising it whole would first clear all
// of its bytes, a measurable part of decoding a small message.
std::expected<L2Envelope, DecodeError> empty_result() {
    return std::expected<L2Envelope, DecodeError>{std::in_place, std::uint64_t{0},
                                                  L2Payload{std::in_place_index<0>}};
}

}  // namespace

std::expected<L2Envelope, DecodeError> decode_relay_message(std::span<const std::uint8_t> bytes) {
    std::expected<L2Envelope, DecodeError> result = empty_result();
    Failure failure;
    if (!quick_decode(failure, bytes, *result)) {
        *result = L2Envelope{};
        if (!stepwise_decode(failure, bytes, *result)) {
            result = std::unexpected(failure.take());
        }
    }
    return result;
}

std::expected<L2Envelope, DecodeError> decode_relay_message_stepwise(
    std::span<const std::uint8_t> bytes) {
    std::expected<L2Envelope, DecodeError> result = empty_result();
    Failure failure;
    if (!stepwise_decode(failure, bytes, *result)) {
        result = std::unexpected(failure.take());
    }
    return result;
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
