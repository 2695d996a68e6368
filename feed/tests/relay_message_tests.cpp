// Relay message decoding, by the exact MessagePack bytes, and the sequence-gap check.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "feed/src/relay_message.hpp"
#include "feed/src/relay_message_stepwise.hpp"
#include "platform/log/log.hpp"
#include "platform/log/log_capture.hpp"

namespace orderlens {

// Readable failure output for envelopes.
void PrintTo(const SnapshotEntry& e, std::ostream* os) {
    *os << fmt::format("[{} {} {} {} {}]", e.position, e.side, e.price, e.size, e.exchange);
}

void PrintTo(const L2Envelope& envelope, std::ostream* os) {
    *os << "seq=" << envelope.seq << " kind=" << envelope.payload.index() << " ";
    // std::visit calls the lambda with whichever alternative the variant holds. Each if constexpr
    // branch is compiled only for its own type, so every branch may read fields that the other
    // payload types lack.
    std::visit(
        [os](const auto& p) {
            using P = std::decay_t<decltype(p)>;
            // decay_t strips the const reference from the visited value; without it, is_same would
            // never match the plain payload types.
            if constexpr (std::is_same_v<P, DepthPayload>) {
                *os << fmt::format("{} pos={} op={} side={} price={} size={} ex={}", p.symbol,
                                   p.position, p.operation, p.side, p.price, p.size, p.exchange);
            } else if constexpr (std::is_same_v<P, TradePayload>) {
                *os << fmt::format("{} {} {} {} {}", p.symbol, p.time, p.price, p.size, p.exchange);
            } else if constexpr (std::is_same_v<P, RtVolumePayload>) {
                *os << fmt::format("{} {} {}", p.symbol, p.total_volume, p.vwap);
            } else if constexpr (std::is_same_v<P, ContractInfoPayload>) {
                *os << fmt::format("{} {} {} {}", p.symbol, p.long_name, p.industry, p.category);
            } else if constexpr (std::is_same_v<P, SnapshotPayload>) {
                *os << p.symbol << " bids=" << testing::PrintToString(p.bids)
                    << " asks=" << testing::PrintToString(p.asks);
            } else if constexpr (std::is_same_v<P, DepthStatusPayload>) {
                *os << p.symbol << " " << p.message;
            } else {
                *os << fmt::format("{} {} {} {}", p.symbol, p.limit_up, p.limit_down,
                                   p.indicator.value_or("<none>"));
            }
        },
        envelope.payload);
}

namespace {

// ---- Hex helpers: every message is written out byte by byte, so each value's form is exact.

std::vector<std::uint8_t> bytes_of(std::string_view hex) {
    // Turns spaced hex such as "cc c8" into bytes. The spaces are removed first, giving "ccc8",
    // and then each pair of digits becomes one byte: 0xcc, 0xc8.
    std::vector<std::uint8_t> out;
    std::string digits;
    for (char c : hex) {
        if (c != ' ') {
            digits += c;
        }
    }
    // The i + 1 bound reads only whole pairs, so a lone final digit is dropped. Empty input yields
    // an empty vector, which the "empty message" case relies on.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// A fixstr, as hex.
std::string str(std::string_view text) {
    // A MessagePack fixstr holds its length in the low five bits of the marker. For example,
    // "AAPL" gives 0xa0 | 4, so the result is "a4 41 41 50 4c ". Only texts of up to 31 bytes fit
    // this form, and every text built here is shorter.
    std::string out = fmt::format("{:02x}", 0xa0 | text.size());
    for (unsigned char c : text) {
        out += fmt::format(" {:02x}", c);
    }
    // The trailing space lets the next piece of hex be appended directly. bytes_of ignores spaces,
    // so doubled spaces do no harm.
    return out + " ";
}

// A fixmap of the given entries (each a key and its value, as hex).
std::string msg(std::initializer_list<std::string> entries) {
    // The fixmap marker is 0x80 ORed with the number of entries. Each string in entries must hold
    // both a key and its value, because the marker counts pairs. There can be at most 15 entries;
    // the largest map built here has 14.
    std::string out = fmt::format("{:02x} ", 0x80 | entries.size());
    for (const auto& entry : entries) {
        out += entry + " ";
    }
    return out;
}

using Decoder = std::expected<L2Envelope, DecodeError> (*)(std::span<const std::uint8_t>);

// Decodes hex text with the chosen decoder. The default is the production decoder;
// expect_all_decode also passes the stepwise one.
std::expected<L2Envelope, DecodeError> decode_hex(std::string_view hex,
                                                  Decoder decode = decode_relay_message) {
    // An exact-size heap copy, so that a read past the end is caught by the address sanitizer.
    const auto bytes = bytes_of(hex);
    // make_unique<uint8_t[]> allocates exactly the message's length, even when that length is
    // zero. As a result, any byte read after the last one falls outside the allocation, rather
    // than landing in spare vector capacity.
    auto exact = std::make_unique<std::uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), exact.get());
    // The span covers only the copied bytes. The decoder sees the same bounds the sanitizer
    // guards.
    return decode({exact.get(), bytes.size()});
}

// Each of these four constants is a MessagePack float 64: the cb marker followed by eight
// big-endian bytes. Its decoded value is given in its name.
const std::string kF189_25 = "cb 40 67 a8 00 00 00 00 00";
const std::string kF189_5 = "cb 40 67 b0 00 00 00 00 00";
const std::string kF10_5 = "cb 40 25 00 00 00 00 00 00";
const std::string kF1_5 = "cb 3f f8 00 00 00 00 00 00";

// Each k-constant is one complete key-value pair for a depth message. A test changes one field by
// swapping in its own pair and reusing the rest, so only the intended difference can cause the
// outcome. kSeq carries seq 1 as a positive fixint.
const std::string kSeq = str("seq") + "01";
const std::string kTypeDepth = str("type") + str("depth");
const std::string kSymbol = str("symbol") + str("AAPL");
const std::string kPosition = str("position") + "03";
const std::string kOperation = str("operation") + "01";
const std::string kSide = str("side") + str("bid");
const std::string kPrice = str("price") + kF189_25;
const std::string kSize = str("size") + "cc c8";  // 200 as uint 8
const std::string kExchange = str("exchange") + str("NSDQ");

// A complete "depth" message with `type` first; about 90 bytes, like the relay's.
const std::string kDepth =
    msg({kSeq, kTypeDepth, kSymbol, kPosition, kOperation, kSide, kPrice, kSize, kExchange});

// The payload that kDepth and its pieces decode to. If any k-constant above changes, this must
// change with it, or every case using depth_envelope fails.
DepthPayload aapl_depth() {
    return {.symbol = "AAPL",
            .position = 3,
            .operation = 1,
            .side = "bid",
            .price = 189.25,
            .size = 200,
            .exchange = "NSDQ"};
}

// The callable edits a copy of the standard payload, so each case states only how it differs from
// kDepth. For example, "exchange absent" clears the exchange to "". The seq is passed separately
// for cases that vary only the sequence number.
L2Envelope depth_with(std::uint64_t seq, auto change) {
    DepthPayload payload = aapl_depth();
    change(payload);
    return {.seq = seq, .payload = payload};
}

// seq 1 matches kSeq, the pair used by kDepth and by most built messages.
L2Envelope depth_envelope() {
    return {.seq = 1, .payload = aapl_depth()};
}

// A "snapshot" with empty lists, `type` as given.
std::string snapshot_typed(const std::string& type_value) {
    // "90" is an empty fixarray, so bids and asks are both present but empty. Only the type value
    // varies, which lets tests try type by name, by index (e.g. "04"), or with invalid forms.
    return msg({kSeq, str("type") + type_value, kSymbol, str("bids") + "90", str("asks") + "90"});
}

// A "snapshot" whose bids hold one entry written as given.
std::string snapshot_with_bid(const std::string& entry) {
    // "91" opens a one-element fixarray, and entry supplies that element's bytes, as an array or
    // as a map.
    return msg({kSeq, str("type") + str("snapshot"), kSymbol, str("bids") + "91 " + entry,
                str("asks") + "90"});
}

// The result expected from snapshot_typed whenever the type resolves to snapshot.
L2Envelope empty_snapshot() {
    return {.seq = 1, .payload = SnapshotPayload{.symbol = "AAPL", .bids = {}, .asks = {}}};
}

// A "depth" message with one more entry after the complete fields.
std::string depth_plus(const std::string& entry) {
    // The message is already complete before the extra entry is added, so a rejection can only
    // come from that entry. For example, "04 01" names price a second time by position and yields
    // the duplicate-field error.
    return msg(
        {kSeq, kTypeDepth, kSymbol, kPosition, kOperation, kSide, kPrice, kSize, kExchange, entry});
}

// A "depth" message whose `position` value is given; shows how values are described.
std::string depth_position(const std::string& value) {
    // There is no exchange pair; the "exchange absent" case shows it is optional, so the position
    // value is the only thing that can fail. The description tests rely on this to see exactly how
    // a bad position value is reported.
    return msg(
        {kSeq, kTypeDepth, kSymbol, str("position") + value, kOperation, kSide, kPrice, kSize});
}

// One accepted case: a name for the trace, the message hex, and the envelope that both decoders
// must produce.
struct Accepted {
    const char* name;
    std::string hex;
    L2Envelope expected;
};

// Every case is run through both decoders, so the production and stepwise decoders are held to the
// same results on valid input.
void expect_all_decode(const std::vector<Accepted>& cases) {
    for (const auto& c : cases) {
        // SCOPED_TRACE adds the case name to every failure raised inside this iteration. Without
        // it, failures from a shared loop could not be told apart.
        SCOPED_TRACE(c.name);
        auto decoded = decode_hex(c.hex);
        // A failed ASSERT returns from this helper, which skips the remaining cases in the list.
        // The decoder's error text is printed to show why decoding failed.
        ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
        EXPECT_EQ(*decoded, c.expected);
        // The rule-by-rule decoding, which names the faults, agrees on every valid message.
        auto stepwise = decode_hex(c.hex, decode_relay_message_stepwise);
        ASSERT_TRUE(stepwise.has_value()) << stepwise.error().text;
        EXPECT_EQ(*stepwise, c.expected);
    }
}

// One rejected case: a name, the message hex, and the exact error text expected.
struct Rejected {
    const char* name;
    std::string hex;
    std::string error;
};

// Only the production decoder is checked here. The error text must match character for character,
// so any change to the wording of a message breaks these tests.
void expect_all_rejected(const std::vector<Rejected>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_hex(c.hex);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().text, c.error);
    }
}

// Covers each of the seven message kinds with a valid message. For example, trade's size "64" is
// fixint 100, and the ask's size "cd 01 2c" is uint 16 for 300. The snapshot's bid is written as a
// map with named keys. Its ask is written as a five-element array in the order position, side,
// price, size, exchange.
TEST(DecodeRelayMessage, EveryKindDecodesIntoItsPayload) {
    expect_all_decode({
        {"depth", kDepth, depth_envelope()},
        {"trade",
         msg({str("seq") + "02", str("type") + str("trade"), kSymbol, str("time") + str("09:30:01"),
              kPrice, str("size") + "64", str("exchange") + str("ARCA")}),
         {.seq = 2,
          .payload = TradePayload{.symbol = "AAPL",
                                  .time = "09:30:01",
                                  .price = 189.25,
                                  .size = 100,
                                  .exchange = "ARCA"}}},
        {"rt_volume",
         msg({str("seq") + "03", str("type") + str("rt_volume"), kSymbol,
              str("total_volume") + "cb 41 32 d6 87 00 00 00 00", str("vwap") + kF189_5}),
         {.seq = 3,
          .payload = RtVolumePayload{.symbol = "AAPL", .total_volume = 1234567.0, .vwap = 189.5}}},
        {"contract_info",
         msg({kSeq, str("type") + str("contract_info"), kSymbol,
              str("long_name") + str("Apple Inc"), str("industry") + str("Technology"),
              str("category") + str("Computers")}),
         {.seq = 1,
          .payload = ContractInfoPayload{.symbol = "AAPL",
                                         .long_name = "Apple Inc",
                                         .industry = "Technology",
                                         .category = "Computers"}}},
        {"snapshot with a map entry and an array entry",
         msg({kSeq, str("type") + str("snapshot"), kSymbol,
              str("bids") + "91 " + msg({str("position") + "00", kSide, kPrice, kSize, kExchange}),
              str("asks") + "91 95 00 " + str("ask") + kF189_5 + " cd 01 2c " + str("ARCA")}),
         {.seq = 1,
          .payload = SnapshotPayload{.symbol = "AAPL",
                                     .bids = {{.position = 0,
                                               .side = "bid",
                                               .price = 189.25,
                                               .size = 200,
                                               .exchange = "NSDQ"}},
                                     .asks = {{.position = 0,
                                               .side = "ask",
                                               .price = 189.5,
                                               .size = 300,
                                               .exchange = "ARCA"}}}}},
        {"depth_status",
         msg({kSeq, str("type") + str("depth_status"), kSymbol, str("message") + str("Depth OK")}),
         {.seq = 1, .payload = DepthStatusPayload{.symbol = "AAPL", .message = "Depth OK"}}},
        {"luld",
         msg({kSeq, str("type") + str("luld"), kSymbol,
              str("limit_up") + "cb 40 68 60 00 00 00 00 00",
              str("limit_down") + "cb 40 66 80 00 00 00 00 00", str("indicator") + str("A")}),
         {.seq = 1,
          .payload =
              LuldPayload{
                  .symbol = "AAPL", .limit_up = 195.0, .limit_down = 180.0, .indicator = "A"}}},
    });
}

// Shows the encodings the decoder accepts. Fields and keys may appear in any order. Keys may be
// str, str 8 or bin. A field may also be named by its index in field order (symbol 0, position 1,
// operation 2, side 3, price 4, size 5, exchange 6), but only as a fixint, uint 8 or uint 64.
// Integers widen, and negative values are allowed where the field type is signed.
TEST(DecodeRelayMessage, AcceptsEveryAllowedFormAndOrder) {
    const L2Envelope depth = depth_envelope();
    const L2Envelope snapshot = empty_snapshot();
    // The bid here is built from kF10_5 and has no exchange, so its exchange is expected as "".
    // The two snapshot-entry cases below both decode to it.
    const L2Envelope one_bid_snapshot{
        .seq = 1,
        .payload = SnapshotPayload{
            .symbol = "AAPL",
            .bids = {{.position = 3, .side = "bid", .price = 10.5, .size = 200, .exchange = ""}},
            .asks = {}}};
    // In the case for ignored keys, fixint 9 and uint 64 99 are both past the last field index, so
    // they are skipped, just like unknown names.
    expect_all_decode({
        {"type as the last key",
         msg({kSeq, kSymbol, kPosition, kOperation, kSide, kPrice, kSize, kExchange, kTypeDepth}),
         depth},
        {"seq as the last key",
         msg({kTypeDepth, kSymbol, kPosition, kOperation, kSide, kPrice, kSize, kExchange, kSeq}),
         depth},
        {"map 16 envelope, str 8 and bin texts, bin keys",
         "de 00 09 c4 03 73 65 71 01 c4 04 74 79 70 65 c4 05 64 65 70 74 68 " + str("symbol") +
             "d9 04 41 41 50 4c" + kPosition + kOperation + str("side") + "c4 03 62 69 64" +
             kPrice + kSize + kExchange,
         depth},
        {"fields by position: 4 as fixint, 5 as uint 8, 1 as uint 64",
         msg({kSeq, kTypeDepth, kSymbol, "cf 00 00 00 00 00 00 00 01 03", kOperation, kSide,
              "04 " + kF189_25, "cc 05 cc c8", kExchange}),
         depth},
        {"keys that name no field are ignored, repeated or of other kinds",
         msg({kSeq, kTypeDepth, str("venue") + "01", kSymbol, kPosition, str("venue") + "92 01 02",
              kOperation, kSide, str("bids") + "90", kPrice, kSize, "09 c3", kExchange,
              "cf 00 00 00 00 00 00 00 63 c0"}),
         depth},
        {"bytes after the envelope are ignored", kDepth + " c1 ff 00", depth},
        {"exchange absent",
         msg({kSeq, kTypeDepth, kSymbol, kPosition, kOperation, kSide, kPrice, kSize}),
         depth_with(1, [](DepthPayload& p) { p.exchange = ""; })},
        {"price as integer, float 32, negative int; size and position negative",
         msg({kSeq, kTypeDepth, kSymbol, str("position") + "ff", kOperation, kSide,
              str("price") + "64", str("size") + "d1 fc 18", kExchange}),
         depth_with(1,
                    [](DepthPayload& p) {
                        // "ff" is a negative fixint, and the position field accepts it as -1.
                        p.position = -1;
                        // The integer "64" (100) is accepted where a float is expected and becomes
                        // 100.0.
                        p.price = 100.0;
                        // "d1 fc 18" is int 16: 0xfc18 read as signed is 64536 − 65536 = −1000.
                        p.size = -1000;
                    })},
        {"price as float 32, position at the top of int32",
         msg({kSeq, kTypeDepth, kSymbol, str("position") + "ce 7f ff ff ff", kOperation, kSide,
              str("price") + "ca 3f c0 00 00", kSize, kExchange}),
         depth_with(1,
                    [](DepthPayload& p) {
                        // "ce 7f ff ff ff" is uint 32 for 2147483647, the largest value an int32
                        // field accepts. The rejection test shows that one more fails.
                        p.position = 2147483647;
                        // The float 32 value 1.5 is exact in both widths, so it compares equal
                        // after widening.
                        p.price = 1.5;
                    })},
        {"seq as uint 16",
         msg({str("seq") + "cd 01 00", kTypeDepth, kSymbol, kPosition, kOperation, kSide, kPrice,
              kSize, kExchange}),
         depth_with(256, [](DepthPayload&) {})},
        {"seq as uint 64 at its maximum",
         msg({str("seq") + "cf ff ff ff ff ff ff ff ff", kTypeDepth, kSymbol, kPosition, kOperation,
              kSide, kPrice, kSize, kExchange}),
         depth_with(std::numeric_limits<std::uint64_t>::max(), [](DepthPayload&) {})},
        {"seq as a non-negative int 8 and int 64",
         msg({str("seq") + "d3 00 00 00 00 00 00 00 07", kTypeDepth, kSymbol, kPosition, kOperation,
              kSide, kPrice, kSize, kExchange}),
         depth_with(7, [](DepthPayload&) {})},
        {"type 4 as positive fixint", snapshot_typed("04"), snapshot},
        {"type 4 as uint 8", snapshot_typed("cc 04"), snapshot},
        {"type 4 as uint 64", snapshot_typed("cf 00 00 00 00 00 00 00 04"), snapshot},
        {"snapshot lists as array 16",
         msg({kSeq, str("type") + str("snapshot"), kSymbol, str("bids") + "dc 00 00",
              str("asks") + "dd 00 00 00 00"}),
         snapshot},
        {"snapshot entry of four elements has no exchange",
         snapshot_with_bid("94 03 " + str("bid") + kF10_5 + " cc c8"), one_bid_snapshot},
        {"snapshot entry map by positions, without exchange",
         snapshot_with_bid(msg({"03 cc c8", "00 03", "01 " + str("bid"), "02 " + kF10_5})),
         one_bid_snapshot},
        {"luld with indicator nil",
         msg({kSeq, str("type") + str("luld"), kSymbol, str("limit_up") + "01",
              str("limit_down") + "00", str("indicator") + "c0"}),
         {.seq = 1,
          .payload = LuldPayload{.symbol = "AAPL",
                                 .limit_up = 1.0,
                                 .limit_down = 0.0,
                                 .indicator = std::nullopt}}},
        {"luld without indicator",
         msg({kSeq, str("type") + str("luld"), kSymbol, str("limit_up") + "01",
              str("limit_down") + "00"}),
         {.seq = 1,
          .payload = LuldPayload{.symbol = "AAPL",
                                 .limit_up = 1.0,
                                 .limit_down = 0.0,
                                 .indicator = std::nullopt}}},
        {"texts keep every UTF-8 character",
         msg({kSeq, str("type") + str("depth_status"), kSymbol,
              str("message") + "a9 c3 a9 e2 82 ac f0 9f 93 88"}),
         {.seq = 1,
          .payload = DepthStatusPayload{.symbol = "AAPL", .message = "\u00e9\u20ac\U0001F4C8"}}},
    });
}

// Truncated or broken input fails with the decoder's IO or marker texts. For declared lengths far
// beyond the input, the tests expect the ordinary end-of-input errors. A reserved c1 byte is
// rejected wherever it appears, even inside a value that would otherwise be ignored.
TEST(DecodeRelayMessage, RejectsMalformedBytes) {
    expect_all_rejected({
        {"empty message", "", "IO error while reading marker: unexpected end of file"},
        {"map with its entries missing", "89",
         "IO error while reading marker: unexpected end of file"},
        {"ends inside a text", msg({kSeq, kTypeDepth, str("exchange") + "a4 4e 53"}),
         "IO error while reading data: unexpected end of file"},
        {"ends inside a float", msg({kSeq, kTypeDepth, str("price") + "cb 40 67"}),
         "IO error while reading data: unexpected end of file"},
        {"ends inside a map 16 length", "de 00",
         "IO error while reading data: unexpected end of file"},
        {"huge declared map", "df ff ff ff ff " + kSeq,
         "IO error while reading marker: unexpected end of file"},
        {"huge declared array in an ignored value",
         msg({kSeq, str("pad") + "dd ff ff ff ff 01 02"}),
         "IO error while reading marker: unexpected end of file"},
        {"huge declared text", msg({kSeq, str("pad") + "db ff ff ff ff 41"}),
         "IO error while reading data: unexpected end of file"},
        {"reserved marker as the message", "c1", "wrong msgpack marker Reserved"},
        {"reserved marker as a key", "81 c1 01", "wrong msgpack marker Reserved"},
        {"reserved marker deep in an ignored value", depth_plus(str("pad") + "91 81 00 c1"),
         "wrong msgpack marker Reserved"},
    });
}

// The envelope must be a map. An array holding the depth fields in field order is rejected here,
// even though snapshot entries accept the array form. The error text names the kind of value
// found.
TEST(DecodeRelayMessage, RejectsAnEnvelopeThatIsNotAMap) {
    expect_all_rejected({
        {"the depth data as an array",
         "99 01 " + str("depth") + str("AAPL") + "03 01 " + str("bid") + kF189_25 + " cc c8 " +
             str("NSDQ"),
         "invalid type: sequence, expected struct L2Envelope"},
        {"nil", "c0", "invalid type: unit value, expected struct L2Envelope"},
        {"boolean", "c3", "invalid type: boolean `true`, expected struct L2Envelope"},
        {"positive integer", "05", "invalid type: integer `5`, expected struct L2Envelope"},
        {"negative integer", "fd", "invalid type: integer `-3`, expected struct L2Envelope"},
        {"float", kF1_5, "invalid type: floating point `1.5`, expected struct L2Envelope"},
        {"str", "a2 68 69", "invalid type: string \"hi\", expected struct L2Envelope"},
        {"bin", "c4 01 00", "invalid type: byte array, expected struct L2Envelope"},
        {"extension", "d4 01 00", "invalid type: newtype struct, expected struct L2Envelope"},
    });
}

// seq accepts any non-negative integer encoding. The failures fall into two styles: negatives,
// nil, booleans and floats give "invalid value" or "invalid type" texts, while str, bin, array,
// map and extension markers give a "wrong msgpack marker" text naming the marker.
TEST(DecodeRelayMessage, RejectsABadSequenceNumber) {
    const auto with_seq = [](const std::string& value) {
        return msg(
            {str("seq") + value, kTypeDepth, kSymbol, kPosition, kOperation, kSide, kPrice, kSize});
    };
    expect_all_rejected({
        {"missing, payload complete",
         msg({kTypeDepth, kSymbol, kPosition, kOperation, kSide, kPrice, kSize}),
         "missing field `seq`"},
        {"given twice",
         msg({kSeq, kTypeDepth, kSymbol, kPosition, kOperation, kSide, kPrice,
              "c4 03 73 65 71 02"}),
         "duplicate field `seq`"},
        {"-1", with_seq("ff"), "invalid value: integer `-1`, expected u64"},
        {"int 64 minimum", with_seq("d3 80 00 00 00 00 00 00 00"),
         "invalid value: integer `-9223372036854775808`, expected u64"},
        {"nil", with_seq("c0"), "invalid type: unit value, expected u64"},
        {"boolean", with_seq("c2"), "invalid type: boolean `false`, expected u64"},
        {"float 64", with_seq(kF1_5), "invalid type: floating point `1.5`, expected u64"},
        {"float 32", with_seq("ca 3f c0 00 00"),
         "invalid type: floating point `1.5`, expected u64"},
        {"str", with_seq("a1 31"), "wrong msgpack marker FixStr(1)"},
        {"str 8", with_seq("d9 01 31"), "wrong msgpack marker Str8"},
        {"bin", with_seq("c4 01 31"), "wrong msgpack marker Bin8"},
        {"array", with_seq("91 01"), "wrong msgpack marker FixArray(1)"},
        {"map", with_seq("80"), "wrong msgpack marker FixMap(0)"},
        {"extension", with_seq("d5 01 00 00"), "wrong msgpack marker FixExt2"},
    });
}

// type matches its name exactly, including case. As a number, the index order follows the list in
// kinds, so 4 is snapshot. Only fixint, uint 8 and uint 64 encodings are accepted; uint 16, uint
// 32 and int 8 fail even for an in-range 4. Bytes that are not UTF-8 appear in the error with the
// replacement character. A second type key fails as a duplicate before its value is looked at.
TEST(DecodeRelayMessage, RejectsAMissingOrBadType) {
    const std::string kinds =
        "one of `depth`, `trade`, `rt_volume`, `contract_info`, `snapshot`, `depth_status`, `luld`";
    expect_all_rejected({
        {"missing", msg({kSeq, kSymbol, kPosition, kOperation, kSide, kPrice, kSize}),
         "missing field `type`"},
        {"given twice, the second value not even valid",
         msg({kSeq, kTypeDepth, kSymbol, str("type") + "c0"}), "duplicate field `type`"},
        {"name in the wrong case", snapshot_typed(str("Depth")),
         "unknown variant `Depth`, expected " + kinds},
        {"empty name", snapshot_typed("a0"), "unknown variant ``, expected " + kinds},
        {"name not UTF-8", snapshot_typed("c4 03 44 ff 70"),
         "unknown variant `D\xef\xbf\xbdp`, expected " + kinds},
        {"number 7", snapshot_typed("07"),
         "invalid value: integer `7`, expected variant index 0 <= i < 7"},
        {"number 7 as uint 64", snapshot_typed("cf 00 00 00 00 00 00 00 07"),
         "invalid value: integer `7`, expected variant index 0 <= i < 7"},
        {"4 as uint 16", snapshot_typed("cd 00 04"),
         "invalid type: integer `4`, expected variant identifier"},
        {"4 as uint 32", snapshot_typed("ce 00 00 00 04"),
         "invalid type: integer `4`, expected variant identifier"},
        {"4 as int 8", snapshot_typed("d0 04"),
         "invalid type: integer `4`, expected variant identifier"},
        {"nil", snapshot_typed("c0"), "invalid type: unit value, expected variant identifier"},
        {"float", snapshot_typed(kF1_5),
         "invalid type: floating point `1.5`, expected variant identifier"},
        {"array", snapshot_typed("91 " + str("depth")),
         "invalid type: sequence, expected variant identifier"},
    });
}

// Keys that are not a text, a bin or an accepted integer form are rejected, both in the envelope
// and in snapshot entry maps. The deciding factor is the key's encoding, not its value: 4 as uint
// 16 and 9 as uint 32 fail, while 9 as a fixint is ignored.
TEST(DecodeRelayMessage, RejectsKeysThatCannotNameAField) {
    expect_all_rejected({
        {"array key in the envelope", depth_plus("90 01"),
         "invalid type: sequence, expected field identifier"},
        {"map key in the envelope", depth_plus("80 01"),
         "invalid type: map, expected field identifier"},
        {"extension key in the envelope", depth_plus("d4 01 00 01"),
         "invalid type: newtype struct, expected field identifier"},
        {"nil key", depth_plus("c0 01"), "invalid type: unit value, expected field identifier"},
        {"boolean key", depth_plus("c3 01"),
         "invalid type: boolean `true`, expected field identifier"},
        {"float key", depth_plus(kF1_5 + " 01"),
         "invalid type: floating point `1.5`, expected field identifier"},
        {"negative fixint key", depth_plus("ff 01"),
         "invalid type: integer `-1`, expected field identifier"},
        {"position 4 as uint 16", depth_plus("cd 00 04 01"),
         "invalid type: integer `4`, expected field identifier"},
        {"position 9 as uint 32", depth_plus("ce 00 00 00 09 01"),
         "invalid type: integer `9`, expected field identifier"},
        {"array key in a snapshot entry", snapshot_with_bid(msg({"90 01"})),
         "invalid type: sequence, expected field identifier"},
        {"nil key in a snapshot entry", snapshot_with_bid(msg({"c0 01"})),
         "invalid type: unit value, expected field identifier"},
    });
}

// When several fields are missing, the first one in field order is reported: here symbol, ahead of
// position. Naming a field once by name and once by position, or by a bin key, counts as a repeat.
// A repeat is reported when it is read, so it takes precedence over a field missing at the end of
// the map.
TEST(DecodeRelayMessage, RejectsMissingAndRepeatedFields) {
    expect_all_rejected({
        {"first missing in position order",
         msg({kSeq, kTypeDepth, kOperation, kSide, kPrice, kSize}), "missing field `symbol`"},
        {"size missing", msg({kSeq, kTypeDepth, kSymbol, kPosition, kOperation, kSide, kPrice}),
         "missing field `size`"},
        {"snapshot without asks",
         msg({kSeq, str("type") + str("snapshot"), kSymbol, str("bids") + "90"}),
         "missing field `asks`"},
        {"luld without limit_down",
         msg({kSeq, str("type") + str("luld"), kSymbol, str("limit_up") + "01"}),
         "missing field `limit_down`"},
        {"price twice", depth_plus(kPrice), "duplicate field `price`"},
        {"price by name and by position", depth_plus("04 01"), "duplicate field `price`"},
        {"exchange twice as bin key", depth_plus("c4 08 65 78 63 68 61 6e 67 65 a0"),
         "duplicate field `exchange`"},
        {"repeated field before a missing one", msg({kSeq, kTypeDepth, kSymbol, kSymbol}),
         "duplicate field `symbol`"},
        {"snapshot entry map without size",
         snapshot_with_bid(msg({str("position") + "00", kSide, kPrice})), "missing field `size`"},
        {"snapshot entry map with position twice",
         snapshot_with_bid(msg({str("position") + "00", "00 01"})), "duplicate field `position`"},
    });
}

// Each field's type decides what it accepts. Strings reject nil, integers and bytes that are not
// UTF-8, including bin bytes. i32 and i64 reject values outside their ranges. Floats reject text
// and booleans. bids and asks must be arrays.
TEST(DecodeRelayMessage, RejectsValuesByTheRuleOfTheFieldType) {
    expect_all_rejected({
        {"exchange nil",
         msg({kSeq, kTypeDepth, kSymbol, kPosition, kOperation, kSide, kPrice, kSize,
              str("exchange") + "c0"}),
         "invalid type: unit value, expected a string"},
        {"side as integer",
         msg({kSeq, kTypeDepth, kSymbol, kPosition, kOperation, str("side") + "05"}),
         "invalid type: integer `5`, expected a string"},
        {"side not UTF-8",
         msg({kSeq, kTypeDepth, kSymbol, kPosition, kOperation, str("side") + "a2 ff fe"}),
         "invalid value: byte array, expected a string"},
        {"side as bin not UTF-8",
         msg({kSeq, kTypeDepth, kSymbol, kPosition, kOperation, str("side") + "c4 02 c3 28"}),
         "invalid value: byte array, expected a string"},
        {"position 2147483648", depth_position("ce 80 00 00 00"),
         "invalid value: integer `2147483648`, expected i32"},
        {"position -2147483649", depth_position("d3 ff ff ff ff 7f ff ff ff"),
         "invalid value: integer `-2147483649`, expected i32"},
        {"size as float",
         msg({kSeq, kTypeDepth, kSymbol, kPosition, kOperation, kSide, kPrice,
              str("size") + kF1_5}),
         "invalid type: floating point `1.5`, expected i64"},
        {"size above int64",
         msg({kSeq, kTypeDepth, kSymbol, kPosition, kOperation, kSide, kPrice,
              str("size") + "cf 80 00 00 00 00 00 00 00"}),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"size nil",
         msg({kSeq, kTypeDepth, kSymbol, kPosition, kOperation, kSide, kPrice, str("size") + "c0"}),
         "invalid type: unit value, expected i64"},
        {"price as text",
         msg({kSeq, kTypeDepth, kSymbol, kPosition, kOperation, kSide,
              str("price") + str("189.25")}),
         "invalid type: string \"189.25\", expected f64"},
        {"price as boolean",
         msg({kSeq, kTypeDepth, kSymbol, kPosition, kOperation, kSide, str("price") + "c2"}),
         "invalid type: boolean `false`, expected f64"},
        {"indicator as integer",
         msg({kSeq, str("type") + str("luld"), kSymbol, str("limit_up") + "01",
              str("limit_down") + "00", str("indicator") + "01"}),
         "invalid type: integer `1`, expected a string"},
        {"bids as bin",
         msg({kSeq, str("type") + str("snapshot"), kSymbol, str("bids") + "c4 00",
              str("asks") + "90"}),
         "invalid type: byte array, expected a sequence"},
        {"asks as map",
         msg({kSeq, str("type") + str("snapshot"), kSymbol, str("bids") + "90",
              str("asks") + "80"}),
         "invalid type: map, expected a sequence"},
    });
}

// An array entry may have four or five elements, as the accepted cases show. Fewer gives the "with
// 5 elements" text, and more gives the "in sequence" text. A bad element is reported as soon as it
// is reached, before the length check: "92 03 c0" fails on the nil side.
TEST(DecodeRelayMessage, RejectsMalformedSnapshotEntries) {
    const std::string bid = str("bid");
    expect_all_rejected({
        {"three elements", snapshot_with_bid("93 03 " + bid + kF10_5),
         "invalid length 3, expected struct SnapshotEntry with 5 elements"},
        {"no elements", snapshot_with_bid("90"),
         "invalid length 0, expected struct SnapshotEntry with 5 elements"},
        {"six elements",
         snapshot_with_bid("96 03 " + bid + kF10_5 + " cc c8 " + str("NSDQ") + "c0"),
         "invalid length 6, expected 5 elements in sequence"},
        {"a bad element before the short length", snapshot_with_bid("92 03 c0"),
         "invalid type: unit value, expected a string"},
        {"a bad element before the long length",
         snapshot_with_bid("96 03 " + bid + str("x") + "00 00 00"),
         "invalid type: string \"x\", expected f64"},
        {"nil", snapshot_with_bid("c0"), "invalid type: unit value, expected struct SnapshotEntry"},
        {"text", snapshot_with_bid(bid),
         "invalid type: string \"bid\", expected struct SnapshotEntry"},
        {"position out of range",
         snapshot_with_bid("95 cf 00 00 00 01 00 00 00 00 " + bid + kF10_5 + " 01 a0"),
         "invalid value: integer `4294967296`, expected i32"},
    });
}

// Fixes which fault is reported when several are present. A bad seq comes first. Malformed bytes
// anywhere in the map come before a missing seq, and a missing seq comes before an unknown kind.
// The kind is resolved before a bad key placed ahead of it, and the first type value wins. After
// that, fields are checked in map order, so a bad value comes before a missing field or a later
// bad key.
TEST(DecodeRelayMessage, ReportsTheFirstFaultInTheStatedOrder) {
    const std::string kinds =
        "one of `depth`, `trade`, `rt_volume`, `contract_info`, `snapshot`, `depth_status`, `luld`";
    expect_all_rejected({
        {"a bad seq before an unknown kind", msg({str("type") + str("Depth"), str("seq") + "ff"}),
         "invalid value: integer `-1`, expected u64"},
        {"a malformed value before a missing seq",
         msg({str("type") + str("Depth"), str("pad") + "91 c1"}), "wrong msgpack marker Reserved"},
        {"a missing seq before an unknown kind", msg({str("type") + str("Depth")}),
         "missing field `seq`"},
        {"the kind before a bad key that comes first",
         msg({"c0 01", kSeq, str("type") + str("Depth")}),
         "unknown variant `Depth`, expected " + kinds},
        {"the kind's value before a second type",
         msg({kSeq, str("type") + str("Depth"), str("type") + str("depth")}),
         "unknown variant `Depth`, expected " + kinds},
        {"fields in map order",
         msg({kSeq, kTypeDepth, str("position") + str("x"), str("symbol") + "05"}),
         "invalid type: string \"x\", expected i32"},
        {"a bad field value before a missing field", msg({kSeq, kTypeDepth, str("symbol") + "05"}),
         "invalid type: integer `5`, expected a string"},
        {"a bad key after a good field", msg({kSeq, kTypeDepth, kSymbol, "c3 00"}),
         "invalid type: boolean `true`, expected field identifier"},
    });
}

// Each value is placed in position, an i32 field, and the expected text quotes how it is
// described. Floats use the shortest text that reads back exactly: the float 32 for 0.1 widens to
// 0.10000000149011612, and large and tiny values are written in plain decimals. Strings escape
// quotes, newline, backslash, tab and control characters. A str that is not UTF-8 is described as
// a byte array.
TEST(DecodeRelayMessage, DescribesOffendingValuesLikeTheUsualDecoders) {
    // The description serves both as the case name and as the quoted part of the expected error.
    const auto expect = [](const char* value_hex, const char* description) {
        return Rejected{description, depth_position(value_hex),
                        fmt::format("invalid type: {}, expected i32", description)};
    };
    expect_all_rejected({
        expect("c3", "boolean `true`"),
        expect("cb 3f b9 99 99 99 99 99 9a", "floating point `0.1`"),
        expect("ca 3d cc cc cd", "floating point `0.10000000149011612`"),
        expect("cb 44 4b 1a e4 d6 e2 ef 50", "floating point `1000000000000000000000.0`"),
        expect("cb 3e 5a d7 f2 9a bc af 48", "floating point `0.000000025`"),
        expect("cb 80 00 00 00 00 00 00 00", "floating point `-0.0`"),
        expect("cb 7f f8 00 00 00 00 00 00", "floating point `NaN`"),
        expect("cb ff f0 00 00 00 00 00 00", "floating point `-inf`"),
        expect("a6 61 22 0a 5c 09 01", "string \"a\\\"\\n\\\\\\t\\u{1}\""),
        expect("c4 01 41", "byte array"),
        expect("a1 ff", "byte array"),
        expect("90", "sequence"),
        expect("80", "map"),
        expect("c7 01 05 00", "newtype struct"),
        expect("c0", "unit value"),
    });
}

// An envelope whose ignored `pad` value nests arrays so that the innermost stands at `levels`,
// the envelope's map counting as level 1.
std::string nested_to(std::size_t levels, const std::string& innermost) {
    // The loop adds levels − 2 one-element fixarray markers. With levels 4, pad is "91 91 ": the
    // first array is at level 2, the second at level 3, and innermost starts at level 4. For 1023
    // that is 1021 markers, about 1 KB of hex.
    std::string pad;
    for (std::size_t level = 2; level < levels; ++level) {
        pad += "91 ";
    }
    // The message is an otherwise valid depth_status with an empty message, so the nesting in the
    // ignored pad value is the only thing that can fail.
    return msg({kSeq, str("type") + str("depth_status"), kSymbol, str("message") + "a0",
                str("pad") + pad + innermost});
}

// Containers up to level 1023 decode. An array, map or extension at level 1024 fails with "depth
// limit exceeded", even inside an ignored value. A scalar inside a level-1023 array adds no level.
// A map at 1023 whose value is a map reaches 1024 and fails.
TEST(DecodeRelayMessage, NestsContainersUpTo1023Levels) {
    const L2Envelope status{.seq = 1,
                            .payload = DepthStatusPayload{.symbol = "AAPL", .message = ""}};
    expect_all_decode({
        {"array at level 1023", nested_to(1023, "90"), status},
        {"map at level 1023", nested_to(1023, "80"), status},
        {"scalar inside level 1023", nested_to(1023, "91 01"), status},
    });
    expect_all_rejected({
        {"array at level 1024", nested_to(1024, "90"), "depth limit exceeded"},
        {"extension at level 1024", nested_to(1024, "d4 01 00"), "depth limit exceeded"},
        {"a map value past the limit", nested_to(1023, "81 01 80"), "depth limit exceeded"},
    });
}

// Every prefix of a valid message ends inside a value; none may read past its end.
TEST(DecodeRelayMessage, EveryTruncationFailsAtTheEndOfInput) {
    // These messages were picked to mix encodings (float 64 and float 32, uint 8, int 64, bin,
    // str, and an array entry), so truncation lands inside many kinds of values.
    const std::vector<std::string> messages = {
        kDepth,
        snapshot_with_bid("95 03 " + str("bid") + kF10_5 + " cc c8 " + str("NSDQ")),
        msg({kSeq, str("type") + str("luld"), kSymbol, str("limit_up") + "ca 3f c0 00 00",
             str("limit_down") + "d3 00 00 00 00 00 00 00 00", str("indicator") + "c4 01 41"}),
    };
    for (const auto& message : messages) {
        const auto bytes = bytes_of(message);
        // The whole message must decode first; otherwise a failure below could come from the
        // message itself rather than from truncation.
        ASSERT_TRUE(decode_relay_message(bytes).has_value());
        // Every length from 0 up to one byte short of the full message is tried, so each possible
        // cut point is covered.
        for (std::size_t length = 0; length < bytes.size(); ++length) {
            SCOPED_TRACE(fmt::format("{} of {} bytes", length, bytes.size()));
            // An exact-size allocation per prefix means any read past the cut is reported by the
            // address sanitizer, rather than silently reading the rest of the message.
            auto exact = std::make_unique<std::uint8_t[]>(length);
            std::copy_n(bytes.begin(), length, exact.get());
            auto decoded = decode_relay_message({exact.get(), length});
            ASSERT_FALSE(decoded.has_value());
            // Every prefix must fail with an end-of-input IO error. None may decode, and none may
            // be reported as a missing field or a type error.
            EXPECT_TRUE(decoded.error().text.starts_with("IO error while reading "))
                << decoded.error().text;
        }
    }
}

// Each case starts from the given last number. A warning appears only when seq exceeds last + 1,
// and the count missed is seq − last − 1: from 5 to 9, that is 3. A last of 0 never warns, even
// for 100. Going backwards or repeating a number is silent. Nothing wraps past the top of the
// range: last = kMax then seq = 5 is silent, while 1 to kMax counts kMax − 2.
TEST(SequenceGap, WarnsOnlyWhenNumbersWereSkipped) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t last;
        std::uint64_t seq;
        // An empty warning means the case expects no log line at all.
        std::string warning;  // empty: none
    };
    const std::vector<Case> cases = {
        {0, 100, ""},  // nothing seen yet
        {5, 6, ""},
        {5, 9, "L2 QUIC seq gap: 3 messages missed (last=5, got=9)"},
        {5, 3, ""},  // numbering went back: passes silently
        {5, 5, ""},
        {5, 0, ""},
        {1, kMax,
         fmt::format("L2 QUIC seq gap: {} messages missed (last=1, got={})", kMax - 2, kMax)},
        {kMax, 5, ""},  // no wrap-around past the top of the range
        {kMax - 1, kMax, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("last {} seq {}", c.last, c.seq));
        // The capture is created per case, so each case sees only its own log lines.
        log::LogCapture capture;
        std::uint64_t last = c.last;
        check_sequence_gap(c.seq, last, log::kQuicClient, kQuicSeqGapWarning);
        // last takes the new number in every case, including a backward or repeated one, so the
        // next check measures from it.
        EXPECT_EQ(last, c.seq);
        const auto lines = capture.lines();
        if (c.warning.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            // Exactly one line is expected: a Warn under the QUIC client's target, with the QUIC
            // message text.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0],
                      (log::CapturedLine{log::Level::Warn, "orderlens::quic_client", c.warning}));
        }
    }
}

// From last 0, the numbers 10 and 11 pass silently. 9 is silent too, but it moves last back to 9.
// 12 is then counted as skipping two numbers, even though 10 and 11 arrived. The WebSocket target
// and format give the text without "QUIC".
TEST(SequenceGap, ALateNumberMakesTheNextInOrderAGap) {
    log::LogCapture capture;
    std::uint64_t last = 0;
    for (std::uint64_t seq : {10, 11, 9, 12}) {
        check_sequence_gap(seq, last, log::kWsClient, kWsSeqGapWarning);
    }
    EXPECT_EQ(capture.lines(),
              (std::vector<log::CapturedLine>{{log::Level::Warn, "orderlens::ws_client",
                                               "L2 seq gap: 2 messages missed (last=9, got=12)"}}));
}

}  // namespace
}  // namespace orderlens
