// A bounds-checked MessagePack reader that reports each value's exact form (the marker byte),
// so that callers can accept or reject a value by how it was encoded, integer width included.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>

namespace orderlens::msgpack {

enum class Kind : std::uint8_t {
    Nil,
    Bool,
    Unsigned,  // positive fixint, uint 8 to uint 64
    Signed,    // negative fixint, int 8 to int 64, whatever the sign of the value
    Float32,
    Float64,
    Str,
    Bin,
    Array,
    Map,
    Ext,
};

enum class ReadFault : std::uint8_t {
    EndInMarker,     // no byte left where a marker was due
    EndInData,       // the bytes end inside a value's length, number or data
    ReservedMarker,  // the never-used marker 0xc1
    DepthLimit,      // containers nested deeper than kMaxDepth
};

// Maps, arrays and extension values may nest this deep, the outermost counting as 1.
inline constexpr unsigned kMaxDepth = 1023;

// Markers of the integer forms that can name a field or a kind by number.
inline bool is_index_form(std::uint8_t marker) {
    return marker <= 0x7f || marker == 0xcc || marker == 0xcf;
}

// One value's header: its kind and form, a scalar's contents, or a container's length.
// `data` points into the message: the bytes of a str, bin or extension value.
struct Value {
    Kind kind = Kind::Nil;
    std::uint8_t marker = 0;
    bool boolean = false;
    std::uint32_t count = 0;  // array elements or map entries
    std::uint64_t uint = 0;
    std::int64_t sint = 0;
    double real = 0.0;
    std::span<const std::uint8_t> data;

    bool is_container() const {
        return kind == Kind::Array || kind == Kind::Map || kind == Kind::Ext;
    }
    bool is_bytes() const { return kind == Kind::Str || kind == Kind::Bin; }
    std::string_view text() const {
        return {reinterpret_cast<const char*>(data.data()), data.size()};
    }
};

// The marker's name as the decoding library spells it in "wrong msgpack marker" errors.
std::string marker_name(std::uint8_t marker);

// True for the markers of str, bin, array, map and extension values.
bool is_bytes_or_container_marker(std::uint8_t marker);

class Reader {
  public:
    Reader(const std::uint8_t* begin, const std::uint8_t* end) : at_(begin), end_(end) {}
    explicit Reader(std::span<const std::uint8_t> bytes)
        : Reader(bytes.data(), bytes.data() + bytes.size()) {}

    const std::uint8_t* position() const { return at_; }
    const std::uint8_t* end() const { return end_; }
    bool at_end() const { return at_ == end_; }
    std::uint8_t peek() const { return *at_; }

    // Reads the next value's header; for a str, bin or extension value also takes its data.
    // The contents of an array or a map are left for the following calls.
    std::expected<Value, ReadFault> next();

    // Reads one whole value, nested contents included, whose outermost container would stand
    // at `level`; checks every marker, every length and the nesting limit.
    std::expected<void, ReadFault> skip(unsigned level);

  private:
    template <typename T>
    bool read_big_endian(T& out) {
        if (static_cast<std::size_t>(end_ - at_) < sizeof(T)) {
            return false;
        }
        std::memcpy(&out, at_, sizeof(T));
        at_ += sizeof(T);
        if constexpr (sizeof(T) > 1) {
            out = std::byteswap(out);
        }
        return true;
    }
    bool take(std::size_t length, Value& value) {
        if (static_cast<std::size_t>(end_ - at_) < length) {
            return false;
        }
        value.data = {at_, length};
        at_ += length;
        return true;
    }
    template <typename Length>
    bool take_sized(Value& value) {
        Length length;
        return read_big_endian(length) && take(length, value);
    }
    template <typename Length>
    bool take_ext(Value& value) {
        Length length;
        std::uint8_t type;
        return read_big_endian(length) && read_big_endian(type) && take(length, value);
    }

    const std::uint8_t* at_;
    const std::uint8_t* end_;
};

inline std::expected<Value, ReadFault> Reader::next() {
    if (at_ == end_) {
        return std::unexpected(ReadFault::EndInMarker);
    }
    Value value;
    const std::uint8_t marker = *at_++;
    value.marker = marker;
    bool complete = true;
    if (marker <= 0x7f) {
        value.kind = Kind::Unsigned;
        value.uint = marker;
    } else if (marker >= 0xe0) {
        value.kind = Kind::Signed;
        value.sint = static_cast<std::int8_t>(marker);
    } else if (marker <= 0x8f) {
        value.kind = Kind::Map;
        value.count = marker & 0x0f;
    } else if (marker <= 0x9f) {
        value.kind = Kind::Array;
        value.count = marker & 0x0f;
    } else if (marker <= 0xbf) {
        value.kind = Kind::Str;
        complete = take(marker & 0x1f, value);
    } else {
        switch (marker) {
            case 0xc0:
                value.kind = Kind::Nil;
                break;
            case 0xc1:
                return std::unexpected(ReadFault::ReservedMarker);
            case 0xc2:
            case 0xc3:
                value.kind = Kind::Bool;
                value.boolean = marker == 0xc3;
                break;
            case 0xc4:
                value.kind = Kind::Bin;
                complete = take_sized<std::uint8_t>(value);
                break;
            case 0xc5:
                value.kind = Kind::Bin;
                complete = take_sized<std::uint16_t>(value);
                break;
            case 0xc6:
                value.kind = Kind::Bin;
                complete = take_sized<std::uint32_t>(value);
                break;
            case 0xc7:
                value.kind = Kind::Ext;
                complete = take_ext<std::uint8_t>(value);
                break;
            case 0xc8:
                value.kind = Kind::Ext;
                complete = take_ext<std::uint16_t>(value);
                break;
            case 0xc9:
                value.kind = Kind::Ext;
                complete = take_ext<std::uint32_t>(value);
                break;
            case 0xca: {
                value.kind = Kind::Float32;
                std::uint32_t bits;
                complete = read_big_endian(bits);
                value.real = std::bit_cast<float>(bits);
                break;
            }
            case 0xcb: {
                value.kind = Kind::Float64;
                std::uint64_t bits;
                complete = read_big_endian(bits);
                value.real = std::bit_cast<double>(bits);
                break;
            }
            case 0xcc: {
                value.kind = Kind::Unsigned;
                std::uint8_t n;
                complete = read_big_endian(n);
                value.uint = n;
                break;
            }
            case 0xcd: {
                value.kind = Kind::Unsigned;
                std::uint16_t n;
                complete = read_big_endian(n);
                value.uint = n;
                break;
            }
            case 0xce: {
                value.kind = Kind::Unsigned;
                std::uint32_t n;
                complete = read_big_endian(n);
                value.uint = n;
                break;
            }
            case 0xcf:
                value.kind = Kind::Unsigned;
                complete = read_big_endian(value.uint);
                break;
            case 0xd0: {
                value.kind = Kind::Signed;
                std::uint8_t n;
                complete = read_big_endian(n);
                value.sint = static_cast<std::int8_t>(n);
                break;
            }
            case 0xd1: {
                value.kind = Kind::Signed;
                std::uint16_t n;
                complete = read_big_endian(n);
                value.sint = static_cast<std::int16_t>(n);
                break;
            }
            case 0xd2: {
                value.kind = Kind::Signed;
                std::uint32_t n;
                complete = read_big_endian(n);
                value.sint = static_cast<std::int32_t>(n);
                break;
            }
            case 0xd3: {
                value.kind = Kind::Signed;
                std::uint64_t n;
                complete = read_big_endian(n);
                value.sint = static_cast<std::int64_t>(n);
                break;
            }
            case 0xd4:
            case 0xd5:
            case 0xd6:
            case 0xd7:
            case 0xd8: {
                // fixext 1, 2, 4, 8, 16: a type byte, then 2^(marker - 0xd4) bytes
                value.kind = Kind::Ext;
                std::uint8_t type;
                complete = read_big_endian(type) && take(std::size_t{1} << (marker - 0xd4), value);
                break;
            }
            case 0xd9:
                value.kind = Kind::Str;
                complete = take_sized<std::uint8_t>(value);
                break;
            case 0xda:
                value.kind = Kind::Str;
                complete = take_sized<std::uint16_t>(value);
                break;
            case 0xdb:
                value.kind = Kind::Str;
                complete = take_sized<std::uint32_t>(value);
                break;
            case 0xdc: {
                value.kind = Kind::Array;
                std::uint16_t n;
                complete = read_big_endian(n);
                value.count = n;
                break;
            }
            case 0xdd:
                value.kind = Kind::Array;
                complete = read_big_endian(value.count);
                break;
            case 0xde: {
                value.kind = Kind::Map;
                std::uint16_t n;
                complete = read_big_endian(n);
                value.count = n;
                break;
            }
            default:  // 0xdf
                value.kind = Kind::Map;
                complete = read_big_endian(value.count);
                break;
        }
    }
    if (!complete) {
        return std::unexpected(ReadFault::EndInData);
    }
    return value;
}

}  // namespace orderlens::msgpack
