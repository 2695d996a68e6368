/*
 * Drives the Handshake state machine with decoded messages, without any socket. Each on_message
 * either fails or returns a step with the bytes to send and whether the session is ready.
 * on_closed turns an early end into an error text. The order under test is: greeting, the server's
 * version answer, then start-API, then notices until next-valid-id.
 */
#include <gtest/gtest.h>

#include "platform/tws/handshake.hpp"
#include "platform/tws/wire.hpp"

namespace orderlens::tws {
namespace {

using namespace std::string_literals;

TEST(HandshakeTest, ServerVersionAnswerIsFollowedByStartApi) {
    Handshake handshake(1100);
    // The greeting is "API\0", then the 4-byte length 9, then the 9 characters "v100..187".
    EXPECT_EQ(Handshake::greeting(), "API\0\0\0\0\x09v100..187"s);
    // A message before the version answer (a news bulletin) is skipped.
    auto skipped = handshake.on_message({"14", "1", "7", "1", "news", "NYSE"});
    ASSERT_TRUE(skipped);
    EXPECT_TRUE(skipped->to_send.empty());
    // The version answer is {server version, connection time}, and the client replies to it with
    // start-API.
    auto step = handshake.on_message({"187", "20261215 09:30:00 US/Eastern"});
    ASSERT_TRUE(step);
    // The body is "71\0" (3 bytes) + "2\0" (2) + "1100\0" (5) + a trailing empty field (1), 11
    // bytes in all, hence the length prefix 0x0b.
    EXPECT_EQ(step->to_send, "\0\0\0\x0b"s +
                                 "71\0"
                                 "2\0"
                                 "1100\0"
                                 "\0"s);
    EXPECT_FALSE(step->ready);
    EXPECT_EQ(handshake.server_version(), 187);
    EXPECT_EQ(handshake.connection_time(), "20261215 09:30:00 US/Eastern");
}

// Managed accounts (15) and notice 2104 leave the handshake waiting; only next-valid-id (9) makes
// it ready.
TEST(HandshakeTest, NextValidIdOpensTheSessionAfterNotices) {
    Handshake handshake(7);
    ASSERT_TRUE(handshake.on_message({"176", "t"}));
    ASSERT_FALSE(handshake.on_message({"15", "1", "DU1"})->ready);
    ASSERT_FALSE(handshake.on_message({"4", "2", "-1", "2104", "farm OK", ""})->ready);
    EXPECT_TRUE(handshake.on_message({"9", "1", "1"})->ready);
}

TEST(HandshakeTest, ClientIdInUseFailsWithTheCode) {
    Handshake handshake(1100);
    ASSERT_TRUE(handshake.on_message({"187", "t"}));
    auto refused = handshake.on_message(
        {"4", "2", "-1", "326", "Unable to connect as the client id is already in use.", ""});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text.find("326"), std::string::npos);
    EXPECT_NE(refused.error().text.find("already in use"), std::string::npos);
}

// Error 502 did not fail on_message, but its code is kept and joined into the text that on_closed
// gives.
TEST(HandshakeTest, ClosedConnectionSaysEarlyEofAndKeepsTheLastError) {
    Handshake quiet(1);
    EXPECT_NE(quiet.on_closed().text.find("early eof"), std::string::npos);

    Handshake refused(1);
    ASSERT_TRUE(refused.on_message({"187", "t"}));
    ASSERT_TRUE(refused.on_message({"4", "2", "-1", "502", "Couldn't connect", ""}));
    const std::string text = refused.on_closed().text;
    EXPECT_NE(text.find("early eof"), std::string::npos);
    EXPECT_NE(text.find("502"), std::string::npos);
}

// "99" is below 100, "188" is above 187, and "abc" is not a number.
TEST(HandshakeTest, VersionOutsideTheOfferedRangeFails) {
    for (const char* version : {"99", "188", "abc"}) {
        Handshake handshake(1);
        EXPECT_FALSE(handshake.on_message({version, "t"})) << version;
    }
}

}  // namespace
}  // namespace orderlens::tws
