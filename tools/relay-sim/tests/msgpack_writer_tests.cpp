/*
 * Checks MsgpackWriter byte for byte against hex strings. A table of short cases covers each
 * MessagePack form, and a second test checks that long strings and binaries switch to their wider
 * length prefixes. Each table case gets a fresh writer, so an expectation holds exactly the bytes
 * its lambda writes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "tools/relay-sim/msgpack_writer.hpp"
#include "tools/relay-sim/tests/hex.hpp"

namespace orderlens::relay_sim {
namespace {

// Builds expected hex for long bodies, such as 32 copies of one byte's hex.
std::string repeat(const std::string& part, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += part;
    }
    return out;
}

struct FormCase {
    const char* name;
    // When a lambda makes several calls, they are joined with the comma operator, which runs them
    // left to right, so their bytes appear in call order.
    std::function<void(MsgpackWriter&)> write;
    std::string expected;
};

TEST(MsgpackWriter, EveryFormHasItsMarkerAndBigEndianBody) {
    // Edge pairs show which form is chosen. 127 still fits a positive fixint, while 128 needs the
    // one-byte uint form, and -32 is the last negative fixint before -33 takes int 8. The
    // forced-width calls write the named width even for values that would fit a smaller one.
    const FormCase cases[] = {
        {"nil", [](auto& w) { w.nil(); }, "c0"},
        {"false, true", [](auto& w) { w.boolean(false), w.boolean(true); }, "c2c3"},
        {"positive fixint edges", [](auto& w) { w.integer(0), w.integer(127); }, "007f"},
        {"uint 8 from 128", [](auto& w) { w.integer(128); }, "cc80"},
        {"uint 16", [](auto& w) { w.integer(256); }, "cd0100"},
        {"uint 32", [](auto& w) { w.integer(65536); }, "ce00010000"},
        {"uint 64", [](auto& w) { w.unsigned_integer(std::numeric_limits<std::uint64_t>::max()); },
         "cfffffffffffffffff"},
        {"negative fixint edges", [](auto& w) { w.integer(-1), w.integer(-32); }, "ffe0"},
        {"int 8 from -33", [](auto& w) { w.integer(-33); }, "d0df"},
        {"int 16", [](auto& w) { w.integer(-129); }, "d1ff7f"},
        {"int 32", [](auto& w) { w.integer(-32769); }, "d2ffff7fff"},
        {"int 64", [](auto& w) { w.integer(std::numeric_limits<std::int64_t>::min()); },
         "d38000000000000000"},
        {"forced widths",
         [](auto& w) { w.uint8(4), w.uint16(4), w.uint32(4), w.uint64(4), w.int8(-1); },
         "cc04cd0004ce00000004cf0000000000000004d0ff"},
        {"forced signed widths", [](auto& w) { w.int16(1), w.int32(1), w.int64(1); },
         "d10001d200000001d30000000000000001"},
        {"float 32", [](auto& w) { w.float32(1.5f); }, "ca3fc00000"},
        {"float 64", [](auto& w) { w.float64(187.42); }, "cb40676d70a3d70a3d"},
        {"fixstr", [](auto& w) { w.str("seq"); }, "a3736571"},
        {"empty str", [](auto& w) { w.str(""); }, "a0"},
        {"str 8 from 32 bytes", [](auto& w) { w.str(std::string(32, 'a')); },
         "d920" + repeat("61", 32)},
        {"forced str widths", [](auto& w) { w.str8("a"), w.str16("a"), w.str32("a"); },
         "d90161da000161db0000000161"},
        {"bin", [](auto& w) { w.bin(std::string_view("type")); }, "c40474797065"},
        {"fixarray, array 16, array 32", [](auto& w) { w.array(15), w.array(16), w.array32(1); },
         "9fdc0010dd00000001"},
        {"fixmap, map 16, map 32", [](auto& w) { w.map(2), w.map(70000), w.map16(1); },
         "82df00011170de0001"},
        {"raw marker", [](auto& w) { w.raw(std::vector<std::uint8_t>{0xc1}); }, "c1"},
    };
    for (const auto& c : cases) {
        MsgpackWriter writer;
        c.write(writer);
        // The case name in the failure message tells which row of the table failed.
        EXPECT_EQ(hex(writer.bytes()), c.expected) << c.name;
    }
}

TEST(MsgpackWriter, LongTextsAndBinariesTakeTheWiderLengthForms) {
    // 300 exceeds 255, so the length takes two bytes (0x012c) and the header is 3 bytes. 70000
    // exceeds 65535 and needs four bytes (0x00011170).
    MsgpackWriter writer;
    writer.str(std::string(300, 'x'));
    EXPECT_EQ(hex(writer.bytes()).substr(0, 6), "da012c");
    EXPECT_EQ(writer.bytes().size(), 3u + 300u);
    // clear() empties the buffer between checks, so each prefix is read from offset 0.
    writer.clear();
    writer.str(std::string(70000, 'x'));
    EXPECT_EQ(hex(writer.bytes()).substr(0, 10), "db00011170");
    writer.clear();
    writer.bin(std::string(300, 'x'));
    EXPECT_EQ(hex(writer.bytes()).substr(0, 6), "c5012c");
    writer.clear();
    writer.bin(std::string(70000, 'x'));
    EXPECT_EQ(hex(writer.bytes()).substr(0, 10), "c600011170");
    // take() returns the buffer, whose size is the five-byte header plus the 70000-byte body.
    EXPECT_EQ(writer.take().size(), 5u + 70000u);
}

}  // namespace
}  // namespace orderlens::relay_sim
