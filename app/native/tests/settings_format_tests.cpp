/*
 * Checks the settings text format on its own. serialise_settings writes one fixed layout with
 * every key in a set order. parse_settings reads back everything it writes and also accepts any
 * JSON layout, unknown keys and a seven-element array form. For every other shape it returns
 * std::nullopt as a whole, never a partial result. The reading cases are tables, each run under
 * SCOPED_TRACE so that a failure names its case.
 */
#include <string>

#include <gtest/gtest.h>

#include "app/native/src/settings_format.hpp"

namespace orderlens {
namespace {

// Unset values are written as null, while an empty tunnel_ibkr_host is written as "" so it stays
// apart from unset. Depth is a bare number, and there is no newline after the closing brace.
TEST(SettingsFormat, WritesNineLinesWithEveryKeyInOrder) {
    SavedSettings settings;
    settings.remote = "wss://relay.example/api/ws/l2";
    settings.depth = 25;
    settings.tunnel_ibkr_host = "";
    EXPECT_EQ(serialise_settings(settings),
              "{\n"
              "  \"remote\": \"wss://relay.example/api/ws/l2\",\n"
              "  \"api_key\": null,\n"
              "  \"protocol\": null,\n"
              "  \"quic_url\": null,\n"
              "  \"depth\": 25,\n"
              "  \"tunnel_quic_url\": null,\n"
              "  \"tunnel_ibkr_host\": \"\"\n"
              "}");
}

TEST(SettingsFormat, EscapesOnlyWhatJsonNeeds) {
    SavedSettings settings;
    settings.protocol = "q\"b\\ \b\t\n\f\r \x01\x1f / \x7f é ключ";
    const std::string text = serialise_settings(settings);
    EXPECT_NE(text.find(R"("protocol": "q\"b\\ \b\t\n\f\r \u0001\u001f / )"
                        "\x7f"
                        R"( é ключ",)"),
              std::string::npos)
        << text;
    EXPECT_EQ(parse_settings(text), settings);
}

// UINT64_MAX survives the round trip as an integer. An all-unset SavedSettings comes back all
// unset.
TEST(SettingsFormat, ReadsBackEveryValueItWrites) {
    const SavedSettings full{"wss://r",  "key",        "ws",     "quic://q:1",
                             UINT64_MAX, "quic://t:2", "gw:4001"};
    EXPECT_EQ(parse_settings(serialise_settings(full)), full);
    EXPECT_EQ(parse_settings(serialise_settings(SavedSettings{})), SavedSettings{});
}

struct Readable {
    const char* name;
    std::string text;
    SavedSettings expected;
};

SavedSettings depth_only(std::uint64_t depth) {
    SavedSettings out;
    out.depth = depth;
    return out;
}

TEST(SettingsFormat, AcceptsAnyLayoutOrderUnknownKeysAndTheArrayForm) {
    SavedSettings remote_and_depth = depth_only(7);
    remote_and_depth.remote = "r";
    const Readable cases[] = {
        {"empty object", "{}", {}},
        {"members in another order", R"({"depth": 7, "remote": "r"})", remote_and_depth},
        {"whitespace around every token", " \t\r\n{ \n\"remote\"\t:\r\"r\" ,\"depth\" : 7 }\n\t ",
         remote_and_depth},
        {"null values", R"({"remote": null, "depth": null, "api_key": null})", {}},
        {"unknown keys with any values",
         R"({"theme": {"dark": [1, {"x": null}]}, "depth": 7, "Remote": 5, "remote": "r",
            "extra": [[], {}], "more": -1.5e3})",
         remote_and_depth},
        {"unknown key twice", R"({"x": 1, "x": 2, "depth": 7})", depth_only(7)},
        {"array of seven", R"(["r", null, null, null, 7, null, null])", remote_and_depth},
        {"largest depth", R"({"depth": 18446744073709551615})", depth_only(UINT64_MAX)},
        {"depth zero", R"({"depth": 0})", depth_only(0)},
        {"escaped text", R"({"remote": "a\u00e9\ud83d\udd11\/"})",
         [] {
             SavedSettings s;
             s.remote = "aé🔑/";
             return s;
         }()},
    };
    for (const Readable& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_settings(c.text), c.expected);
    }
}

// Depth must be a plain integer from 0 to 2^64−1, so fractions, exponents, signs and -0 all fail.
// Text values must be strings or null. A known key may appear once, even as null. Nothing may come
// before or after the single value, not even a byte-order mark or a NUL.
TEST(SettingsFormat, TreatsEveryOtherShapeAsInvalidAsAWhole) {
    using namespace std::string_literals;
    const std::pair<const char*, std::string> cases[] = {
        {"depth with a fraction", R"({"remote": "r", "depth": 10.0})"},
        {"depth with an exponent", R"({"depth": 1e1})"},
        {"negative depth", R"({"depth": -1})"},
        {"negative zero depth", R"({"depth": -0})"},
        {"quoted depth", R"({"depth": "10"})"},
        {"depth above the range", R"({"depth": 18446744073709551616})"},
        {"boolean depth", R"({"depth": true})"},
        {"number as text", R"({"remote": 5})"},
        {"object as text", R"({"protocol": {}})"},
        {"array as text", R"({"quic_url": ["q"]})"},
        {"known key twice", R"({"remote": "a", "remote": "b"})"},
        {"known key twice with null", R"({"depth": null, "depth": null})"},
        {"byte-order mark", "\xEF\xBB\xBF{}"},
        {"text after the object", R"({"depth": 1} x)"},
        {"second object", R"({} {})"},
        {"top-level text", R"("settings")"},
        {"top-level number", "12"},
        {"top-level null", "null"},
        {"array of six", R"([null, null, null, null, null, null])"},
        {"array of eight", R"([null, null, null, null, null, null, null, null])"},
        {"array with a wrong type", R"([null, null, null, null, "7", null, null])"},
        {"array with a nested array", R"([[], null, null, null, null, null, null])"},
        {"invalid UTF-8 in a text", "{\"remote\": \"\xff\"}"},
        {"invalid UTF-8 outside a text", "{\xc3\xa9}"},
        {"lone surrogate escape", R"({"remote": "\ud800"})"},
        {"syntax error", R"({"remote": "r",})"},
        {"comment", "{/* c */}"},
        {"unterminated", R"({"remote": "r")"},
        {"empty file", ""},
        {"only whitespace", " \n"},
        // A NUL byte is no whitespace and no end of the text.
        {"NUL after the object", "{\"depth\":3}\0"s},
        {"NUL and text after the object", "{\"depth\":3}\0 more"s},
        {"NUL after the array", "[null, null, null, null, 3, null, null]\0"s},
        {"NUL before the object", "\0{\"depth\":3}"s},
        {"NUL between tokens", "{\"depth\":\0 3}"s},
        {"NUL in a text", "{\"remote\": \"a\0b\"}"s},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(parse_settings(text), std::nullopt);
    }
}

}  // namespace
}  // namespace orderlens
