/*
 * Writes JSON text straight into a std::string sized ahead of time. Each writer method asks
 * separated_room for worst-case room, writes through a raw pointer, and advance records where the
 * text ended. take cuts the buffer to the written length. Numbers go first through a fixed-decimal
 * fast path. They fall back to the shortest scientific digits from to_chars, laid out as plain
 * decimals for exponents -5 to 15, and non-finite values become null. Strings are checked as
 * UTF-8, repaired lossily if invalid, then escaped.
 */
#include "app/native/src/json_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <span>

#include "platform/text/utf8.hpp"

namespace orderlens {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Copies a handful of characters; a call to memcpy costs more than the copy.
char* copy_short(char* out, const char* from, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = from[i];
    }
    return out + count;
}

// The most a double can take: sign, 17 digits, point, up to 15 zeros of padding or "e-324".
constexpr std::size_t kMaxNumberLength = 40;
// 20 characters fit both "-9223372036854775808" and the 20 digits of 2^64 - 1.
constexpr std::size_t kMaxIntegerLength = 20;

// The text of a valid UTF-8 string; needs room for 6 characters per byte plus the two
// quotation marks.
char* write_valid_string(char* out, std::string_view text) {
    *out++ = '"';
    // Unsigned bytes keep 0x80 and above positive, so multibyte UTF-8 passes the 0x20 test and is
    // copied as is.
    auto at = reinterpret_cast<const unsigned char*>(text.data());
    const auto end = at + text.size();
    while (at < end) {
        const unsigned char c = *at;
        // Only control characters, the quotation mark and the backslash are escaped; 0x7F and
        // non-ASCII bytes are copied raw.
        if (c >= 0x20 && c != '"' && c != '\\') {
            *out++ = static_cast<char>(c);
            ++at;
            continue;
        }
        *out++ = '\\';
        switch (c) {
            case '"':
            case '\\':
                *out++ = static_cast<char>(c);
                break;
            case '\b':
                *out++ = 'b';
                break;
            case '\t':
                *out++ = 't';
                break;
            case '\n':
                *out++ = 'n';
                break;
            case '\f':
                *out++ = 'f';
                break;
            case '\r':
                *out++ = 'r';
                break;
            default:
                std::memcpy(out, "u00", 3);
                out[3] = kHexDigits[c >> 4];
                out[4] = kHexDigits[c & 0xF];
                out += 5;
        }
        ++at;
    }
    *out++ = '"';
    return out;
}

constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};

// Most values the page gets (prices, sizes, sums) have a few decimals. If v equals m / 10^k
// for the smallest such k, with m an integer well inside the exact range of a double, the
// digits of m are the shortest round-trip form: the division is correctly rounded, no
// shorter k works, and below 2^50 no other integer at k decimals reads back as v. Values
// below 1e-5 take the exponent form and are left to the general path.
char* write_plain_fast(char* out, double value) {
    const double magnitude = std::fabs(value);
    // Also catches zero, which the general path writes as "0.0".
    if (!(magnitude >= 1e-5)) {
        return nullptr;
    }
    constexpr double kTwoPow50 = 1125899906842624.0;
    for (std::size_t k = 0; k < std::size(kPowersOfTen); ++k) {
        const double scaled = magnitude * kPowersOfTen[k];
        // Scaling only grows with k, so once 2^50 is reached no later k can qualify.
        if (scaled >= kTwoPow50) {
            return nullptr;
        }
        const double whole = std::nearbyint(scaled);
        // Trace for 12.34: k=0 gives 12 and k=1 gives 12.3, neither equal. At k=2, 1234 / 100
        // equals the value, so the digits "1234" are split as "12.34".
        if (whole / kPowersOfTen[k] != magnitude) {
            continue;
        }
        std::array<char, 20> digits;
        char* end = std::to_chars(digits.data(), digits.data() + digits.size(),
                                  static_cast<std::uint64_t>(whole))
                        .ptr;
        const auto count = static_cast<std::size_t>(end - digits.data());
        if (value < 0) {
            *out++ = '-';
        }
        // Example: 0.05 matches at k=2 with digits "5", count 1 < 2, giving "0." then one zero
        // then "5".
        if (count <= k) {
            *out++ = '0';
            *out++ = '.';
            for (std::size_t i = count; i < k; ++i) {
                *out++ = '0';
            }
            return copy_short(out, digits.data(), count);
        }
        out = copy_short(out, digits.data(), count - k);
        *out++ = '.';
        // Whole values keep a decimal point: 42 becomes "42.0".
        if (k == 0) {
            *out++ = '0';
            return out;
        }
        return copy_short(out, digits.data() + count - k, k);
    }
    // No k up to 8 matched, e.g. 1/3; the general path takes over.
    return nullptr;
}

// Needs kMaxNumberLength characters of room.
char* write_number(char* out, double value) {
    if (!std::isfinite(value)) {
        std::memcpy(out, "null", 4);
        return out + 4;
    }
    if (char* end = write_plain_fast(out, value)) {
        return end;
    }
    // The shortest round-trip digits in the form [-]d[.ddd]e(+|-)dd[d].
    std::array<char, 32> text;
    const char* end =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::scientific)
            .ptr;
    const char* at = text.data();
    if (*at == '-') {
        *out++ = '-';
        ++at;
    }
    std::array<char, 17> digits;
    std::size_t count = 0;
    // Collects up to 17 significant digits without the point; `at` stops on 'e'.
    for (; *at != 'e'; ++at) {
        if (*at != '.') {
            digits[count++] = *at;
        }
    }
    const bool negative_exponent = at[1] == '-';
    int exponent = 0;
    // Starts past 'e' and its sign, so the digits read are the exponent's magnitude.
    for (const char* d = at + 2; d < end; ++d) {
        exponent = exponent * 10 + (*d - '0');
    }
    if (negative_exponent) {
        exponent = -exponent;
    }

    // Example: 0.000012345678901 has exponent -5 and is written as "0.0000" followed by the
    // digits. 1e-7 is outside the range and is written as "1e-7".
    if (exponent >= -5 && exponent <= 15) {
        if (exponent < 0) {
            *out++ = '0';
            *out++ = '.';
            for (int i = -1; i > exponent; --i) {
                *out++ = '0';
            }
            return copy_short(out, digits.data(), count);
        }
        // Example: 2e15 reaches here with digits "2" and whole 16, so 15 zeros are padded and ".0"
        // is added.
        const auto whole = static_cast<std::size_t>(exponent) + 1;
        if (count <= whole) {
            out = copy_short(out, digits.data(), count);
            for (std::size_t i = count; i < whole; ++i) {
                *out++ = '0';
            }
            *out++ = '.';
            *out++ = '0';
            return out;
        }
        // Example: 1125899906842624.5 has 17 digits and whole 16, giving "1125899906842624.5".
        out = copy_short(out, digits.data(), whole);
        *out++ = '.';
        return copy_short(out, digits.data() + whole, count - whole);
    }
    *out++ = digits[0];
    if (count > 1) {
        *out++ = '.';
        out = copy_short(out, digits.data() + 1, count - 1);
    }
    *out++ = 'e';
    *out++ = negative_exponent ? '-' : '+';
    // The exponent is written without padding and has at most three digits, which fit in the four
    // bytes.
    return std::to_chars(out, out + 4, negative_exponent ? -exponent : exponent).ptr;
}

}  // namespace

// The buffer is sized, not only reserved, so the writers can write through raw pointers; length_
// marks the used part.
JsonWriter::JsonWriter(std::size_t expected_size) : buffer_(expected_size, '\0') {}

void JsonWriter::grow(std::size_t size) {
    // Grows to double the size or to the exact need, whichever is larger: size 16, length 10, need
    // 40 gives 50.
    buffer_.resize(std::max(buffer_.size() * 2, length_ + size));
}

void JsonWriter::number(double value) {
    advance(write_number(separated_room(kMaxNumberLength), value));
}

void JsonWriter::integer(std::int64_t value) {
    char* out = separated_room(kMaxIntegerLength);
    advance(std::to_chars(out, out + kMaxIntegerLength, value).ptr);
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
    char* out = separated_room(kMaxIntegerLength);
    advance(std::to_chars(out, out + kMaxIntegerLength, value).ptr);
}

void JsonWriter::boolean(bool value) {
    char* out = separated_room(5);
    const std::string_view text = value ? "true" : "false";
    std::memcpy(out, text.data(), text.size());
    advance(out + text.size());
}

void JsonWriter::string(std::string_view text) {
    // Lossy repair can lengthen the text, so the room below is computed from the repaired copy.
    if (!utf8::is_valid(utf8::bytes_of(text))) {
        const std::string clean = utf8::lossy(utf8::bytes_of(text));
        advance(write_valid_string(separated_room(clean.size() * 6 + 2), clean));
        return;
    }
    advance(write_valid_string(separated_room(text.size() * 6 + 2), text));
}

void JsonWriter::null() {
    char* out = separated_room(4);
    std::memcpy(out, "null", 4);
    advance(out + 4);
}

void JsonWriter::nullable_number(std::optional<double> value) {
    if (value) {
        number(*value);
    } else {
        null();
    }
}

void JsonWriter::nullable_string(const std::optional<std::string>& text) {
    if (text) {
        string(*text);
    } else {
        null();
    }
}

// Callable only on an rvalue; the writer gives up its buffer.
std::string JsonWriter::take() && {
    buffer_.resize(length_);
    return std::move(buffer_);
}

void append_json_number(std::string& out, double value) {
    const std::size_t at = out.size();
    // Grows by the worst case, writes, then shrinks to where write_number stopped.
    out.resize(at + kMaxNumberLength);
    out.resize(static_cast<std::size_t>(write_number(out.data() + at, value) - out.data()));
}

void append_json_string(std::string& out, std::string_view text) {
    // The size is only a starting guess; the writer grows if escaping needs more.
    JsonWriter json(text.size() + 2);
    json.string(text);
    out += std::move(json).take();
}

}  // namespace orderlens
