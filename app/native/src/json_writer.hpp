// The compact JSON writer of the page contract. Numbers take the shortest form that reads
// back as the same double: plain decimals from 1e-5 up to below 1e16 (whole values end in
// ".0"), exponent form with a signed exponent otherwise, and null for NaN and infinities.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orderlens {

void append_json_number(std::string& out, double value);

// A JSON string: quotation mark and reverse solidus escaped, the short escapes for \b \t \n
// \f \r, \u00xx for other control characters, everything else as it is. Bytes that are not
// valid UTF-8 become U+FFFD, so the text is always valid JSON.
void append_json_string(std::string& out, std::string_view text);

// Writes one JSON value into a text buffer, token by token; commas are placed automatically.
class JsonWriter {
  public:
    explicit JsonWriter(std::string& out) : out_(out) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    // A key of our own payloads: plain snake_case, written without escaping.
    void key(std::string_view name);

    void number(double value);
    void integer(std::int64_t value);
    void unsigned_integer(std::uint64_t value);
    void boolean(bool value);
    void string(std::string_view text);
    void null();
    // The value, or null when it is absent.
    void nullable_number(std::optional<double> value);
    void nullable_string(const std::optional<std::string>& text);

  private:
    void separate();
    void open(char bracket);
    void close(char bracket);

    std::string& out_;
    bool needs_comma_ = false;
};

}  // namespace orderlens
