// The connection and view commands, each sent through the dispatcher.
#include <algorithm>
#include <future>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/native/src/settings.hpp"
#include "app/native/src/version.hpp"
#include "app/native/tests/commands_fixture.hpp"

namespace orderlens {
namespace {

using testing::CommandsTest;
using testing::rejected;
using testing::resolved;
using Event = testing::RecordingAppHandle::Event;

// Builds the connection-status payload with its keys in a fixed order: connected, symbol,
// ibkr_rows fixed at 10, then protocol. symbol_json and protocol_json are inserted as raw JSON, so
// callers pass quoted strings or null.
std::string status_json(bool connected, const std::string& symbol_json, std::string protocol_json) {
    return std::string(R"({"connected":)") + (connected ? "true" : "false") + R"(,"symbol":)" +
           symbol_json + R"(,"ibkr_rows":10,"protocol":)" + protocol_json + "}";
}

// A running connection reports the ws protocol of the fixture's relay; for example, up("AAPL")
// gives {"connected":true,"symbol":"AAPL","ibkr_rows":10,"protocol":"ws"}.
std::string up(const std::string& symbol) {
    return status_json(true, "\"" + symbol + "\"", "\"ws\"");
}
// A stopped connection reports a null protocol but keeps the last symbol, passed here as raw JSON.
std::string down(const std::string& symbol_json) {
    return status_json(false, symbol_json, "null");
}

// symbol_json is inserted raw, so callers encode typed text with nlohmann::json(...).dump() to
// keep quotes and control characters valid.
std::string connect_arguments(const std::string& symbol_json, std::uint64_t depth) {
    return R"({"symbol":)" + symbol_json + R"(,"depth":)" + std::to_string(depth) + "}";
}

using Commands = CommandsTest;

// Matches the whole get_state text, so the key order and the configured depth and ibkr_rows of 10
// are part of the check.
TEST_F(Commands, StateRightAfterSetUpHasNoSymbolAndTheConfiguredValues) {
    EXPECT_EQ(state_json(), R"({"symbol":null,"connected":false,"depth":10,"ibkr_rows":10,)"
                            R"("company_info":null,"stats_visible":true,"always_on_top":false})");
}

TEST_F(Commands, ConnectTrimsAndUpperCasesAndTellsThePageBeforeAnswering) {
    // Each typed symbol must come back with Unicode spaces trimmed and upper-cased even where one
    // character becomes two, as ß becomes SS.
    const std::pair<const char*, const char*> cases[] = {
        {" abat ", "ABAT"},
        {"\t msft\n", "MSFT"},
        {"\u3000brk.b\u00a0", "BRK.B"},  // ideographic and no-break spaces
        {"straße", "STRASSE"},           // one character becomes two
    };
    for (const auto& [typed, symbol] : cases) {
        SCOPED_TRACE(typed);
        const auto reply = invoke("connect", connect_arguments(nlohmann::json(typed).dump(), 10));
        ASSERT_EQ(reply.text, "null");
        ASSERT_TRUE(reply.resolved);
        // events_before counts the events recorded when the answer arrived, so index events_before
        // - 1 is the last event the page heard before its reply, which must be the new status.
        ASSERT_GT(reply.events_before, 0u);
        EXPECT_EQ(app_->events()[reply.events_before - 1],
                  (Event{"connection-status", up(symbol)}));
        EXPECT_EQ(app_->titles().back(), running_window_title(symbol));
        EXPECT_NE(
            state_json().find(std::string(R"({"symbol":")") + symbol + R"(","connected":true)"),
            std::string::npos);
    }
}

// Depth is set to 25 first, so the check can show that the rejected connects, each asking for 500,
// changed nothing and sent no event.
TEST_F(Commands, ConnectWithABlankSymbolChangesNothing) {
    ASSERT_EQ(answer("set_depth", R"({"depth": 25})"), resolved("null"));
    for (const char* blank : {"", "   ", "\u00a0\u2003\n"}) {
        SCOPED_TRACE(blank);
        EXPECT_EQ(answer("connect", connect_arguments(nlohmann::json(blank).dump(), 500)),
                  rejected("Symbol cannot be empty"));
    }
    EXPECT_NE(state_json().find(R"("symbol":null,"connected":false,"depth":25)"),
              std::string::npos);
    EXPECT_TRUE(app_->events().empty());
}

// Each depth goes through both connect and set_depth: values under 10 become 10, larger ones up to
// UINT64_MAX are kept unchanged, and set_depth saves the result.
TEST_F(Commands, DepthIsRaisedToTenAndOtherwiseKept) {
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 10}, {9, 10}, {10, 10}, {500, 500}, {UINT64_MAX, UINT64_MAX}};
    for (const auto& [sent, stored] : cases) {
        SCOPED_TRACE(sent);
        // The trailing comma keeps a search for depth 10 from also matching depth 100.
        const std::string expected = "\"depth\":" + std::to_string(stored) + ",";
        ASSERT_EQ(answer("connect", connect_arguments("\"AAPL\"", sent)), resolved("null"));
        EXPECT_NE(state_json().find(expected), std::string::npos);
        ASSERT_EQ(answer("set_depth", R"({"depth":)" + std::to_string(sent) + "}"),
                  resolved("null"));
        EXPECT_NE(state_json().find(expected), std::string::npos);
        EXPECT_EQ(load_settings().depth, stored);
    }
}

// No down status comes between the two up statuses: the page goes straight from AAPL to MSFT.
TEST_F(Commands, ConnectWhileConnectedReplacesTheConnection) {
    ASSERT_EQ(answer("connect", connect_arguments("\"AAPL\"", 10)), resolved("null"));
    ASSERT_EQ(answer("connect", connect_arguments("\"MSFT\"", 10)), resolved("null"));
    EXPECT_EQ(app_->payloads("connection-status"),
              (std::vector<std::string>{up("AAPL"), up("MSFT")}));
    EXPECT_NE(state_json().find(R"({"symbol":"MSFT","connected":true)"), std::string::npos);
}

// The connects run on separate threads, and either may finish last, so the test reads which symbol
// the final status names and checks that the state agrees with it.
TEST_F(Commands, BackToBackConnectsBothRunAndTheLastStartStays) {
    auto first = std::async(std::launch::async,
                            [&] { return answer("connect", connect_arguments("\"AAPL\"", 10)); });
    auto second = std::async(std::launch::async,
                             [&] { return answer("connect", connect_arguments("\"MSFT\"", 10)); });
    EXPECT_EQ(first.get(), resolved("null"));
    EXPECT_EQ(second.get(), resolved("null"));
    const auto statuses = app_->payloads("connection-status");
    ASSERT_EQ(statuses.size(), 2u);
    // Picks AAPL only when the last status is exactly AAPL's; any other payload is compared
    // against MSFT's and so must match it.
    const std::string last_symbol = statuses.back() == up("AAPL") ? "AAPL" : "MSFT";
    EXPECT_EQ(statuses.back(), up(last_symbol));
    EXPECT_NE(state_json().find(R"({"symbol":")" + last_symbol + R"(","connected":true)"),
              std::string::npos);
}

// Each disconnect here, including the first with nothing running, emits a down status and sets the
// idle title; after a connection, the symbol stays in the payload and in get_state.
TEST_F(Commands, DisconnectTellsThePageAndResetsTheTitleEveryTime) {
    ASSERT_EQ(answer("disconnect"), resolved("null"));
    EXPECT_EQ(app_->payloads("connection-status"), (std::vector<std::string>{down("null")}));

    ASSERT_EQ(answer("connect", connect_arguments("\"AAPL\"", 10)), resolved("null"));
    ASSERT_EQ(answer("disconnect"), resolved("null"));
    ASSERT_EQ(answer("disconnect"), resolved("null"));
    EXPECT_EQ(
        app_->payloads("connection-status"),
        (std::vector<std::string>{down("null"), up("AAPL"), down("\"AAPL\""), down("\"AAPL\"")}));
    EXPECT_EQ(app_->titles(),
              (std::vector<std::string>{idle_window_title(), running_window_title("AAPL"),
                                        idle_window_title(), idle_window_title()}));
    EXPECT_NE(state_json().find(R"({"symbol":"AAPL","connected":false)"), std::string::npos);
}

// A missing main window does not fail disconnect, and the status event is still sent once.
TEST_F(Commands, DisconnectWithoutTheMainWindowStillSucceeds) {
    app_->remove_window("main");
    EXPECT_EQ(answer("disconnect"), resolved("null"));
    EXPECT_EQ(app_->count("connection-status"), 1u);
}

// Whatever the interleaving, the last status the page hears is the state the backend is in.
TEST_F(Commands, DisconnectAndConnectNeverLeaveThePageWithAStaleStatus) {
    // Twenty rounds give the two threads different interleavings; each round checks the last
    // status and last title against the connected flag that get_state reports.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto connecting = std::async(std::launch::async, [&] {
            return answer("connect", connect_arguments("\"AAPL\"", 10));
        });
        auto disconnecting = std::async(std::launch::async, [&] { return answer("disconnect"); });
        ASSERT_EQ(connecting.get(), resolved("null"));
        ASSERT_EQ(disconnecting.get(), resolved("null"));
        const bool connected = state_json().find(R"("connected":true)") != std::string::npos;
        EXPECT_EQ(app_->payloads("connection-status").back(),
                  connected ? up("AAPL") : down("\"AAPL\""));
        EXPECT_EQ(app_->titles().back(),
                  connected ? running_window_title("AAPL") : idle_window_title());
    }
}

// dirty is cleared first so the check proves that set_depth sets it; no event is emitted.
TEST_F(Commands, SetDepthMarksTheBookDirtyAndSavesTheDepth) {
    state_->dirty.store(false);
    ASSERT_EQ(answer("set_depth", R"({"depth": 40})"), resolved("null"));
    EXPECT_TRUE(state_->dirty.load());
    EXPECT_EQ(load_settings().depth, 40u);
    EXPECT_TRUE(app_->events().empty());

    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");  // no settings path: the save fails, the command does not
    // With both variables unset there is no settings path, yet the command resolves and the new
    // depth is still kept in the state.
    EXPECT_EQ(answer("set_depth", R"({"depth": 41})"), resolved("null"));
    EXPECT_NE(state_json().find("\"depth\":41,"), std::string::npos);
}

// set_always_on_top acts on the calling window, here side rather than main, and is recorded with
// its argument as text.
TEST_F(Commands, ViewChoicesAreKeptForGetState) {
    ASSERT_EQ(answer("set_stats_visible", R"({"visible": false})"), resolved("null"));
    EXPECT_EQ(invoke("set_always_on_top", std::string(R"({"enabled": true})"), "side").text,
              "null");
    EXPECT_NE(state_json().find(R"("stats_visible":false,"always_on_top":true})"),
              std::string::npos);
    EXPECT_EQ(app_->window_calls().back(),
              (testing::RecordingAppHandle::WindowCall{"side", "set_always_on_top", "true"}));
}

// With main removed, set_always_on_top rejects with a message but keeps the choice, and
// close_window rejects as well.
TEST_F(Commands, WindowFailuresAreReportedAndTheChoiceStays) {
    app_->remove_window("main");
    const auto on_top = answer("set_always_on_top", R"({"enabled": true})");
    EXPECT_FALSE(on_top.resolved);
    EXPECT_FALSE(on_top.text.empty());
    EXPECT_NE(state_json().find(R"("always_on_top":true})"), std::string::npos);

    const auto close = answer("close_window");
    EXPECT_FALSE(close.resolved);
    EXPECT_FALSE(close.text.empty());
}

// close_window acts on the invocation's window label and is recorded with an empty argument.
TEST_F(Commands, CloseWindowClosesTheCallingWindow) {
    EXPECT_EQ(invoke("close_window", std::string("{}"), "main").text, "null");
    EXPECT_EQ(app_->window_calls().back(),
              (testing::RecordingAppHandle::WindowCall{"main", "close", ""}));
}

// Switching LULD off on a live connection restarts it, then reports the LULD status as down before
// the command answers.
TEST_F(Commands, TurningLuldOffWhileConnectedRestartsThenReportsLuldDown) {
    ASSERT_EQ(answer("connect", connect_arguments("\"AAPL\"", 10)), resolved("null"));
    const std::size_t before = app_->events().size();
    const auto reply = invoke("set_luld_enabled", std::string(R"({"enabled": false})"));
    ASSERT_EQ(reply.text, "null");
    const auto events = app_->events();
    // The old LULD task may report its own end while the restart stops it; from the new
    // connection's status on, the page hears exactly this before the answer.
    const std::vector<Event> seen(
        events.begin() + static_cast<std::ptrdiff_t>(before),
        events.begin() + static_cast<std::ptrdiff_t>(reply.events_before));
    const auto status = std::find(seen.begin(), seen.end(), Event{"connection-status", up("AAPL")});
    ASSERT_NE(status, seen.end());
    EXPECT_EQ(std::vector<Event>(status, seen.end()),
              (std::vector<Event>{{"connection-status", up("AAPL")},
                                  {"luld-connection-status", R"({"connected":false})"}}));
    EXPECT_FALSE(runtime::block_on(load(state_->luld_enabled)));
}

// Without a connection, turning LULD on only stores the flag; even after a connect and disconnect
// leave a symbol set, nothing restarts and no event is sent.
TEST_F(Commands, TurningLuldOnWhileDisconnectedOnlyStoresTheFlag) {
    ASSERT_EQ(answer("set_luld_enabled", R"({"enabled": true})"), resolved("null"));
    EXPECT_TRUE(app_->events().empty());
    EXPECT_TRUE(runtime::block_on(load(state_->luld_enabled)));

    ASSERT_EQ(answer("connect", connect_arguments("\"AAPL\"", 10)), resolved("null"));
    ASSERT_EQ(answer("disconnect"), resolved("null"));
    const std::size_t before = app_->events().size();
    ASSERT_EQ(answer("set_luld_enabled", R"({"enabled": true})"), resolved("null"));
    EXPECT_EQ(app_->events().size(), before);  // a symbol, but no connection: no restart
}

}  // namespace
}  // namespace orderlens
