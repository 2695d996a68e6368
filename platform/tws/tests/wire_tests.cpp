#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/tws/field_reader.hpp"
#include "platform/tws/wire.hpp"

namespace orderlens::tws {
namespace {

using namespace std::string_literals;

// The body is "71\0" + "2\0" + "\0" + "1\0", which makes 8 bytes and the prefix 0x08. A true flag
// is written as "1".
TEST(Wire, FrameIsBigEndianLengthAndNulTerminatedFields) {
    const std::string frame = MessageWriter().integer(71).integer(2).text("").flag(true).frame();
    EXPECT_EQ(frame, "\0\0\0\x08"s +
                         "71\0"
                         "2\0"
                         "\0"
                         "1\0"s);
}

TEST(Wire, GreetingCarriesTheVersionRange) {
    EXPECT_EQ(greeting(100, 187), "API\0"s + "\0\0\0\x09"s + "v100..187");
}

// to_chars gives the shortest text that reads back exactly, so 0.1 stays "0.1" and 0.0 is written
// as "0".
TEST(Wire, NumbersAreWrittenSoTheyReadBackExactly) {
    const std::string frame = MessageWriter().number(0.0).number(187.25).number(0.1).frame();
    EXPECT_EQ(frame.substr(4),
              "0\0"
              "187.25\0"
              "0.1\0"s);
}

// Feeding one byte at a time forces every length prefix and body to arrive split. The inner loop
// drains each complete message and stops on an empty optional, which means more bytes are needed.
TEST(FrameReaderTest, ReassemblesMessagesFedOneByteAtATime) {
    const std::string stream = MessageWriter().text("9").text("1").text("42").frame() +
                               MessageWriter().text("15").text("1").text("DU1").frame();
    FrameReader reader;
    std::vector<Fields> messages;
    for (char c : stream) {
        reader.feed(std::string_view(&c, 1));
        while (auto next = reader.next()) {
            if (!*next) {
                break;
            }
            messages.push_back(**next);
        }
    }
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], (Fields{"9", "1", "42"}));
    EXPECT_EQ(messages[1], (Fields{"15", "1", "DU1"}));
}

// The announced length is rejected as soon as the 4 prefix bytes are in, without waiting for a
// body.
TEST(FrameReaderTest, AnnouncedSizeBeyondTheLimitIsAnError) {
    FrameReader reader;
    reader.feed("\x7f\xff\xff\xff"s);
    EXPECT_FALSE(reader.next().has_value());
}

TEST(FrameReaderTest, EmptyFieldsSurvive) {
    EXPECT_EQ(split_fields("a\0\0b\0"s), (Fields{"a", "", "b"}));
    EXPECT_EQ(split_fields(""), Fields{});
}

TEST(FieldReaderTest, ReadsTypedFieldsAndFlagsMalformedOnes) {
    const Fields fields{"12", "", "-3.5", "", "x"};
    FieldReader reader(fields);
    EXPECT_EQ(reader.int32(), 12);
    // The empty integer field reads as 0 and keeps ok() true; "x" is the first field that turns it
    // false.
    EXPECT_EQ(reader.integer(), 0);  // empty integer field
    EXPECT_EQ(reader.number(), -3.5);
    EXPECT_TRUE(std::isnan(reader.decimal()));  // empty size: not given
    EXPECT_TRUE(reader.ok());
    reader.integer();  // "x"
    EXPECT_FALSE(reader.ok());
}

TEST(FieldReaderTest, ReadingPastTheEndFails) {
    const Fields fields{"1"};
    FieldReader reader(fields);
    reader.skip(2);
    EXPECT_FALSE(reader.ok());
}

TEST(Ascii7, EscapesBecomeUtf8) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"Soci\\u00e9t\\u00e9 G\\u00e9n\\u00e9rale",
         "Soci\xc3\xa9t\xc3\xa9 G\xc3\xa9n\xc3\xa9rale"},
        {"\\ud83d\\ude00", "\xf0\x9f\x98\x80"},
        {"back\\\\slash", "back\\slash"},
        {"broken \\u12", "broken \\u12"},
        {"trailing \\", "trailing \\"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unescape_ascii7(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace orderlens::tws
