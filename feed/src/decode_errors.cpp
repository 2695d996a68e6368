// Error texts of the relay decoder.
#include "feed/src/decode_errors.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "platform/text/utf8.hpp"

namespace orderlens::decode_errors {

// Walks the text one byte at a time: quote, backslash, line feed, carriage return, tab and NUL get
// short escapes, and other control bytes get a braced hex escape, so a tab between a and b comes
// out as "a\tb" in quotes.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", byte);
                } else if (byte == 0xc2 && i + 1 < text.size() &&
                           static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
                    // C1 control characters, U+0080 to U+009F
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
                } else {
                    // Any other byte is copied unchanged, including each byte of a multibyte UTF-8
                    // character.
                    out += text[i];
                }
        }
    }
    out += '"';
    return out;
}

// NaN and the infinities are named first, so only finite values reach to_chars.
std::string float_text(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    // The shortest digits that read back as the same value, never in exponent form; the
    // longest such text (the smallest subnormal) has about 330 characters.
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string out(buffer, result.ptr);
    // Whole values come back without a point, e.g. 1.0 as "1" and 1e20 as twenty-one digits, so
    // ".0" is added; 1.5 already reads "1.5".
    if (out.find('.') == std::string::npos) {
        out += ".0";
    }
    return out;
}

// Names a value by its kind alone, except booleans, integers, floats and valid strings, which also
// show their content; both float widths are printed from value.real through float_text.
std::string describe(const msgpack::Value& value) {
    using msgpack::Kind;
    switch (value.kind) {
        case Kind::Nil:
            return "unit value";
        case Kind::Bool:
            return value.boolean ? "boolean `true`" : "boolean `false`";
        case Kind::Unsigned:
            return fmt::format("integer `{}`", value.uint);
        case Kind::Signed:
            return fmt::format("integer `{}`", value.sint);
        case Kind::Float32:
        case Kind::Float64:
            return fmt::format("floating point `{}`", float_text(value.real));
        case Kind::Str:
            // A str that is not UTF-8 reaches the decoder as bytes.
            return utf8::is_valid(value.data()) ? "string " + quoted(value.text()) : "byte array";
        case Kind::Bin:
            return "byte array";
        case Kind::Array:
            return "sequence";
        case Kind::Map:
            return "map";
        case Kind::Ext:
            return "newtype struct";
    }
    // Reached only when value.kind holds none of the listed enumerators.
    return "unknown value";
}

// Overwrites any earlier error, so the last stored text is the one take returns; the false lets
// each caller return the call's result directly.
bool Failure::store(std::string text) {
    error_ = DecodeError{std::move(text)};
    return false;
}

// The two end-of-input faults name the stage that ran out; the reserved marker goes through
// wrong_marker with 0xc1, so it reads like any other bad marker.
bool Failure::read_fault(msgpack::ReadFault fault) {
    using msgpack::ReadFault;
    switch (fault) {
        case ReadFault::None:
            break;
        case ReadFault::EndInMarker:
            return store("IO error while reading marker: unexpected end of file");
        case ReadFault::EndInData:
            return store("IO error while reading data: unexpected end of file");
        case ReadFault::ReservedMarker:
            return wrong_marker(0xc1);
        case ReadFault::DepthLimit:
            return store("depth limit exceeded");
    }
    return store("unknown read fault");
}

bool Failure::wrong_marker(std::uint8_t marker) {
    return store(fmt::format("wrong msgpack marker {}", msgpack::marker_name(marker)));
}

bool Failure::invalid_type(const msgpack::Value& value, std::string_view expected) {
    return store(fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

bool Failure::invalid_value(const msgpack::Value& value, std::string_view expected) {
    return store(fmt::format("invalid value: {}, expected {}", describe(value), expected));
}

// E.g. invalid_length(3, "2 elements") stores "invalid length 3, expected 2 elements".
bool Failure::invalid_length(std::size_t length, std::string_view expected) {
    return store(fmt::format("invalid length {}, expected {}", length, expected));
}

bool Failure::missing_field(std::string_view field) {
    return store(fmt::format("missing field `{}`", field));
}

bool Failure::duplicate_field(std::string_view field) {
    return store(fmt::format("duplicate field `{}`", field));
}

// E.g. received "mid" with variants "`bid`, `ask`" stores "unknown variant `mid`, expected `bid`,
// `ask`".
bool Failure::unknown_variant(std::span<const std::uint8_t> received, std::string_view variants) {
    return store(fmt::format("unknown variant `{}`, expected {}", utf8::lossy(received), variants));
}

}  // namespace orderlens::decode_errors
