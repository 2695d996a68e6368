// Walking whole MessagePack values and naming markers.
#include "feed/src/msgpack_reader.hpp"

#include <array>

#include <fmt/format.h>

namespace orderlens::msgpack {

std::string marker_name(std::uint8_t marker) {
    if (marker <= 0x7f) {
        return fmt::format("FixPos({})", marker);
    }
    if (marker >= 0xe0) {
        return fmt::format("FixNeg({})", static_cast<std::int8_t>(marker));
    }
    if (marker <= 0x8f) {
        return fmt::format("FixMap({})", marker & 0x0f);
    }
    if (marker <= 0x9f) {
        return fmt::format("FixArray({})", marker & 0x0f);
    }
    if (marker <= 0xbf) {
        return fmt::format("FixStr({})", marker & 0x1f);
    }
    static constexpr std::array<const char*, 32> kNames = {
        "Null",     "Reserved", "False", "True",  "Bin8",    "Bin16",   "Bin32",   "Ext8",
        "Ext16",    "Ext32",    "F32",   "F64",   "U8",      "U16",     "U32",     "U64",
        "I8",       "I16",      "I32",   "I64",   "FixExt1", "FixExt2", "FixExt4", "FixExt8",
        "FixExt16", "Str8",     "Str16", "Str32", "Array16", "Array32", "Map16",   "Map32",
    };
    return kNames[marker - 0xc0];
}

bool is_bytes_or_container_marker(std::uint8_t marker) {
    return (marker >= 0x80 && marker <= 0xbf)      // fixmap, fixarray, fixstr
           || (marker >= 0xc4 && marker <= 0xc9)   // bin, ext
           || (marker >= 0xd4 && marker <= 0xdf);  // fixext, str, array, map
}

std::expected<void, ReadFault> Reader::skip(unsigned level) {
    // Values still to read in each open container, innermost last. Only containers up to
    // kMaxDepth can be open, so the stack never overflows.
    std::array<std::uint64_t, kMaxDepth + 1> left;
    std::size_t open = 0;
    for (;;) {
        auto value = next();
        if (!value) {
            return std::unexpected(value.error());
        }
        if (value->is_container()) {
            if (level > kMaxDepth) {
                return std::unexpected(ReadFault::DepthLimit);
            }
            const std::uint64_t children = value->kind == Kind::Map     ? 2ull * value->count
                                           : value->kind == Kind::Array ? value->count
                                                                        : 0;
            if (children > 0) {
                left[open++] = children;
                ++level;
                continue;
            }
        }
        // One value is complete; so is every container it completes.
        while (open > 0 && --left[open - 1] == 0) {
            --open;
            --level;
        }
        if (open == 0) {
            return {};
        }
    }
}

}  // namespace orderlens::msgpack
