/*
 * Checks parse_rt_volume, which turns semicolon-separated text into an optional reading holding a
 * VWAP and a TradeTick with local time, price and size. Each test feeds crafted fields and
 * compares either acceptance or one field of the result. Table-driven cases stream the input with
 * `<<`, so a failure names the text that caused it. The fixture fixes the time zone first, so the
 * expected clock strings hold on any machine.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "feed/src/rt_volume.hpp"

namespace orderlens::ibkr {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The local-time cases run in a zone one hour east of UTC, without daylight saving.
class RtVolumeParse : public testing::Test {
  protected:
    // Runs before every test; tzset makes the C library reread TZ, otherwise local-time conversion
    // could still use the zone it loaded earlier.
    void SetUp() override {
        setenv("TZ", "CET-1", 1);
        tzset();
    }
};

TEST_F(RtVolumeParse, FullTextGivesVwapAndALocalTimeTrade) {
    const auto reading = parse_rt_volume("12.5;300;0;500;12.4;true");
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->vwap, 12.4);
    // A time field of 0 is the epoch, midnight UTC, shown one hour later in the test zone.
    EXPECT_EQ(reading->trade, (TradeTick{"01:00:00", "", 12.5, 300}));
}

TEST_F(RtVolumeParse, FieldCount) {
    struct Case {
        const char* text;
        bool accepted;
    };
    // Rejection follows empty required fields: the first, second and fifth must be present, while
    // the fourth may be empty and anything past the sixth is ignored.
    const Case cases[] = {
        {"12.5;300;0;500;12.4", true},
        {"12.5;300;0;500;12.4;true;x;y", true},
        {"12.5;300;0;500", false},
        {"12.5;300;0;500;", false},
        {";0;0;500;12.4;false", false},
        {"12.5;;0;500;12.4", false},
        {"", false},
        {"12.5;300;0;;12.4;", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_rt_volume(c.text).has_value(), c.accepted) << c.text;
    }
}

TEST_F(RtVolumeParse, Sizes) {
    struct Case {
        const char* size;
        std::int64_t expected;
    };
    // Sizes truncate toward zero and saturate at the int64 limits, so 1e20 and inf give kMax and
    // NaN gives 0.
    const Case cases[] = {{"12.9", 12},  {"-0.5", 0},    {"nan", 0},   {"1e20", kMax},
                          {"inf", kMax}, {"-inf", kMin}, {"-3.7", -3}, {"1e400", kMax},
                          {"+7", 7},     {"7.", 7},      {".5", 0}};
    for (const auto& c : cases) {
        const auto reading = parse_rt_volume(std::string("1;") + c.size + ";0;0;1");
        ASSERT_TRUE(reading) << c.size;
        EXPECT_EQ(reading->trade.size, c.expected) << c.size;
    }
}

TEST_F(RtVolumeParse, PriceSyntax) {
    struct Case {
        const char* price;
        double expected;  // NaN stands for NaN
    };
    const Case accepted[] = {{"INF", kInf},   {"-Infinity", -kInf}, {"NaN", NAN},
                             {"7.25", 7.25},  {"+1e3", 1000.0},     {"2.5E-1", 0.25},
                             {"1e-400", 0.0}, {"-1e999", -kInf}};
    for (const auto& c : accepted) {
        const auto reading = parse_rt_volume(std::string(c.price) + ";1;0;0;1");
        ASSERT_TRUE(reading) << c.price;
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(reading->trade.price)) << c.price;
        } else {
            EXPECT_EQ(reading->trade.price, c.expected) << c.price;
        }
    }
    // The price must be one whole number token: spaces, commas, hex, bare exponents and NaN
    // payloads all reject the text.
    for (const char* price : {" 12", "12 ", "12,5", "0x10", "1e", ".", "+-1", "nan(1)", "infin",
                              "1.2.3", "e5", "--1"}) {
        EXPECT_FALSE(parse_rt_volume(std::string(price) + ";1;0;0;1")) << price;
    }
}

TEST_F(RtVolumeParse, VwapFieldIsReadLikeThePrice) {
    EXPECT_EQ(parse_rt_volume("1;1;0;0;-inf")->vwap, -kInf);
    EXPECT_FALSE(parse_rt_volume("1;1;0;0;12,4"));
}

TEST_F(RtVolumeParse, TimeField) {
    struct Case {
        const char* time;
        const char* expected;
    };
    // Time is read as integer milliseconds and floored to seconds: 1700000000123 gives 1700000000
    // s, 22:13:20 UTC, so 23:13:20 here; -1 floors to -1 s, 00:59:59. A malformed or overflowing
    // value leaves the time empty without rejecting the text.
    const Case cases[] = {
        {"", ""},
        {"+", ""},
        {"-", ""},
        {"12.0", ""},
        {"1e3", ""},
        {" 5", ""},
        {"99999999999999999999", ""},
        {"+5", "01:00:00"},
        {"5", "01:00:00"},
        {"999", "01:00:00"},
        {"-1", "00:59:59"},
        {"1700000000123", "23:13:20"},
    };
    for (const auto& c : cases) {
        const auto reading = parse_rt_volume(std::string("1;1;") + c.time + ";0;1");
        ASSERT_TRUE(reading) << c.time;
        EXPECT_EQ(reading->trade.time, c.expected) << c.time;
    }
}

TEST_F(RtVolumeParse, TimeBeyondAnyCalendarRejectsTheText) {
    // The int64 extremes reject the whole text rather than giving an empty time.
    EXPECT_FALSE(parse_rt_volume("1;1;-9223372036854775808;0;1"));
    EXPECT_FALSE(parse_rt_volume("1;1;9223372036854775807;0;1"));
    // Tens of thousands of years away still show a time of day.
    EXPECT_TRUE(parse_rt_volume("1;1;-1000000000000000;0;1"));
}

}  // namespace
}  // namespace orderlens::ibkr
