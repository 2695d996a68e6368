// Connection starts on the WebSocket relay route against the relay simulator on loopback, the
// route choice, back-to-back starts, and the tunnel route's refusals.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "app/native/src/start_connection.hpp"
#include "app/native/src/stop_streams.hpp"
#include "app/native/src/version.hpp"
#include "app/native/tests/recording_app_handle.hpp"
#include "app/native/tests/task_waits.hpp"
#include "platform/log/log_capture.hpp"
#include "tools/relay-sim/ws_endpoint.hpp"

namespace orderlens {
namespace {

using testing::eventually;

// Fixture shared by every test below: a fresh relay simulator on loopback, a recording app handle
// that keeps each event and window call, app state built with empty settings, and a log capture.
// The status payloads below expect ibkr_rows 10, which comes from the state's constructor
// arguments.
class StartConnectionTest : public ::testing::Test {
  protected:
    // The relay starts in the constructor, so relay->url() is ready before any test body builds
    // settings from it.
    StartConnectionTest() {
        auto started = relay_sim::WsEndpoint::start({});
        EXPECT_TRUE(started.has_value());
        relay = std::move(*started);
    }
    // Stops whatever connection the test started before teardown. Members are destroyed only after
    // this body, so the relay, state and log capture are all still alive while the stop runs.
    ~StartConnectionTest() override { runtime::block_on(stop_streams(*state)); }

    // The store is awaited to completion, so the next start reads these settings.
    void use_settings(ConnectionSettings settings) {
        runtime::block_on(store(state->settings, std::move(settings)));
    }
    // Settings aimed at the simulator with the given protocol and key. The QUIC fields point at
    // loopback and the tunnel host is empty. With the default nullopt key, a quic-tunnel start is
    // refused, which the auto-connect failure test relies on.
    ConnectionSettings relay_settings(std::string protocol,
                                      std::optional<std::string> key = std::nullopt) {
        return {.remote = relay->url(),
                .protocol = std::move(protocol),
                .quic_url = "quic://127.0.0.1:9",
                .tunnel_quic_url = "quic://127.0.0.1:9",
                .tunnel_ibkr_host = "",
                .api_key = std::move(key)};
    }
    // Runs start_connection to completion on this thread. It returns once the start is done, but
    // the relay link may come up later, so tests wait on the simulator for requests.
    std::expected<void, Error> start(std::string symbol) {
        return runtime::block_on(start_connection(app, state, std::move(symbol)));
    }
    // Reads update_count under the book's async lock. The first test seeds one row, so 0 here
    // shows the start reset the book.
    std::uint64_t book_rows() {
        return runtime::block_on([](AppState& s) -> runtime::Task<std::uint64_t> {
            auto book = co_await s.order_book.lock();
            co_return book->update_count;
        }(*state));
    }
    // Reads under the lock whether a shutdown sender is stored. Tests expect one after both
    // successful and refused starts.
    bool has_shutdown_sender() {
        return runtime::block_on([](AppState& s) -> runtime::Task<bool> {
            auto sender = co_await s.shutdown_tx.lock();
            co_return sender->has_value();
        }(*state));
    }

    std::unique_ptr<relay_sim::WsEndpoint> relay;
    std::shared_ptr<testing::RecordingAppHandle> app =
        std::make_shared<testing::RecordingAppHandle>();
    std::shared_ptr<AppState> state =
        std::make_shared<AppState>(ConnectionSettings{}, 10, 10, false);
    // Captures log lines for the whole test, including those logged during the destructor's stop.
    log::LogCapture log;
};

// A ws start succeeds and marks the state connected even though nothing answers at the relay
// address. It also clears what an earlier session left behind: the book's row, the company info
// and the dirty flag.
TEST_F(StartConnectionTest, RelayRouteIsUpBeforeAnyLinkAndResetsTheConnectionValues) {
    // A relay that is not there: the start still succeeds and the state says connected.
    use_settings({.remote = "ws://127.0.0.1:9/api/ws/l2",
                  .protocol = "ws",
                  .quic_url = "",
                  .tunnel_quic_url = "",
                  .tunnel_ibkr_host = "",
                  .api_key = "k"});
    // Seeds leftovers. One inserted bid row makes update_count nonzero and company info gets an
    // old value, so the later checks for 0 and nullopt prove the start reset them.
    runtime::block_on([](AppState& s) -> runtime::Task<void> {
        const DepthRow row{"X", 1.0, 1, 0, BookSide::Bid, DepthOperation::Insert};
        {
            auto book = co_await s.order_book.lock();
            apply_depth_row(*book, row);
        }
        std::optional<CompanyInfo> old = CompanyInfo{"Old", "", ""};
        co_await store(s.company_info, std::move(old));
    }(*state));
    state->dirty.store(true);

    // Expects exactly one status event, carrying the symbol, ibkr_rows and the protocol string,
    // and exactly one window title.
    ASSERT_TRUE(start("MSFT").has_value());
    EXPECT_EQ(app->payloads("connection-status"),
              std::vector<std::string>{
                  R"({"connected":true,"symbol":"MSFT","ibkr_rows":10,"protocol":"ws"})"});
    EXPECT_EQ(app->titles(), std::vector<std::string>{running_window_title("MSFT")});
    EXPECT_TRUE(runtime::block_on(load(state->connected)));
    EXPECT_EQ(runtime::block_on(load(state->symbol)), "MSFT");
    EXPECT_EQ(runtime::block_on(load(state->company_info)), std::nullopt);
    EXPECT_EQ(book_rows(), 0u);
    EXPECT_FALSE(state->dirty.load());
    EXPECT_TRUE(has_shutdown_sender());
    EXPECT_TRUE(log.contains("LULD WS disconnected"));  // the start stopped first
}

// Only exact matches choose a QUIC route. Different case, surrounding spaces, empty or other text
// all take the WebSocket route. The status echoes the protocol string exactly as given, even when
// it is empty.
TEST_F(StartConnectionTest, AnyProtocolButTheTwoQuicLiteralsTakesTheWebSocketRoute) {
    // Counts handshakes across the loop, because every start adds one request to the same
    // simulator.
    std::size_t requests = 0;
    for (const char* protocol :
         {"ws", "", "WS", "Quic", "QUIC-TUNNEL", " quic", "quic ", "other"}) {
        SCOPED_TRACE(protocol);
        use_settings(relay_settings(protocol, "k&y=1"));
        ASSERT_TRUE(start("AAPL").has_value());
        ASSERT_TRUE(relay->wait_for_requests(++requests));
        // & becomes %26 and = becomes %3D, so the key stays a single query value.
        EXPECT_EQ(relay->requests().back().target, "/api/ws/l2?api_key=k%26y%3D1");
        EXPECT_EQ(app->payloads("connection-status").back(),
                  std::string(R"({"connected":true,"symbol":"AAPL","ibkr_rows":10,"protocol":")") +
                      protocol + R"("})");
    }
}

TEST_F(StartConnectionTest, KeyGoesBeforeAFragmentAndNeverIntoTheConnectWarning) {
    // The handshake carries the key even when the relay URL holds a fragment.
    ConnectionSettings settings = relay_settings("ws", "k&y=1");
    // A request target never carries a fragment, so the expected target shows the key went into
    // the query ahead of "#frag".
    settings.remote += "#frag";
    use_settings(settings);
    ASSERT_TRUE(start("AAPL").has_value());
    ASSERT_TRUE(relay->wait_for_requests(1));
    EXPECT_EQ(relay->requests().back().target, "/api/ws/l2?api_key=k%26y%3D1");

    // An unreachable relay: the warning shows the URL, fragment included, without the key.
    settings.remote = "ws://127.0.0.1:9/api/ws/l2?a=1#f?x";
    // The URL now has both a query and a "?" inside its fragment. The warning must show it
    // verbatim, and no log line may contain the key.
    settings.api_key = "S3CRET-key";
    use_settings(settings);
    ASSERT_TRUE(start("AAPL").has_value());
    // Only the prefix is compared, because the connect error's own text follows the colon.
    const std::string failed = "L2 WS connect failed (ws://127.0.0.1:9/api/ws/l2?a=1#f?x): ";
    // Polled: start already returned success, and the failure is logged later by the connection.
    EXPECT_TRUE(eventually([&] {
        for (const auto& line : log.lines()) {
            if (line.message.starts_with(failed)) {
                return true;
            }
        }
        return false;
    }));
    // Checks every captured line, not just the warning.
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.message.find("S3CRET"), std::string::npos) << line.message;
    }
}

// A second start with the same symbol closes the first relay link and makes a new handshake. It
// also emits a second status event.
TEST_F(StartConnectionTest, ARestartStopsTheRunningConnectionFirst) {
    use_settings(relay_settings("ws"));
    ASSERT_TRUE(start("AAPL").has_value());
    ASSERT_TRUE(relay->wait_for_requests(1));
    ASSERT_TRUE(start("AAPL").has_value());  // the same symbol still starts afresh
    EXPECT_TRUE(relay->wait_for_links_closed(1));
    ASSERT_TRUE(relay->wait_for_requests(2));
    EXPECT_EQ(app->count("connection-status"), 2u);
}

// Three starts are spawned at once and must run one at a time. Each stop logs one disconnect line,
// giving three in all. Which start runs last is not fixed, so the test reads the symbol from state
// and checks that the last status names it.
TEST_F(StartConnectionTest, BackToBackStartsRunOneAfterTheOther) {
    use_settings(relay_settings("ws"));
    std::vector<runtime::JoinHandle> starts;
    for (const char* symbol : {"AAA", "BBB", "CCC"}) {
        // The coroutine lambda takes app, state and symbol as parameters, not captures. Parameters
        // are copied into the coroutine frame, so they outlive the lambda object and the loop
        // iteration.
        starts.push_back(runtime::spawn_joinable(
            [](std::shared_ptr<testing::RecordingAppHandle> app, std::shared_ptr<AppState> state,
               std::string symbol) -> runtime::Task<void> {
                EXPECT_TRUE((co_await start_connection(app, state, symbol)).has_value());
            }(app, state, symbol)));
    }
    // Each handle gets up to the default 10-second wait.
    for (auto& handle : starts) {
        ASSERT_TRUE(testing::finishes(handle));
    }
    // Each start stopped the one before it; the last one to run is the one that stays.
    EXPECT_TRUE(log.wait_for_count("LULD WS disconnected", 3));
    const auto statuses = app->payloads("connection-status");
    ASSERT_EQ(statuses.size(), 3u);
    const std::string last = statuses.back();
    const auto symbol = runtime::block_on(load(state->symbol));
    ASSERT_TRUE(symbol);
    EXPECT_NE(last.find("\"symbol\":\"" + *symbol + "\""), std::string::npos);
    // Only the last connection's relay link stays open (earlier ones may never have opened).
    EXPECT_TRUE(eventually([&] { return relay->links_opened() - relay->links_closed() == 1; }));
}

// The key is checked before the host. A missing or empty key is refused even when a host is given.
// A key of spaces passes that check and then fails on the empty host.
TEST_F(StartConnectionTest, TunnelRouteRefusesAMissingKeyOrHost) {
    struct Case {
        std::optional<std::string> key;
        std::string host;
        std::string error;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "", "API key is required for quic-tunnel mode"},
        {"", "10.0.0.1:4001", "API key is required for quic-tunnel mode"},
        {"   ", "", "Tunnel IBKR Host is required for quic-tunnel mode"},
        {"k", "", "Tunnel IBKR Host is required for quic-tunnel mode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        ConnectionSettings settings = relay_settings("quic-tunnel", c.key);
        settings.tunnel_ibkr_host = c.host;
        use_settings(settings);
        const auto started = start("TSLA");
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error().text, c.error);
        // The refusal leaves connected false but still stores the symbol and a shutdown sender.
        EXPECT_FALSE(runtime::block_on(load(state->connected)));
        EXPECT_EQ(runtime::block_on(load(state->symbol)), "TSLA");
        EXPECT_TRUE(has_shutdown_sender());
    }
    // Across all four refusals, nothing reached the app: no events and no window calls.
    EXPECT_TRUE(app->events().empty());
    EXPECT_TRUE(app->window_calls().empty());
}

// A failed auto-connect logs exactly one Error line, prefixed "Auto-connect failed: " and followed
// by the refusal text, and emits no event.
TEST_F(StartConnectionTest, AutoConnectLogsOneErrorWhenTheStartFails) {
    use_settings(relay_settings("quic-tunnel"));
    runtime::block_on(auto_connect_task(app, state, "TSLA"));
    const auto lines = log.lines();
    const auto errors = std::count_if(lines.begin(), lines.end(), [](const log::CapturedLine& l) {
        return l.level == log::Level::Error;
    });
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(log.contains("Auto-connect failed: API key is required for quic-tunnel mode"));
    EXPECT_TRUE(app->events().empty());
}

// A successful auto-connect leaves the state connected and logs nothing at Error level.
TEST_F(StartConnectionTest, AutoConnectThatSucceedsLogsNoError) {
    use_settings(relay_settings("ws"));
    runtime::block_on(auto_connect_task(app, state, "AAPL"));
    EXPECT_TRUE(runtime::block_on(load(state->connected)));
    for (const auto& line : log.lines()) {
        EXPECT_NE(line.level, log::Level::Error) << line.message;
    }
}

}  // namespace
}  // namespace orderlens
