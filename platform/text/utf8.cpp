// UTF-8 validation by the well-formed byte sequences of Unicode (table 3-7).
#include "platform/text/utf8.hpp"

#include <cstddef>

namespace orderlens::utf8 {

namespace {

// The length of the well-formed sequence at `at`, or 0 when it is ill-formed; in that case
// `bad` is the length of its maximal valid prefix (at least 1), which gets one U+FFFD.
std::size_t sequence_at(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t& bad) {
    const std::uint8_t lead = bytes[at];
    std::size_t width = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xbf;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
        width = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        width = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;   // no overlong forms
        high = lead == 0xed ? 0x9f : 0xbf;  // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        width = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;  // nothing above U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t i = 1; i < width; ++i) {
        const std::size_t index = at + i;
        if (index >= bytes.size() || bytes[index] < low || bytes[index] > high) {
            bad = i;
            return 0;
        }
        low = 0x80;
        high = 0xbf;
    }
    return width;
}

}  // namespace

std::optional<IllFormed> first_ill_formed(std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes[at] < 0x80) {
            ++at;
            continue;
        }
        std::size_t bad = 0;
        const std::size_t width = sequence_at(bytes, at, bad);
        if (width == 0) {
            // A lead byte whose sequence runs into the end of the text.
            const bool truncated =
                bytes[at] >= 0xc2 && bytes[at] <= 0xf4 && at + bad == bytes.size();
            return IllFormed{.index = at, .valid_prefix = bad, .truncated = truncated};
        }
        at += width;
    }
    return std::nullopt;
}

bool is_valid_beyond_ascii(std::span<const std::uint8_t> bytes) {
    return !first_ill_formed(bytes).has_value();
}

std::string lossy(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t bad = 0;
        const std::size_t width = sequence_at(bytes, at, bad);
        if (width == 0) {
            out += "\xef\xbf\xbd";
            at += bad;
        } else {
            out.append(reinterpret_cast<const char*>(bytes.data() + at), width);
            at += width;
        }
    }
    return out;
}

}  // namespace orderlens::utf8
