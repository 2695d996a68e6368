/*
 * Tests the connection step: which error texts count as a client-id clash, how the address text is
 * built, and how connect_ibkr_with_retry steps from client id 1100 through ten ids on clashes,
 * logging each attempt. Most tests run against a simulated gateway started for the test, with a
 * LogCapture collecting the lines written under log::kIbkr and compared in full. A clash moves on
 * to the next id, while a refused connection or a gateway that never answers ends everything after
 * the first attempt.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <boost/asio/ip/tcp.hpp>

#include "feed/src/ibkr_connect.hpp"
#include "feed/tests/ibkr_test_support.hpp"

namespace orderlens::ibkr {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;

// Markers are matched case by case as written: "326" even inside "13260", "already in use" and
// "early eof" count, but their upper-case forms, a refused connection and an empty text do not.
TEST(IbkrConnect, ClashMarkersKeepTheirCase) {
    struct Case {
        const char* text;
        bool clash;
    };
    const Case cases[] = {
        {"TWS error 326: Unable to connect as the client id is already in use.", true},
        {"client id is already in use", true},
        {"TWS handshake failed: early eof", true},
        {"code 13260", true},
        {"EARLY EOF", false},
        {"Already In Use", false},
        {"failed to connect to 127.0.0.1:4001: Connection refused", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_client_id_clash(c.text), c.clash) << c.text;
    }
}

TEST(IbkrConnect, AddressDefaults) {
    EXPECT_EQ(ibkr_address(args_default()), "127.0.0.1:4001");
    Args args = args_default();
    args.host = "::1";
    args.port = 7497;
    // Host and port are joined with a plain colon, so an IPv6 host gets no brackets: "::1:7497".
    EXPECT_EQ(ibkr_address(args), "::1:7497");
}

// A free id gives exactly two lines, with no retry note on the first attempt.
TEST(IbkrConnect, FreeIdOnTheFirstAttempt) {
    auto gateway = start_gateway();
    log::LogCapture logs;
    auto client = runtime::block_on(connect_ibkr_with_retry(args_for(*gateway)));
    ASSERT_TRUE(client) << client.error().text;
    const std::string address = fmt::format("127.0.0.1:{}", gateway->port());
    EXPECT_EQ(lines_of(logs, log::kIbkr),
              (std::vector<std::string>{
                  fmt::format("INFO Connecting to IBKR at {} (client_id=1100)", address),
                  fmt::format("INFO Connected to IBKR at {}", address)}));
}

// Attempts are counted from 1, so the second id, 1101, shows "retry 2/10", and success on a later
// id adds a warning naming the original id.
TEST(IbkrConnect, IdInUseMovesToTheNextId) {
    gateway_sim::GatewayConfig config;
    config.client_ids_in_use = {1100};
    auto gateway = start_gateway(config);
    log::LogCapture logs;
    auto client = runtime::block_on(connect_ibkr_with_retry(args_for(*gateway)));
    ASSERT_TRUE(client) << client.error().text;
    const std::string address = fmt::format("127.0.0.1:{}", gateway->port());
    EXPECT_EQ(
        lines_of(logs, log::kIbkr),
        (std::vector<std::string>{
            fmt::format("INFO Connecting to IBKR at {} (client_id=1100)", address),
            "WARN Client ID 1100 in use, trying 1101",
            fmt::format("INFO Connecting to IBKR at {} (client_id=1101, retry 2/10)", address),
            "WARN Connected with alternate client_id=1101 (original 1100 was in use)"}));
}

// With ids 1100 to 1109 all taken, ten attempts are made and the error is the tenth refusal, still
// carrying 326.
TEST(IbkrConnect, AllTenIdsInUseReturnsTheTenthRefusal) {
    gateway_sim::GatewayConfig config;
    for (int id = 1100; id < 1110; ++id) {
        config.client_ids_in_use.insert(id);
    }
    auto gateway = start_gateway(config);
    log::LogCapture logs;
    auto client = runtime::block_on(connect_ibkr_with_retry(args_for(*gateway)));
    ASSERT_FALSE(client);
    EXPECT_NE(client.error().text.find("326"), std::string::npos);

    const std::string address = fmt::format("127.0.0.1:{}", gateway->port());
    std::vector<std::string> expected;
    // Attempt 0 has no retry note and attempt n shows "retry n+1/10", e.g. attempt 1 with id 1101
    // shows "retry 2/10".
    for (int attempt = 0; attempt < 10; ++attempt) {
        const int id = 1100 + attempt;
        expected.push_back(
            fmt::format("INFO Connecting to IBKR at {} (client_id={}{})", address, id,
                        attempt == 0 ? std::string() : fmt::format(", retry {}/10", attempt + 1)));
        // No "trying" warning follows the tenth attempt, as there is no eleventh id: nine warnings
        // for ten attempts.
        if (attempt < 9) {
            expected.push_back(fmt::format("WARN Client ID {} in use, trying {}", id, id + 1));
        }
    }
    EXPECT_EQ(lines_of(logs, log::kIbkr), expected);
}

TEST(IbkrConnect, OtherFailureOnTheFirstAttemptIsReturnedAtOnce) {
    boost::asio::io_context io;
    // Binding to port 0 lets the OS pick a free port; closing the acceptor then leaves a port
    // where nothing listens, so the connect is refused.
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    Args args = args_default();
    args.host = "127.0.0.1";
    args.port = probe.local_endpoint().port();
    probe.close();
    log::LogCapture logs;
    auto client = runtime::block_on(connect_ibkr_with_retry(args));
    ASSERT_FALSE(client);
    // A refused connection is no clash, so nothing is retried and only the first "Connecting" line
    // is logged.
    EXPECT_FALSE(is_client_id_clash(client.error().text));
    EXPECT_EQ(lines_of(logs, log::kIbkr),
              (std::vector<std::string>{fmt::format(
                  "INFO Connecting to IBKR at 127.0.0.1:{} (client_id=1100)", *args.port)}));
}

TEST(IbkrConnect, GatewayThatNeverAnswersIsGivenUpAfterTenSeconds) {
    gateway_sim::GatewayConfig config;
    // A silent gateway takes the connection but never answers the handshake.
    config.silent = true;
    auto gateway = start_gateway(config);
    log::LogCapture logs;
    const auto started = std::chrono::steady_clock::now();
    auto client = runtime::block_on(connect_ibkr_with_retry(args_for(*gateway)));
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(client);
    // At least 10 s and under 20 s proves a single attempt with a 10 s limit, since a second would
    // take the wait past 20 s.
    EXPECT_GE(waited, 10s);
    EXPECT_LT(waited, 20s);  // one attempt only, a time-out being no clash
    EXPECT_EQ(lines_of(logs, log::kIbkr).size(), 1u);
}

}  // namespace
}  // namespace orderlens::ibkr
