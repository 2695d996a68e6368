// Decoding relay messages, in two ways that agree on every message that decodes:
// - a single pass that converts each entry as it comes once `type` has named the kind, holding
//   only the entries before it; it gives up at the first fault of any kind;
// - the rule-by-rule decoding, which first walks and checks the whole map, then looks for
//   `seq` and `type`, then converts the fields, and so reports the first fault in that order.
// The single pass serves every well-formed message; the rule-by-rule decoding runs only when it
// gave up, to name the fault.
#include "feed/src/relay_message.hpp"

#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "feed/src/decode_errors.hpp"
#include "feed/src/msgpack_reader.hpp"
#include "feed/src/relay_fields.hpp"
#include "feed/src/relay_message_stepwise.hpp"
#include "platform/log/log.hpp"

namespace orderlens {

namespace {

using msgpack::Kind;
using msgpack::Reader;
using msgpack::Value;
using relay_fields::Failure;
using relay_fields::next;
using relay_fields::RecordFiller;
using relay_fields::reserve_count;
using relay_fields::skip_contents;

// The envelope's map stands at level 1, its values at level 2.
constexpr unsigned kEnvelopeValueLevel = 2;

// Byte comparisons of known length compile to a few loads, with no call to memcmp.
template <std::size_t N>
bool equals(std::span<const std::uint8_t> bytes, const char (&text)[N]) {
    return bytes.size() == N - 1 && std::memcmp(bytes.data(), text, N - 1) == 0;
}

template <std::size_t N>
bool is_name(const Value& key, const char (&name)[N]) {
    return key.is_bytes() && equals(key.data(), name);
}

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
            key = msgpack::fixstr_value(name);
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
