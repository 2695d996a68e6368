/*
 * Builds MessagePack output in out_, choosing for each value the smallest form that its value or
 * length allows. array and map emit only a header with the count, so the caller must follow with
 * that many values, two per map entry. The sized helpers write their type byte and then the
 * payload through big_endian, most significant byte first. str and bin put the length before the
 * raw bytes.
 */
#include "tools/relay-sim/msgpack_writer.hpp"

#include <bit>
#include <limits>

namespace orderlens::relay_sim {

void MsgpackWriter::big_endian(std::uint64_t value, std::size_t width) {
    // i runs from width - 1 down to 0, and the test i-- > 0 ends the unsigned loop without
    // wrapping; 0x1234 at width 2 gives 0x12, then 0x34.
    for (std::size_t i = width; i-- > 0;) {
        byte(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

void MsgpackWriter::text_bytes(std::string_view text) {
    out_.insert(out_.end(), text.begin(), text.end());
}

void MsgpackWriter::nil() {
    byte(0xc0);
}

void MsgpackWriter::boolean(bool value) {
    byte(value ? 0xc3 : 0xc2);
}

// Non-negative values use the unsigned forms. Down to -32, the value's low byte is the whole
// encoding, so -5 is 0xfb. -33 needs int8 (d0 df), and -200 needs int16.
void MsgpackWriter::integer(std::int64_t value) {
    if (value >= 0) {
        unsigned_integer(static_cast<std::uint64_t>(value));
    } else if (value >= -32) {
        byte(static_cast<std::uint8_t>(value));
    } else if (value >= std::numeric_limits<std::int8_t>::min()) {
        int8(static_cast<std::int8_t>(value));
    } else if (value >= std::numeric_limits<std::int16_t>::min()) {
        int16(static_cast<std::int16_t>(value));
    } else if (value >= std::numeric_limits<std::int32_t>::min()) {
        int32(static_cast<std::int32_t>(value));
    } else {
        int64(value);
    }
}

void MsgpackWriter::unsigned_integer(std::uint64_t value) {
    // 0..127 is one byte; 200 is cc c8 and 300 is cd 01 2c.
    if (value <= 0x7f) {
        byte(static_cast<std::uint8_t>(value));
    } else if (value <= std::numeric_limits<std::uint8_t>::max()) {
        uint8(static_cast<std::uint8_t>(value));
    } else if (value <= std::numeric_limits<std::uint16_t>::max()) {
        uint16(static_cast<std::uint16_t>(value));
    } else if (value <= std::numeric_limits<std::uint32_t>::max()) {
        uint32(static_cast<std::uint32_t>(value));
    } else {
        uint64(value);
    }
}

void MsgpackWriter::uint8(std::uint8_t value) {
    byte(0xcc);
    big_endian(value, 1);
}

void MsgpackWriter::uint16(std::uint16_t value) {
    byte(0xcd);
    big_endian(value, 2);
}

void MsgpackWriter::uint32(std::uint32_t value) {
    byte(0xce);
    big_endian(value, 4);
}

void MsgpackWriter::uint64(std::uint64_t value) {
    byte(0xcf);
    big_endian(value, 8);
}

void MsgpackWriter::int8(std::int8_t value) {
    byte(0xd0);
    big_endian(static_cast<std::uint8_t>(value), 1);
}

void MsgpackWriter::int16(std::int16_t value) {
    byte(0xd1);
    big_endian(static_cast<std::uint16_t>(value), 2);
}

void MsgpackWriter::int32(std::int32_t value) {
    byte(0xd2);
    big_endian(static_cast<std::uint32_t>(value), 4);
}

void MsgpackWriter::int64(std::int64_t value) {
    byte(0xd3);
    big_endian(static_cast<std::uint64_t>(value), 8);
}

void MsgpackWriter::float32(float value) {
    byte(0xca);
    big_endian(std::bit_cast<std::uint32_t>(value), 4);
}

void MsgpackWriter::float64(double value) {
    // 1.0 keeps its IEEE bits 0x3ff0000000000000, written as cb 3f f0 followed by six zero bytes.
    byte(0xcb);
    big_endian(std::bit_cast<std::uint64_t>(value), 8);
}

void MsgpackWriter::str(std::string_view text) {
    // Lengths count bytes, not characters. Up to 31 fit in the type byte, so a 3-byte text starts
    // with a3; 32 bytes need str8.
    if (text.size() <= 31) {
        byte(static_cast<std::uint8_t>(0xa0 | text.size()));
        text_bytes(text);
    } else if (text.size() <= std::numeric_limits<std::uint8_t>::max()) {
        str8(text);
    } else if (text.size() <= std::numeric_limits<std::uint16_t>::max()) {
        str16(text);
    } else {
        str32(text);
    }
}

void MsgpackWriter::str8(std::string_view text) {
    byte(0xd9);
    big_endian(text.size(), 1);
    text_bytes(text);
}

void MsgpackWriter::str16(std::string_view text) {
    byte(0xda);
    big_endian(text.size(), 2);
    text_bytes(text);
}

void MsgpackWriter::str32(std::string_view text) {
    byte(0xdb);
    big_endian(text.size(), 4);
    text_bytes(text);
}

void MsgpackWriter::bin(std::span<const std::uint8_t> bytes) {
    // Binary has no form with the length in the type byte, so {0x01} becomes c4 01 01.
    if (bytes.size() <= std::numeric_limits<std::uint8_t>::max()) {
        byte(0xc4);
        big_endian(bytes.size(), 1);
    } else if (bytes.size() <= std::numeric_limits<std::uint16_t>::max()) {
        byte(0xc5);
        big_endian(bytes.size(), 2);
    } else {
        byte(0xc6);
        big_endian(bytes.size(), 4);
    }
    raw(bytes);
}

void MsgpackWriter::bin(std::string_view bytes) {
    // Reinterprets the text's bytes in place and writes them as bin, not str.
    bin(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void MsgpackWriter::array(std::uint32_t count) {
    // 3 elements give 0x93; 16 already need array16.
    if (count <= 15) {
        byte(static_cast<std::uint8_t>(0x90 | count));
    } else if (count <= std::numeric_limits<std::uint16_t>::max()) {
        array16(static_cast<std::uint16_t>(count));
    } else {
        array32(count);
    }
}

void MsgpackWriter::array16(std::uint16_t count) {
    byte(0xdc);
    big_endian(count, 2);
}

void MsgpackWriter::array32(std::uint32_t count) {
    byte(0xdd);
    big_endian(count, 4);
}

void MsgpackWriter::map(std::uint32_t count) {
    // count is the number of key-value pairs: 2 pairs give 0x82, followed by four values.
    if (count <= 15) {
        byte(static_cast<std::uint8_t>(0x80 | count));
    } else if (count <= std::numeric_limits<std::uint16_t>::max()) {
        map16(static_cast<std::uint16_t>(count));
    } else {
        map32(count);
    }
}

void MsgpackWriter::map16(std::uint16_t count) {
    byte(0xde);
    big_endian(count, 2);
}

void MsgpackWriter::map32(std::uint32_t count) {
    byte(0xdf);
    big_endian(count, 4);
}

void MsgpackWriter::raw(std::span<const std::uint8_t> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
}

}  // namespace orderlens::relay_sim
