/*
 * Runs each forwarding task alone against one typed channel, a stop sender and the shared state,
 * then checks what reaches the page or the state. ForwardingTest is instantiated once per item
 * type. Items are queued with try_send before the task is spawned, so they are waiting when it
 * starts. finish() drops the sender and waits for the task, which shows everything queued was
 * handled before the channel ended. The tests cover the order and content of forwarded items,
 * endings by stop and by a dropped stop sender, the rt_volume filtering, the company info
 * store-then-emit order and the LULD start and end statuses.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>

#include "app/native/src/forwarding_tasks.hpp"
#include "app/native/tests/recording_app_handle.hpp"
#include "app/native/tests/task_waits.hpp"

namespace orderlens {
namespace {

using testing::finishes;

// One channel, a stop signal and the shared state around one forwarding task.
template <typename T>
class ForwardingTest : public ::testing::Test {
  protected:
    ForwardingTest() {
        // A capacity of 16 is more than any test queues at once.
        auto [tx, rx] = runtime::make_channel<T>(16);
        items_tx.emplace(std::move(tx));
        items_rx.emplace(std::move(rx));
    }
    ~ForwardingTest() override {
        // Cancelling and joining makes sure a task still running at the end of a test has finished
        // before the fixture's members go away.
        task.cancel();
        runtime::block_on(task.join());
    }
    void send(T item) { ASSERT_TRUE(items_tx->try_send(std::move(item)).has_value()); }
    // The receiver is moved out, so each test can spawn only one task from it.
    runtime::Receiver<T> take_receiver() { return std::move(*items_rx); }
    runtime::StopReceiver stop_rx() { return stop->subscribe(); }
    // Ends the channel and waits for the task to have handled everything in it.
    void finish() {
        items_tx.reset();
        ASSERT_TRUE(finishes(task));
    }

    std::shared_ptr<testing::RecordingAppHandle> app =
        std::make_shared<testing::RecordingAppHandle>();
    std::shared_ptr<AppState> state =
        std::make_shared<AppState>(ConnectionSettings{}, 10, 10, false);
    std::optional<runtime::StopSender> stop{std::in_place};
    std::optional<runtime::Sender<T>> items_tx;
    std::optional<runtime::Receiver<T>> items_rx;
    runtime::JoinHandle task;
};

using TradeTaskTest = ForwardingTest<TradeTick>;
using RtVolumeTaskTest = ForwardingTest<RtVolumeUpdate>;
using CompanyInfoTaskTest = ForwardingTest<CompanyInfoItem>;
using DepthStatusTaskTest = ForwardingTest<std::string>;
using LuldTaskTest = ForwardingTest<LuldBand>;

TEST_F(TradeTaskTest, ForwardsEveryTradeUnchangedAndInOrder) {
    // An empty exchange, a zero price and a zero size are forwarded as they are. The payload
    // orders its fields time, price, size, exchange, which is not the order given here.
    send({"09:30:00.123", "", 0.0, 0});
    send({"09:30:01", "ARCA", 187.5, 200});
    task = runtime::spawn_joinable(trade_task(app, take_receiver(), stop_rx()));
    finish();
    EXPECT_EQ(app->payloads("trade-update"),
              (std::vector<std::string>{
                  R"({"time":"09:30:00.123","price":0.0,"size":0,"exchange":""})",
                  R"({"time":"09:30:01","price":187.5,"size":200,"exchange":"ARCA"})"}));
}

TEST_F(TradeTaskTest, StopWinsOverAWaitingItem) {
    send({"09:30:00", "X", 1.0, 1});
    // The stop is raised before spawning, so the queued trade and the stop are both ready at once.
    // The stop is taken and nothing is emitted.
    stop->raise();
    task = runtime::spawn_joinable(trade_task(app, take_receiver(), stop_rx()));
    ASSERT_TRUE(finishes(task));
    EXPECT_TRUE(app->events().empty());
}

TEST_F(TradeTaskTest, ADroppedStopSenderEndsTheTask) {
    task = runtime::spawn_joinable(trade_task(app, take_receiver(), stop_rx()));
    // Dropping the stop sender, without raising it, still ends the task.
    stop.reset();
    ASSERT_TRUE(finishes(task));
    EXPECT_TRUE(items_tx->is_closed());  // the receiving end was released
}

TEST_F(RtVolumeTaskTest, KeepsOnlyPositiveValuesEachOnItsOwn) {
    struct Case {
        RtVolumeUpdate update;
        double total_volume, vwap;  // stored afterwards
    };
    // Each update is a volume and a vwap. A field is stored only if it is above zero, so zero,
    // negative and NaN keep the earlier value. For example, {2000.0, -3.0} sets volume to 2000 and
    // keeps vwap at 25.5.
    const std::vector<Case> cases = {
        {{0.0, 25.5}, 0.0, 25.5},
        {{-1.0, std::nan("")}, 0.0, 25.5},
        {{1000.0, 0.0}, 1000.0, 25.5},
        {{2000.0, -3.0}, 2000.0, 25.5},
        {{std::nan(""), 26.0}, 2000.0, 26.0},
    };
    task = runtime::spawn_joinable(rt_volume_task(state, take_receiver(), stop_rx()));
    for (const auto& c : cases) {
        send(c.update);
        // Each case is waited for before the next is sent, so the expected pair belongs to that
        // case alone.
        ASSERT_TRUE(testing::eventually([&] {
            return runtime::block_on(load(state->total_volume)) == c.total_volume &&
                   runtime::block_on(load(state->vwap)) == c.vwap;
        }));
    }
    finish();
    EXPECT_EQ(runtime::block_on(load(state->total_volume)), 2000.0);
    EXPECT_EQ(runtime::block_on(load(state->vwap)), 26.0);
    // This task writes only to the state and sends nothing to the page.
    EXPECT_TRUE(app->events().empty());
}

TEST_F(CompanyInfoTaskTest, StoresTheRecordBeforeEmittingIt) {
    // The quotes in the name show that the payload is escaped JSON.
    const CompanyInfo info{"Acme \"Widgets\" Corp", "", ""};
    send(info);
    task = runtime::spawn_joinable(company_info_task(app, state, take_receiver(), stop_rx()));
    ASSERT_TRUE(app->wait_for("company-info"));
    // The record is read after the event arrives and already matches, so it was stored before it
    // was emitted.
    EXPECT_EQ(runtime::block_on(load(state->company_info)), info);
    EXPECT_EQ(app->payloads("company-info")[0],
              R"({"long_name":"Acme \"Widgets\" Corp","industry":"","category":""})");
}

TEST_F(CompanyInfoTaskTest, AnAbsentRecordEndsTheTask) {
    // An absent record ends the task, so the later record is neither stored nor emitted, and
    // company_info stays empty.
    send(std::nullopt);
    send(CompanyInfo{"Late", "", ""});
    task = runtime::spawn_joinable(company_info_task(app, state, take_receiver(), stop_rx()));
    ASSERT_TRUE(finishes(task));
    EXPECT_TRUE(app->events().empty());
    EXPECT_EQ(runtime::block_on(load(state->company_info)), std::nullopt);
}

TEST_F(DepthStatusTaskTest, ForwardsEveryTextTheEmptyOneToo) {
    send("Depth delayed");
    // The empty text is forwarded as the JSON string "" rather than skipped.
    send("");
    task = runtime::spawn_joinable(depth_status_task(app, take_receiver(), stop_rx()));
    finish();
    EXPECT_EQ(app->payloads("depth-status"),
              (std::vector<std::string>{R"("Depth delayed")", R"("")"}));
}

TEST_F(LuldTaskTest, EnabledSaysConnectedForwardsBandsWithTheConnectionSymbolAndSaysGoodbye) {
    // With luld_enabled set, the task announces connected true before it forwards any band.
    runtime::block_on(store(state->luld_enabled, true));
    send({250.5, 226.0});
    // The symbol in each update comes from this argument, not from the band.
    task = runtime::spawn_joinable(luld_task(app, "TSLA", state, take_receiver(), stop_rx()));
    finish();
    // The indicator is null for these bands. The connected false goodbye follows once the channel
    // ends.
    EXPECT_EQ(app->events(),
              (std::vector<testing::RecordingAppHandle::Event>{
                  {"luld-connection-status", R"({"connected":true})"},
                  {"luld-update",
                   R"({"symbol":"TSLA","limit_up":250.5,"limit_down":226.0,"indicator":null})"},
                  {"luld-connection-status", R"({"connected":false})"},
              }));
}

TEST_F(LuldTaskTest, DisabledStaysQuietAtTheStartButStillForwardsAndEnds) {
    // luld_enabled is never set here, and no connected true status goes out at the start.
    send({11.0, 9.0});
    task = runtime::spawn_joinable(luld_task(app, "AAPL", state, take_receiver(), stop_rx()));
    ASSERT_TRUE(app->wait_for("luld-update"));
    // Ending through the stop instead of the channel gives the same connected false goodbye.
    stop->raise();
    ASSERT_TRUE(finishes(task));
    EXPECT_EQ(app->events(),
              (std::vector<testing::RecordingAppHandle::Event>{
                  {"luld-update",
                   R"({"symbol":"AAPL","limit_up":11.0,"limit_down":9.0,"indicator":null})"},
                  {"luld-connection-status", R"({"connected":false})"},
              }));
}

}  // namespace
}  // namespace orderlens
