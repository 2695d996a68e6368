/*
 * Checks the JSON text helpers in three areas. Numbers are written in the shortest form that reads
 * back to the same double: plain notation for middling magnitudes, exponent notation otherwise,
 * and null for non-finite values. Strings are quoted and escaped, and invalid UTF-8 is replaced.
 * JsonWriter places commas and brackets correctly across nested objects and arrays. The number and
 * string helpers append to a buffer that already holds one character, so each case also checks
 * that output is appended and does not overwrite.
 */
#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "app/native/src/json_writer.hpp"

namespace orderlens {
namespace {

std::string number(double value) {
    std::string out = "[";  // appends after what is there
    append_json_number(out, value);
    // Dropping the leading bracket leaves exactly the appended text, e.g. "[0.25" becomes "0.25".
    return out.substr(1);
}

std::string string(std::string_view text) {
    std::string out = "[";
    append_json_string(out, text);
    return out.substr(1);
}

TEST(JsonNumber, ShortestRoundTripInPlainOrExponentForm) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<double, std::string>> cases = {
        {100.0, "100.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.25, "0.25"},
        {-3.5, "-3.5"},
        {10.01, "10.01"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0.00001, "0.00001"},
        {0.000012345, "0.000012345"},
        {0.000001, "1e-6"},
        {-0.0000015, "-1.5e-6"},
        {1.5e-7, "1.5e-7"},
        {5e-324, "5e-324"},
        {1234567.0, "1234567.0"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {2.5e20, "2.5e+20"},
        {-1.25e100, "-1.25e+100"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {std::nan(""), "null"},
        {kInf, "null"},
        {-kInf, "null"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(number(value), text);
    }
}

TEST(JsonNumber, EveryWrittenFiniteValueReadsBack) {
    const std::vector<double> values = {
        1.0 / 3.0, 2.0 / 3.0 * 1e-5, 123456.789e10, 6.02214076e23, 1e-5 - 1e-21, 1e16 - 2, 0.1,
        4.35,      9.9999e15};
    for (double value : values) {
        const std::string text = number(value);
        EXPECT_EQ(std::stod(text), value) << text;
    }
}

// The significant digits of a number as written, without sign, point, zeros around them and
// exponent.
std::string significant_digits(std::string text) {
    // For "-1.5e-6" this leaves "15": the exponent is cut first, then sign and point are removed,
    // then surrounding zeros; a zero value gives an empty string.
    if (const auto e = text.find('e'); e != std::string::npos) {
        text.resize(e);
    }
    std::erase_if(text, [](char c) { return c == '-' || c == '.'; });
    const auto first = text.find_first_not_of('0');
    const auto last = text.find_last_not_of('0');
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

TEST(JsonNumber, WritesTheShortestDigitsForPricesAndRandomBits) {
    // The fixed seed makes any failure reproducible. Cent and four-decimal prices up to a million
    // cover quote-like values, while raw 64-bit patterns reach subnormals, extremes and non-finite
    // values; the non-finite ones are skipped below.
    std::mt19937_64 random(5);
    std::uniform_int_distribution<std::int64_t> cents(-100'000'000, 100'000'000);
    std::uniform_int_distribution<std::uint64_t> bits;
    std::vector<double> values;
    for (int i = 0; i < 50000; ++i) {
        values.push_back(static_cast<double>(cents(random)) / 100.0);
        values.push_back(static_cast<double>(cents(random)) / 10000.0);
        double any;
        const std::uint64_t b = bits(random);
        std::memcpy(&any, &b, sizeof any);
        values.push_back(any);
    }
    for (double value : values) {
        if (!std::isfinite(value)) {
            continue;
        }
        std::array<char, 32> shortest;
        // With no precision given, std::to_chars in scientific format produces the shortest digits
        // that round-trip, so its significant digits serve as the reference; 32 bytes is enough
        // for any double in that form.
        const auto end = std::to_chars(shortest.data(), shortest.data() + shortest.size(), value,
                                       std::chars_format::scientific)
                             .ptr;
        const std::string text = number(value);
        double back = 0.0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        // ASSERT rather than EXPECT stops at the first mismatch instead of reporting up to 150000
        // failures.
        ASSERT_EQ(back, value) << text;
        ASSERT_EQ(significant_digits(text), significant_digits(std::string(shortest.data(), end)))
            << text;
    }
}

TEST(JsonString, EscapesQuotesBackslashesAndControlCharacters) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"a\\b", R"("a\\b")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f/", "\"\x7f/\""},
        {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\x88",
         "\"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\x88\""},
    };
    for (const auto& [text, json] : cases) {
        EXPECT_EQ(string(text), json);
    }
}

TEST(JsonString, InvalidUtf8BecomesReplacementCharacters) {
    const std::string kFffd = "\xef\xbf\xbd";
    // A truncated sequence becomes one U+FFFD, while overlong forms, surrogates and code points
    // above U+10FFFF give one per byte. The first literal is split so that \xff is not read
    // together with the following b as a single hex escape.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\xff"
         "b",
         "a" + kFffd + "b"},
        {"\xe2\x82", kFffd},                                  // cut short
        {"\xc0\xaf", kFffd + kFffd},                          // overlong
        {"\xed\xa0\x80", kFffd + kFffd + kFffd},              // surrogate
        {"\xf4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
        {"\xe2\x82\xac", "\xe2\x82\xac"},                     // the euro sign is fine
    };
    for (const auto& [text, inner] : cases) {
        EXPECT_EQ(string(text), "\"" + inner + "\"");
    }
}

TEST(JsonWriter, PlacesCommasBetweenMembersAndElements) {
    // The calls mix nested arrays, an empty array, an empty object and a value after each key.
    // Commas must appear only between siblings, never after a key or before the first element of a
    // container.
    JsonWriter json(4);  // grows as it goes
    json.begin_object();
    json.key("a");
    json.begin_array();
    json.begin_array();
    json.string("x");
    json.integer(-5);
    json.end_array();
    json.begin_array();
    json.end_array();
    json.end_array();
    json.key("b");
    json.nullable_number(std::nullopt);
    json.key("c");
    json.nullable_string(std::optional<std::string>("s"));
    json.key("d");
    json.unsigned_integer(std::numeric_limits<std::uint64_t>::max());
    json.key("e");
    json.boolean(false);
    json.key("f");
    json.begin_object();
    json.end_object();
    json.end_object();
    // take is called on an rvalue, so the writer is moved from and not used afterwards.
    EXPECT_EQ(std::move(json).take(),
              R"({"a":[["x",-5],[]],"b":null,"c":"s","d":18446744073709551615,"e":false,"f":{}})");
}

}  // namespace
}  // namespace orderlens
