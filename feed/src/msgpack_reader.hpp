// A bounds-checked MessagePack reader that reports each value's exact form (the marker byte),
// so that callers can accept or reject a value by how it was encoded, integer width included.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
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
    None,            // the value was read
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
// `bytes` points into the message: the data of a str, bin or extension value. Trivial, so that
// arrays of values cost nothing until filled; Reader::next sets the fields of the value's kind.
struct Value {
    Kind kind;
    std::uint8_t marker;
    bool boolean;
    std::uint32_t count;  // array elements or map entries
    std::uint64_t uint;
    std::int64_t sint;
    double real;
    const std::uint8_t* bytes;  // str, bin and extension data; a raw pair keeps Value trivial
    std::size_t size;

    std::span<const std::uint8_t> data() const { return {bytes, size}; }

    bool is_container() const {
        return kind == Kind::Array || kind == Kind::Map || kind == Kind::Ext;
    }
    bool is_bytes() const { return kind == Kind::Str || kind == Kind::Bin; }
    std::string_view text() const { return {reinterpret_cast<const char*>(bytes), size}; }
};

// The header of a fixstr whose data `text` was taken with Reader::take_fixstr.
inline Value fixstr_value(std::span<const std::uint8_t> text) {
    Value value{};
    value.kind = Kind::Str;
    value.marker = static_cast<std::uint8_t>(0xa0 | text.size());
    value.bytes = text.data();
    value.size = text.size();
    return value;
}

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

    // Shortcuts for the commonest forms: each takes the next value only when it has that form
    // and is complete, and otherwise reads nothing, leaving the value to next().
    bool take_fixstr(std::span<const std::uint8_t>& text) {
        if (at_ == end_ || (*at_ & 0xe0) != 0xa0) {
            return false;
        }
        const std::size_t length = *at_ & 0x1f;
        if (static_cast<std::size_t>(end_ - at_) <= length) {
            return false;
        }
        text = {at_ + 1, length};
        at_ += 1 + length;
        return true;
    }
    bool take_fixint(std::uint8_t& number) {
        if (at_ == end_ || *at_ > 0x7f) {
            return false;
        }
        number = *at_++;
        return true;
    }
    bool take_float64(double& number) {
        if (end_ - at_ < 9 || *at_ != 0xcb) {
            return false;
        }
        ++at_;
        std::uint64_t bits = 0;
        read_big_endian(bits);
        number = std::bit_cast<double>(bits);
        return true;
    }

    // Reads the next value's header; for a str, bin or extension value also takes its data.
    // The contents of an array or a map are left for the following calls.
    ReadFault next(Value& value);

    // Reads the contents of `value`, whose header was just read and which stands at `level`
    // (the outermost container counting as 1); checks every marker, every length and the
    // nesting limit.
    ReadFault skip_contents(const Value& value, unsigned level) {
        if (!value.is_container()) {
            return ReadFault::None;
        }
        if (level > kMaxDepth) {
            return ReadFault::DepthLimit;
        }
        return value.kind == Kind::Ext || value.count == 0 ? ReadFault::None
                                                           : skip_nested(value, level);
    }

  private:
    // The values whose marker is 0xc0 to 0xdf; the marker has been taken.
    ReadFault next_extended(std::uint8_t marker, Value& value);
    ReadFault skip_nested(const Value& value, unsigned level);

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
        value.bytes = at_;
        value.size = length;
        at_ += length;
        return true;
    }
    template <typename Length>
    bool take_sized(Value& value) {
        Length length = 0;
        return read_big_endian(length) && take(length, value);
    }
    template <typename Length>
    bool take_ext(Value& value) {
        Length length = 0;
        std::uint8_t type = 0;
        return read_big_endian(length) && read_big_endian(type) && take(length, value);
    }

    const std::uint8_t* at_;
    const std::uint8_t* end_;
};

[[gnu::always_inline]] inline ReadFault Reader::next(Value& value) {
    if (at_ == end_) {
        return ReadFault::EndInMarker;
    }
    // Only the fields of the value's kind are set; readers look at no others. The one-byte
    // headers are read here, the rest by next_extended.
    const std::uint8_t marker = *at_;
    value.marker = marker;
    if (marker <= 0x7f) {
        ++at_;
        value.kind = Kind::Unsigned;
        value.uint = marker;
        return ReadFault::None;
    }
    if (marker >= 0xe0) {
        ++at_;
        value.kind = Kind::Signed;
        value.sint = static_cast<std::int8_t>(marker);
        return ReadFault::None;
    }
    if (marker <= 0x9f) {
        ++at_;
        value.kind = marker <= 0x8f ? Kind::Map : Kind::Array;
        value.count = marker & 0x0f;
        return ReadFault::None;
    }
    if (marker <= 0xbf) {
        const std::size_t length = marker & 0x1f;
        if (static_cast<std::size_t>(end_ - at_) <= length) {
            return ReadFault::EndInData;
        }
        value.kind = Kind::Str;
        value.bytes = at_ + 1;
        value.size = length;
        at_ += 1 + length;
        return ReadFault::None;
    }
    ++at_;
    return next_extended(marker, value);
}

}  // namespace orderlens::msgpack
