#include "platform/text/utf8.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace orderlens::utf8 {
namespace {

struct FaultCase {
    std::string_view text;
    std::optional<std::size_t> index;  // nothing: the text is well formed
    std::size_t valid_prefix = 0;
    bool truncated = false;
};

// The boundaries of Unicode's well-formed byte sequences: overlong forms, surrogates, values
// above U+10FFFF, stray continuation bytes and sequences cut off by the end.
TEST(Utf8, FindsTheFirstIllFormedSequence) {
    const FaultCase cases[] = {
        {"", std::nullopt},
        {"plain ascii", std::nullopt},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", std::nullopt},      // é € 😀
        {"\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf", std::nullopt},  // U+D7FF U+E000 U+10FFFF
        {"ab\xff", 2, 1},
        {"\x80", 0, 1},
        {"\xc0\x80", 0, 1},          // overlong NUL
        {"\xc1\xbf", 0, 1},          // overlong
        {"\xe0\x9f\xbf", 0, 1},      // overlong three-byte form
        {"\xed\xa0\x80", 0, 1},      // surrogate U+D800
        {"\xf0\x8f\xbf\xbf", 0, 1},  // overlong four-byte form
        {"\xf4\x90\x80\x80", 0, 1},  // above U+10FFFF
        {"\xf5\x80\x80\x80", 0, 1},
        {"a\xe2\x82x", 1, 2},
        {"a\xc3", 1, 1, true},
        {"\xf0\x9f\x98", 0, 3, true},
        {"\xc3\xa9\xe2\x82", 2, 2, true},
    };
    for (const auto& c : cases) {
        const auto fault = first_ill_formed(bytes_of(c.text));
        EXPECT_EQ(is_valid(bytes_of(c.text)), !c.index.has_value())
            << testing::PrintToString(c.text);
        ASSERT_EQ(fault.has_value(), c.index.has_value()) << testing::PrintToString(c.text);
        if (fault) {
            EXPECT_EQ(fault->index, *c.index) << testing::PrintToString(c.text);
            EXPECT_EQ(fault->valid_prefix, c.valid_prefix) << testing::PrintToString(c.text);
            EXPECT_EQ(fault->truncated, c.truncated) << testing::PrintToString(c.text);
        }
    }
}

// One U+FFFD for each maximal invalid part, as Unicode recommends.
TEST(Utf8, LossyFormReplacesEachMaximalInvalidPart) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"ok \xc3\xa9", "ok \xc3\xa9"},
        {"a\xff"
         "b",
         "a\xef\xbf\xbd"
         "b"},
        {"\xe2\x82"
         "x",
         "\xef\xbf\xbd"
         "x"},
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xf0\x9f\x98", "\xef\xbf\xbd"},
        {"\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(lossy(bytes_of(input)), expected) << testing::PrintToString(input);
    }
}

}  // namespace
}  // namespace orderlens::utf8
