/*
 * Turns the text fields of one received message into typed values, reading front to back through a
 * cursor. Every read goes through take(), which clears ok_ for good once the fields run out.
 * Malformed numbers clear it too, except in decimal(), so a decoder can read a whole layout and
 * test ok() once at the end. unescape_ascii7 turns backslash escapes back into UTF-8.
 */
#include "platform/tws/field_reader.hpp"

#include <charconv>
#include <limits>

namespace orderlens::tws {

namespace {

// from_chars rejects a leading '+', so it is dropped first; a parse that stops early, as on
// "1.5x", fails.
bool parse_double(std::string_view text, double& out) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    return result.ec == std::errc{} && result.ptr == text.data() + text.size();
}

// Encodes UTF-8 by range: one byte below 0x80, two below 0x800, three below 0x10000, else four.
// The callers never pass more than 0x10ffff.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
}

// Reads `digits` hexadecimal digits at `at`; false when they are not all there.
bool read_hex(std::string_view text, std::size_t at, std::size_t digits, char32_t& out) {
    if (at + digits > text.size()) {
        return false;
    }
    std::uint32_t value = 0;
    const auto result = std::from_chars(text.data() + at, text.data() + at + digits, value, 16);
    if (result.ec != std::errc{} || result.ptr != text.data() + at + digits) {
        return false;
    }
    out = value;
    return true;
}

}  // namespace

// Once ok_ is false every later call returns null, even when fields remain.
const std::string* FieldReader::take() {
    if (!ok_ || next_ >= fields_.size()) {
        ok_ = false;
        return nullptr;
    }
    return &fields_[next_++];
}

std::string FieldReader::text() {
    const std::string* field = take();
    return field != nullptr ? *field : std::string();
}

// Text that from_chars cannot read whole, such as "+5" or "12a", fails the reader; only the empty
// field reads as 0 without failing.
std::int64_t FieldReader::integer() {
    const std::string* field = take();
    if (field == nullptr || field->empty()) {
        return 0;
    }
    std::int64_t value = 0;
    const auto result = std::from_chars(field->data(), field->data() + field->size(), value);
    if (result.ec != std::errc{} || result.ptr != field->data() + field->size()) {
        ok_ = false;
        return 0;
    }
    return value;
}

// A value like "3000000000" parses as int64 but is out of range here, so it clears ok_ and reads
// as 0.
std::int32_t FieldReader::int32() {
    const std::int64_t value = integer();
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        ok_ = false;
        return 0;
    }
    return static_cast<std::int32_t>(value);
}

double FieldReader::number() {
    const std::string* field = take();
    if (field == nullptr || field->empty()) {
        return 0.0;
    }
    double value = 0.0;
    if (!parse_double(*field, value)) {
        ok_ = false;
        return 0.0;
    }
    return value;
}

// Only a missing field fails the reader. An empty or unreadable one gives NaN with ok_ untouched,
// since from_chars rejects empty text.
double FieldReader::decimal() {
    const std::string* field = take();
    double value = std::numeric_limits<double>::quiet_NaN();
    if (field != nullptr && !parse_double(*field, value)) {
        value = std::numeric_limits<double>::quiet_NaN();
    }
    return value;
}

void FieldReader::skip(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        take();
    }
}

std::string unescape_ascii7(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A backslash at the very end has nothing to escape and is kept.
        if (c != '\\' || i + 1 >= text.size()) {
            out.push_back(c);
            continue;
        }
        const char kind = text[i + 1];
        char32_t cp = 0;
        if (kind == '\\') {
            out.push_back('\\');
            ++i;
        } else if (kind == 'u' && read_hex(text, i + 2, 4, cp)) {
            // The index moves to the last hex digit; the loop's ++i then steps past it.
            i += 5;
            char32_t low = 0;
            // A surrogate pair written as two escapes.
            if (cp >= 0xd800 && cp < 0xdc00 && i + 2 < text.size() && text[i + 1] == '\\' &&
                text[i + 2] == 'u' && read_hex(text, i + 3, 4, low) && low >= 0xdc00 &&
                low < 0xe000) {
                cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                i += 6;
            }
            // An unpaired surrogate becomes U+FFFD.
            append_utf8(out, cp >= 0xd800 && cp < 0xe000 ? U'\ufffd' : cp);
        } else if (kind == 'U' && read_hex(text, i + 2, 8, cp) && cp <= 0x10ffff) {
            append_utf8(out, cp >= 0xd800 && cp < 0xe000 ? U'\ufffd' : cp);
            i += 9;
        } else if (kind == 'x' && read_hex(text, i + 2, 2, cp)) {
            append_utf8(out, cp);
            i += 3;
        } else {
            // An unknown or incomplete escape keeps its backslash, and the following character is
            // read normally on the next pass.
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace orderlens::tws
