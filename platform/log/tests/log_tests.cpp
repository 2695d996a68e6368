/*
 * Tests for the log module. format_line is checked for its fixed layout at every level, for which
 * bytes it escapes, for fields after the message, for colouring and for a time before the epoch.
 * colours_wanted is checked for how it reads its one text value. write and the level helpers are
 * checked through a LogCapture, and install is checked for refusing a second call.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/log/log.hpp"
#include "platform/log/log_capture.hpp"

namespace orderlens::log {
namespace {

using namespace std::chrono;

// 2026-03-01T14:05:09.041356Z
const system_clock::time_point kTime =
    sys_days{year{2026} / March / 1} + hours{14} + minutes{5} + seconds{9} + microseconds{41356};

// One row of the table below: the level, target and message given to format_line, the exact line
// expected, and a name streamed with any mismatch so the failing row can be found.
struct LineCase {
    const char* name;
    Level level;
    std::string_view target;
    std::string_view message;
    std::string_view expected;
};

TEST(LogLine, PlainLinesHaveTheFixedForm) {
    const LineCase cases[] = {
        {"info", Level::Info, kGui, "Orderlens starting",
         "2026-03-01T14:05:09.041356Z  INFO orderlens_gui: Orderlens starting\n"},
        {"warn", Level::Warn, kWsClient, "L2 seq gap: 3 messages missed (last=5, got=9)",
         "2026-03-01T14:05:09.041356Z  WARN orderlens::ws_client: L2 seq gap: 3 messages missed "
         "(last=5, got=9)\n"},
        {"error", Level::Error, kQuicClient, "x",
         "2026-03-01T14:05:09.041356Z ERROR orderlens::quic_client: x\n"},
        {"debug", Level::Debug, kIbkr, "d",
         "2026-03-01T14:05:09.041356Z DEBUG orderlens::ibkr: d\n"},
        {"trace", Level::Trace, kIbkr, "t",
         "2026-03-01T14:05:09.041356Z TRACE orderlens::ibkr: t\n"},
        {"empty message", Level::Info, kGui, "",
         "2026-03-01T14:05:09.041356Z  INFO orderlens_gui: \n"},
        {"escaped controls", Level::Info, kGui,
         "a\x07"
         "b\x08"
         "c\x0c"
         "d\x1b"
         "e\x7f"
         "f",
         "2026-03-01T14:05:09.041356Z  INFO orderlens_gui: a\\x07b\\x08c\\x0cd\\x1be\\x7ff\n"},
        {"C1 controls", Level::Info, kGui, "\xc2\x80|\xc2\x9b|\xc2\x9f",
         "2026-03-01T14:05:09.041356Z  INFO orderlens_gui: \\u{80}|\\u{9b}|\\u{9f}\n"},
        {"kept as they are", Level::Info, kGui, "tab\tnl\ncr\r\xc2\xa0\xe2\x80\x94\"\\",
         "2026-03-01T14:05:09.041356Z  INFO orderlens_gui: "
         "tab\tnl\ncr\r\xc2\xa0\xe2\x80\x94\"\\\n"},
    };
    for (const auto& c : cases) {
        // No fields and colours off, so only the plain layout and the escaping are under test.
        EXPECT_EQ(format_line(kTime, c.level, c.target, c.message, {}, false), c.expected)
            << c.name;
    }
}

TEST(LogLine, FieldsFollowTheMessage) {
    // The expected line shows the r# prefix dropped from a field name, the field named log.target
    // left out, and the rest written in order as name=value after the message.
    const Field fields[] = {{"r#type", "depth"}, {"log.target", "hidden"}, {"count", "3"}};
    EXPECT_EQ(format_line(kTime, Level::Info, "glib", "m", fields, false),
              "2026-03-01T14:05:09.041356Z  INFO glib: m type=depth count=3\n");
}

TEST(LogLine, ColoursDimTimeAndTargetAndColourTheLevel) {
    const struct {
        Level level;
        std::string_view painted;
    } cases[] = {
        {Level::Error, "\x1b[31mERROR\x1b[0m"}, {Level::Warn, "\x1b[33m WARN\x1b[0m"},
        {Level::Info, "\x1b[32m INFO\x1b[0m"},  {Level::Debug, "\x1b[34mDEBUG\x1b[0m"},
        {Level::Trace, "\x1b[35mTRACE\x1b[0m"},
    };
    for (const auto& c : cases) {
        // For every level the time and the target with its colon are dimmed, the level gets its
        // own colour, and each painted part is reset right after.
        const std::string expected = std::string("\x1b[2m2026-03-01T14:05:09.041356Z\x1b[0m ") +
                                     std::string(c.painted) + " \x1b[2morderlens_gui:\x1b[0m hi\n";
        EXPECT_EQ(format_line(kTime, c.level, kGui, "hi", {}, true), expected);
    }
}

TEST(LogLine, TimeBeforeTheEpochKeepsMicroseconds) {
    // One microsecond before the epoch must print as .999999 of the second before it, so the
    // fraction has to be taken rounding down for negative durations.
    const auto time = sys_days{year{1969} / December / 31} + hours{23} + minutes{59} + seconds{59} +
                      microseconds{999999};
    EXPECT_EQ(format_line(time, Level::Info, kGui, "m", {}, false),
              "1969-12-31T23:59:59.999999Z  INFO orderlens_gui: m\n");
}

TEST(LogColours, NoColorRule) {
    const struct {
        const char* value;
        bool colours;
    } cases[] = {
        {nullptr, true},  // not set
        {"", true},       // set but empty
        {"1", false},     // any non-empty text
        {"no", false},
        {"\xc3\xa9", false},     // valid UTF-8
        {"\xff\xfe", true},      // not valid Unicode
        {"\xed\xa0\x80", true},  // an encoded surrogate is not valid either
        {"\xc0\xaf", true},      // overlong form
    };
    for (const auto& c : cases) {
        // A null value is shown as "(unset)" because streaming a null char pointer is undefined.
        EXPECT_EQ(colours_wanted(c.value), c.colours) << (c.value ? c.value : "(unset)");
    }
}

TEST(LogWrite, DebugAndTraceAreDroppedAndTheRestObserved) {
    // The capture registers its observer in its constructor, so it has to exist before the writes;
    // its destructor removes the observer at the end of the test.
    LogCapture capture;
    write(Level::Debug, kGui, "dropped");
    write(Level::Trace, kGui, "dropped too");
    debug(kGui, "never formatted {}", 1);
    info(kGui, "kept {}", 1);
    warn(kIbkr, "warned {}", "x");
    error(kQuicClient, "failed");
    const std::vector<CapturedLine> expected = {
        {Level::Info, std::string(kGui), "kept 1"},
        {Level::Warn, std::string(kIbkr), "warned x"},
        {Level::Error, std::string(kQuicClient), "failed"},
    };
    // The comparison covers order, level, target and the formatted text, so any dropped line that
    // got through would change the size.
    EXPECT_EQ(capture.lines(), expected);
}

TEST(LogWrite, SecondInstallFails) {
    // The first call has to succeed, so this test needs nothing earlier in the same process to
    // have installed; the second call must fail with that prefix in its error.
    ASSERT_TRUE(install().has_value());
    const auto second = install();
    ASSERT_FALSE(second.has_value());
    EXPECT_TRUE(second.error().starts_with("Unable to install global subscriber"));
}

}  // namespace
}  // namespace orderlens::log
