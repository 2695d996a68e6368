// Walking whole MessagePack values and naming markers.
#include "feed/src/msgpack_reader.hpp"

#include <array>

#include <fmt/format.h>

namespace orderlens::msgpack {

// The name comes from the marker alone, with a fixed form's embedded value or length in
// parentheses. For example, 0x93 gives FixArray(3) and 0xa5 gives FixStr(5).
std::string marker_name(std::uint8_t marker) {
    if (marker <= 0x7f) {
        return fmt::format("FixPos({})", marker);
    }
    // This is checked before the map, array and string ranges because the negative fixints sit at
    // the top of the byte range. For example, 0xe5 read as a signed byte gives FixNeg(-27).
    if (marker >= 0xe0) {
        return fmt::format("FixNeg({})", static_cast<std::int8_t>(marker));
    }
    // By now the marker is at least 0x80, so this covers fixmaps 0x80 to 0x8f.
    if (marker <= 0x8f) {
        return fmt::format("FixMap({})", marker & 0x0f);
    }
    if (marker <= 0x9f) {
        return fmt::format("FixArray({})", marker & 0x0f);
    }
    if (marker <= 0xbf) {
        return fmt::format("FixStr({})", marker & 0x1f);
    }
    // This table is indexed by the marker minus 0xc0. The earlier returns leave only 0xc0 to 0xdf
    // here, so the index runs from 0 to 31 and every entry is reachable.
    static constexpr std::array<const char*, 32> kNames = {
        "Null",     "Reserved", "False", "True",  "Bin8",    "Bin16",   "Bin32",   "Ext8",
        "Ext16",    "Ext32",    "F32",   "F64",   "U8",      "U16",     "U32",     "U64",
        "I8",       "I16",      "I32",   "I64",   "FixExt1", "FixExt2", "FixExt4", "FixExt8",
        "FixExt16", "Str8",     "Str16", "Str32", "Array16", "Array32", "Map16",   "Map32",
    };
    return kNames[marker - 0xc0];
}

// This leaves out nil, bool, the float and integer forms and both fixint ranges, whose values
// carry no data bytes and no children.
bool is_bytes_or_container_marker(std::uint8_t marker) {
    return (marker >= 0x80 && marker <= 0xbf)      // fixmap, fixarray, fixstr
           || (marker >= 0xc4 && marker <= 0xc9)   // bin, ext
           || (marker >= 0xd4 && marker <= 0xdf);  // fixext, str, array, map
}

// next calls this only for markers 0xc0 to 0xdf, after taking the marker byte, which is why the
// default case can stand for 0xdf alone.
ReadFault Reader::next_extended(std::uint8_t marker, Value& value) {
    // Any read that runs past the end sets this false. The value may then be partly filled, and
    // the reader may already have moved past a length it read.
    bool complete = true;
    switch (marker) {
        case 0xc0:
            value.kind = Kind::Nil;
            break;
        case 0xc1:
            return ReadFault::ReservedMarker;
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
        // The float is widened into the double field, while Kind keeps its original width.
        case 0xca: {
            value.kind = Kind::Float32;
            std::uint32_t bits = 0;
            complete = read_big_endian(bits);
            value.real = std::bit_cast<float>(bits);
            break;
        }
        case 0xcb: {
            value.kind = Kind::Float64;
            std::uint64_t bits = 0;
            complete = read_big_endian(bits);
            value.real = std::bit_cast<double>(bits);
            break;
        }
        case 0xcc: {
            value.kind = Kind::Unsigned;
            std::uint8_t n = 0;
            complete = read_big_endian(n);
            value.uint = n;
            break;
        }
        case 0xcd: {
            value.kind = Kind::Unsigned;
            std::uint16_t n = 0;
            complete = read_big_endian(n);
            value.uint = n;
            break;
        }
        case 0xce: {
            value.kind = Kind::Unsigned;
            std::uint32_t n = 0;
            complete = read_big_endian(n);
            value.uint = n;
            break;
        }
        case 0xcf:
            value.kind = Kind::Unsigned;
            complete = read_big_endian(value.uint);
            break;
        // The signed forms read the raw bits unsigned and reinterpret them at their width. For
        // example, 0xd0 followed by 0xff gives -1.
        case 0xd0: {
            value.kind = Kind::Signed;
            std::uint8_t n = 0;
            complete = read_big_endian(n);
            value.sint = static_cast<std::int8_t>(n);
            break;
        }
        case 0xd1: {
            value.kind = Kind::Signed;
            std::uint16_t n = 0;
            complete = read_big_endian(n);
            value.sint = static_cast<std::int16_t>(n);
            break;
        }
        case 0xd2: {
            value.kind = Kind::Signed;
            std::uint32_t n = 0;
            complete = read_big_endian(n);
            value.sint = static_cast<std::int32_t>(n);
            break;
        }
        case 0xd3: {
            value.kind = Kind::Signed;
            std::uint64_t n = 0;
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
            std::uint8_t type = 0;
            // The extension type byte is read and not kept. For example, marker 0xd6 takes 1 << 2
            // = 4 data bytes after the type byte.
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
        // Array and map lengths go into count, and their elements are left for later calls. The
        // 32-bit forms read straight into the 32-bit count.
        case 0xdc: {
            value.kind = Kind::Array;
            std::uint16_t n = 0;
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
            std::uint16_t n = 0;
            complete = read_big_endian(n);
            value.count = n;
            break;
        }
        default:  // 0xdf
            value.kind = Kind::Map;
            complete = read_big_endian(value.count);
            break;
    }
    // EndInData covers every short read here, whether it fell in a length, a number, a type byte
    // or the data itself.
    return complete ? ReadFault::None : ReadFault::EndInData;
}

// Reads every value inside `outer` without recursion, keeping a count of values still due for each
// open container. It is called only from skip_contents, for a non-empty array or map.
ReadFault Reader::skip_nested(const Value& outer, unsigned level) {
    // Values still to read in each open container, innermost last. Only containers up to
    // kMaxDepth can be open, so the stack never overflows.
    std::array<std::uint64_t, kMaxDepth + 1> left;
    std::size_t open = 0;
    // A map entry is a key and a value, so its count is doubled. The result is 64 bits wide, so a
    // 32-bit count cannot overflow. Extension values and scalars have no children.
    const auto children = [](const Value& value) -> std::uint64_t {
        return value.kind == Kind::Map     ? 2ull * value.count
               : value.kind == Kind::Array ? value.count
                                           : 0;
    };
    left[open++] = children(outer);
    // From here `level` is the depth of the next value to be read, one below `outer`.
    ++level;
    Value value;
    for (;;) {
        if (const ReadFault fault = next(value); fault != ReadFault::None) {
            return fault;
        }
        // A container is checked against the limit at its own depth. An extension value, or an
        // empty array or map, has no children and falls through to count as one finished value.
        if (value.is_container()) {
            if (level > kMaxDepth) {
                return ReadFault::DepthLimit;
            }
            if (const std::uint64_t inner = children(value); inner > 0) {
                left[open++] = inner;
                ++level;
                continue;
            }
        }
        // One value is complete; so is every container it completes.
        while (open > 0 && --left[open - 1] == 0) {
            --open;
            --level;
        }
        // An empty stack means `outer` itself is finished; otherwise the next value belongs to the
        // innermost open container.
        if (open == 0) {
            return ReadFault::None;
        }
    }
}

}  // namespace orderlens::msgpack
