// The compact JSON writer of the page contract. Numbers take the shortest form that reads
// back as the same double: plain decimals from 1e-5 up to below 1e16 (whole values end in
// ".0"), exponent form with a signed exponent otherwise, and null for NaN and infinities.
// Strings escape the quotation mark, the reverse solidus and control characters (short forms
// for \b \t \n \f \r, \u00xx for the rest); each ill-formed UTF-8 sequence becomes one
// U+FFFD, so the text is always valid JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace orderlens {

// Writes one JSON value token by token into a buffer of its own; commas are placed
// automatically. Writes go straight into reserved room, since a depth update has thousands
// of tokens.
class JsonWriter {
  public:
    explicit JsonWriter(std::size_t expected_size = 256);

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    // A key of our own payloads: a plain snake_case literal, written without escaping.
    template <std::size_t N>
    void key(const char (&name)[N]) {
        constexpr std::size_t length = N - 1;
        char* out = separated_room(length + 3);
        *out++ = '"';
        std::memcpy(out, name, length);  // a fixed size, so the copy is inlined
        out += length;
        *out++ = '"';
        *out++ = ':';
        advance(out);
        needs_comma_ = false;
    }

    void number(double value);
    void integer(std::int64_t value);
    void unsigned_integer(std::uint64_t value);
    void boolean(bool value);
    void string(std::string_view text);
    void null();
    // The value, or null when it is absent.
    void nullable_number(std::optional<double> value);
    void nullable_string(const std::optional<std::string>& text);

    // The text written so far; the writer is spent afterwards.
    std::string take() &&;

  private:
    // Inline, since a depth update calls these thousands of times.
    void open(char bracket) {
        char* out = separated_room(1);
        *out++ = bracket;
        advance(out);
        needs_comma_ = false;
    }
    void close(char bracket) {
        char* out = room(1);
        *out++ = bracket;
        advance(out);
        needs_comma_ = true;
    }
    // Makes room for `size` more characters.
    char* room(std::size_t size) {
        if (buffer_.size() - length_ < size) [[unlikely]] {
            grow(size);
        }
        return buffer_.data() + length_;
    }
    // Room for a value of at most `size` characters and its comma, which it writes.
    char* separated_room(std::size_t size) {
        char* out = room(size + 1);
        if (needs_comma_) {
            *out++ = ',';
        }
        needs_comma_ = true;
        return out;
    }
    void grow(std::size_t size);
    void advance(char* to) { length_ = static_cast<std::size_t>(to - buffer_.data()); }

    std::string buffer_;  // its size is the room; length_ is what has been written
    std::size_t length_ = 0;
    bool needs_comma_ = false;
};

// The writer's number and string forms, appended to a text.
void append_json_number(std::string& out, double value);
void append_json_string(std::string& out, std::string_view text);

}  // namespace orderlens
