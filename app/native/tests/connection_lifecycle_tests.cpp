/*
 * Drives a connection through finish_connection and stop_streams against a recording app handle
 * and a shared AppState, then checks what each step leaves in the state, the page events, the
 * window calls and the log. The fixture seeds volume, vwap, symbol and company info, so a stop can
 * be shown to reset only the connection values. connect() stores a fresh stop sender in
 * shutdown_tx, hands finish_connection the receiving ends of new relay channels, and returns the
 * sending ends. The caller must keep those senders alive, because dropping them ends every
 * consumer task. The destructor runs stop_streams so no task is left running after a test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "app/native/src/connection_channels.hpp"
#include "app/native/src/finish_connection.hpp"
#include "app/native/src/stop_streams.hpp"
#include "app/native/src/version.hpp"
#include "app/native/tests/recording_app_handle.hpp"
#include "app/native/tests/task_waits.hpp"
#include "platform/log/log_capture.hpp"
#include "source_revision.hpp"

namespace orderlens {
namespace {

using testing::eventually;

// What stop_streams must leave behind, read slot by slot.
struct Slots {
    // Whether each stop sender slot still holds a sender after the call under test.
    bool shutdown_tx, luld_shutdown_tx;
    // How many of the six task handle slots hold a handle, from 0 to 6.
    int task_handles;
};

template <typename T>
runtime::Task<bool> holds(runtime::Mutex<std::optional<T>>& slot) {
    // The slot's lock is held only long enough to read whether it is filled.
    auto value = co_await slot.lock();
    co_return value->has_value();
}

runtime::Task<Slots> read_slots(AppState& state) {
    // Value-initialised, so task_handles starts at zero before the loop adds to it.
    Slots slots{};
    slots.shutdown_tx = co_await holds(state.shutdown_tx);
    slots.luld_shutdown_tx = co_await holds(state.luld_shutdown_tx);
    // The six per-connection tasks go into one sum, so a test sees how many are running but not
    // which ones.
    for (AppState::TaskSlot* slot : {&state.depth_task_handle, &state.trade_task_handle,
                                     &state.rt_volume_task_handle, &state.company_info_task_handle,
                                     &state.depth_status_task_handle, &state.luld_task_handle}) {
        slots.task_handles += co_await holds(*slot) ? 1 : 0;
    }
    co_return slots;
}

class ConnectionLifecycleTest : public ::testing::Test {
  protected:
    ConnectionLifecycleTest() {
        // Nonzero seeds let a later stop show that volume and vwap are reset while symbol and
        // company info are kept.
        runtime::block_on(store(state->total_volume, 5.0));
        runtime::block_on(store(state->vwap, 6.0));
        runtime::block_on(store(state->symbol, std::optional<std::string>("MSFT")));
        runtime::block_on(store(state->company_info, std::optional<CompanyInfo>({"Msft", "", ""})));
    }
    ~ConnectionLifecycleTest() override { runtime::block_on(stop_streams(*state)); }

    // A connection as start_connection leaves it just before finish_connection. The feed ends
    // when the returned channels are dropped.
    [[nodiscard]] RelayChannels connect(std::string protocol = "ws") {
        // finish_connection takes only the receivers. The senders go back to the caller, and
        // [[nodiscard]] makes the caller hold them, or the feeds end at once.
        RelayChannels channels = make_relay_channels();
        // The receiver comes from a sender that is kept in the state, so stop_streams can reach it
        // later through shutdown_tx.
        runtime::StopReceiver stop = shutdown_stop();
        runtime::block_on(finish_connection(app, state, "MSFT", std::move(protocol), stop,
                                            std::move(channels.receivers)));
        return channels;
    }
    runtime::StopReceiver shutdown_stop() {
        runtime::StopSender sender;
        // Subscribing before the sender moves into the state ties the returned receiver to the
        // stored sender.
        runtime::StopReceiver receiver = sender.subscribe();
        runtime::block_on(
            store(state->shutdown_tx, std::optional<runtime::StopSender>(std::move(sender))));
        return receiver;
    }

    std::shared_ptr<testing::RecordingAppHandle> app =
        std::make_shared<testing::RecordingAppHandle>();
    std::shared_ptr<AppState> state =
        std::make_shared<AppState>(ConnectionSettings{}, 10, 25, true);
    // Captures log lines so tests can look for the LULD disconnect message.
    log::LogCapture log;
};

TEST_F(ConnectionLifecycleTest, VersionTextAndTitles) {
    // The 9 characters of "0.9.277 (", 8 revision characters and the closing parenthesis make 18.
    EXPECT_EQ(kVersionText.size(), 18u);
    EXPECT_EQ(kVersionText, "0.9.277 (" + std::string(kSourceRevision, 8) + ")");
    // The running title is the symbol and an em dash placed in front of the idle title.
    EXPECT_EQ(running_window_title("MSFT"), "MSFT \u2014 Vorel v" + std::string(kVersionText));
    EXPECT_EQ(idle_window_title(), "Vorel v" + std::string(kVersionText));
}

TEST_F(ConnectionLifecycleTest, FinishMarksUpTellsThePageTitlesTheWindowAndStartsSixTasks) {
    // The protocol text reaches the connection-status payload unchanged.
    RelayChannels channels = connect("quic-tunnel");
    EXPECT_TRUE(runtime::block_on(load(state->connected)));
    const auto slots = runtime::block_on(read_slots(*state));
    EXPECT_EQ(slots.task_handles, 6);
    EXPECT_TRUE(slots.luld_shutdown_tx);
    EXPECT_EQ(app->payloads("connection-status"),
              std::vector<std::string>{
                  R"({"connected":true,"symbol":"MSFT","ibkr_rows":25,"protocol":"quic-tunnel"})"});
    // connection-status must come first, before any task's output reaches the page.
    EXPECT_EQ(app->events().front().name, "connection-status");
    // Exactly one window call is made: the main window's title is set to the running title.
    EXPECT_EQ(app->window_calls(), (std::vector<testing::RecordingAppHandle::WindowCall>{
                                       {"main", "set_title", running_window_title("MSFT")}}));

    // The consumers run: each channel reaches the page or the state.
    ASSERT_TRUE(channels.senders.trades.try_send({"t", "X", 1.5, 3}).has_value());
    ASSERT_TRUE(channels.senders.depth_status.try_send("slow").has_value());
    ASSERT_TRUE(channels.senders.luld.try_send({2.0, 1.0}).has_value());
    ASSERT_TRUE(channels.senders.company_info.try_send(CompanyInfo{"New", "I", "C"}).has_value());
    ASSERT_TRUE(channels.senders.rt_volume.try_send({100.0, 2.5}).has_value());
    ASSERT_TRUE(channels.senders.depth.try_send({"X", 1.0, 1, 0, BookSide::Bid}).has_value());
    // luld-connection-status is expected while the feed is still up, so it comes from the LULD
    // task's start, not its goodbye.
    for (const char* event : {"trade-update", "depth-status", "luld-update", "company-info",
                              "depth-update", "luld-connection-status"}) {
        EXPECT_TRUE(app->wait_for(event)) << event;
    }
    // The rt_volume item's 2.5 replaces the seeded vwap of 6.0. The check polls because a task
    // stores it in the background.
    EXPECT_TRUE(eventually([&] { return runtime::block_on(load(state->vwap)) == 2.5; }));
}

TEST_F(ConnectionLifecycleTest, TheEmptyProtocolTextIsStillSent) {
    // An empty protocol is sent as "", not as null and not left out.
    RelayChannels channels = connect("");
    EXPECT_EQ(app->payloads("connection-status"),
              std::vector<std::string>{
                  R"({"connected":true,"symbol":"MSFT","ibkr_rows":25,"protocol":""})"});
}

TEST_F(ConnectionLifecycleTest, AMissingMainWindowDoesNotStopTheFinish) {
    // With no main window the title call has nothing to act on, yet connected is still set and all
    // six tasks still start.
    app->remove_window("main");
    RelayChannels channels = connect();
    EXPECT_TRUE(runtime::block_on(load(state->connected)));
    EXPECT_EQ(runtime::block_on(read_slots(*state)).task_handles, 6);
}

TEST_F(ConnectionLifecycleTest, StopEndsEveryTaskAndResetsOnlyTheConnectionValues) {
    RelayChannels channels = connect();
    // The channels are still held here, so the tasks must end through the stop signal, not through
    // a closed feed.
    runtime::block_on(stop_streams(*state));

    const auto slots = runtime::block_on(read_slots(*state));
    EXPECT_FALSE(slots.shutdown_tx);
    EXPECT_FALSE(slots.luld_shutdown_tx);
    EXPECT_EQ(slots.task_handles, 0);
    EXPECT_FALSE(runtime::block_on(load(state->connected)));
    // Volume and vwap fall from their seeded 5.0 and 6.0 to zero, while symbol and company info
    // keep their seeds.
    EXPECT_EQ(runtime::block_on(load(state->total_volume)), 0.0);
    EXPECT_EQ(runtime::block_on(load(state->vwap)), 0.0);
    EXPECT_EQ(runtime::block_on(load(state->symbol)), "MSFT");
    EXPECT_EQ(runtime::block_on(load(state->company_info)), (CompanyInfo{"Msft", "", ""}));
    EXPECT_TRUE(log.contains("LULD WS disconnected"));

    // Every consumer is gone, so every producer's send now fails.
    EXPECT_TRUE(channels.senders.depth.is_closed());
    EXPECT_TRUE(channels.senders.trades.is_closed());
    EXPECT_TRUE(channels.senders.rt_volume.is_closed());
    EXPECT_TRUE(channels.senders.company_info.is_closed());
    EXPECT_TRUE(channels.senders.depth_status.is_closed());
    EXPECT_TRUE(channels.senders.luld.is_closed());

    // The stop itself says nothing to the page beyond the LULD task's own goodbye.
    for (const auto& event : app->events()) {
        // Any connection-status here must be the one finish sent with connected true. A false
        // status sent by the stop would fail this check.
        if (event.name == "connection-status") {
            EXPECT_NE(event.payload.find(R"("connected":true)"), std::string::npos);
        }
    }
}

TEST_F(ConnectionLifecycleTest, StopsWithoutAConnectionOnlyLogAndReset) {
    // Two rounds show that a stop with nothing running can be repeated. Each round adds one LULD
    // disconnect line, so the count waited for equals the round number.
    for (int round = 1; round <= 2; ++round) {
        runtime::block_on(stop_streams(*state));
        EXPECT_TRUE(log.wait_for_count("LULD WS disconnected", static_cast<std::size_t>(round)));
        EXPECT_FALSE(runtime::block_on(load(state->connected)));
        EXPECT_EQ(runtime::block_on(load(state->total_volume)), 0.0);
        EXPECT_EQ(runtime::block_on(load(state->vwap)), 0.0);
    }
    // No LULD task ran, so not even a LULD goodbye reaches the page.
    EXPECT_TRUE(app->events().empty());
}

TEST_F(ConnectionLifecycleTest, StopReturnsAtOnceForTasksWhoseChannelsEnded) {
    {
        RelayChannels channels = connect();
    }  // every producer is gone: the consumers end by themselves
    // The LULD goodbye and the cleared connected flag show the tasks saw the feed end before
    // stop_streams runs.
    ASSERT_TRUE(app->wait_for("luld-connection-status"));
    ASSERT_TRUE(eventually([&] { return !runtime::block_on(load(state->connected)); }));
    runtime::block_on(stop_streams(*state));
    // stop_streams still empties every slot, even for tasks that had already finished.
    EXPECT_EQ(runtime::block_on(read_slots(*state)).task_handles, 0);
}

}  // namespace
}  // namespace orderlens
