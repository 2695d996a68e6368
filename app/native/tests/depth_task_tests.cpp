/*
 * Runs depth_task alone with a prefilled row channel, a stop sender and a recording app handle,
 * and checks when and what it emits. The channel is made before the task, so rows sent before
 * start() are already queued at the task's first read. Tests observe the task through depth-update
 * and connection-status events, the length of the metrics pressure history, the order book's
 * update count and the log. Each test ends with the destructor cancelling and joining the task,
 * whether or not it has already ended.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/native/src/depth_task.hpp"
#include "app/native/tests/recording_app_handle.hpp"
#include "app/native/tests/task_waits.hpp"
#include "platform/log/log_capture.hpp"
#include "platform/runtime/timer.hpp"

namespace orderlens {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::finishes;

DepthRow row(BookSide side, std::int32_t position, double price, std::int64_t size,
             std::string exchange = "NSDQ") {
    // Every helper row is an insert at the given side, position, price and size, with NSDQ as the
    // default exchange.
    return {std::move(exchange), price, size, position, side, DepthOperation::Insert};
}

class DepthTaskTest : public ::testing::Test {
  protected:
    DepthTaskTest() {
        // A capacity of 1000 leaves room for the 500-row burst test.
        auto [tx, rx] = runtime::make_channel<DepthRow>(1000);
        rows_tx.emplace(std::move(tx));
        rows_rx.emplace(std::move(rx));
        // This stored symbol is what the connection-status payload reports when the feed ends.
        runtime::block_on(store(state->symbol, std::optional<std::string>("AAPL")));
    }
    ~DepthTaskTest() override {
        // Cancelling then joining makes sure the task has fully ended before the state and app it
        // shares are torn down.
        task.cancel();
        runtime::block_on(task.join());
    }

    // If the row is not accepted at once, the test fails right here.
    void send(DepthRow r) { ASSERT_TRUE(rows_tx->try_send(std::move(r)).has_value()); }
    void start() {
        task =
            runtime::spawn_joinable(depth_task(app, state, std::move(*rows_rx), stop->subscribe()));
    }
    std::size_t updates() const { return app->count("depth-update"); }
    // Counts the pressure steps the metrics have recorded. The tests read this as one step per
    // emission.
    std::size_t metric_steps() {
        return runtime::block_on([](AppState& s) -> runtime::Task<std::size_t> {
            auto metrics = co_await s.metrics.lock();
            co_return metrics->pressure_history.size();
        }(*state));
    }

    std::shared_ptr<testing::RecordingAppHandle> app =
        std::make_shared<testing::RecordingAppHandle>();
    std::shared_ptr<AppState> state =
        std::make_shared<AppState>(ConnectionSettings{}, 10, 10, false);
    // Kept in an optional so a test can reset it and show that a dropped sender also stops the
    // task.
    std::optional<runtime::StopSender> stop{std::in_place};
    // Resetting rows_tx ends the channel, which the task treats as the end of the feed.
    std::optional<runtime::Sender<DepthRow>> rows_tx;
    std::optional<runtime::Receiver<DepthRow>> rows_rx;
    runtime::JoinHandle task;
    log::LogCapture log;
};

TEST_F(DepthTaskTest, EmitsTheBookLevelsMetricsAndVolumeAsOneUpdate) {
    // The seeded volume and vwap come back as the update's total_volume and vwap.
    runtime::block_on(store(state->total_volume, 1000.0));
    runtime::block_on(store(state->vwap, 10.2));
    send(row(BookSide::Bid, 0, 10.0, 100));
    send(row(BookSide::Ask, 0, 10.5, 50, "ARCA"));
    start();
    ASSERT_TRUE(app->wait_for("depth-update"));
    // Both queued rows land in one update: update_count is 2, and the spread is 10.5 minus 10.0,
    // which is 0.5.
    EXPECT_EQ(app->payloads("depth-update")[0],
              R"({"bids":[{"price":10.0,"total_size":100,"exchanges":[["NSDQ",100]]}],)"
              R"("asks":[{"price":10.5,"total_size":50,"exchanges":[["ARCA",50]]}],)"
              R"("spread":0.5,"best_bid":10.0,"best_ask":10.5,"update_count":2,"pressure":2.0,)"
              R"("pressure_z":null,"cum100":0.3333333333333333,"cum20":0.3333333333333333,)"
              R"("cum5":0.3333333333333333,"upticks":0,"downticks":0,"total_volume":1000.0,)"
              R"("vwap":10.2})");
}

TEST_F(DepthTaskTest, NothingIsEmittedWhileNothingChanges) {
    start();
    // With an empty channel, the task must stay silent through this wait.
    runtime::block_on(runtime::sleep(350ms));  // several ticks pass
    EXPECT_EQ(updates(), 0u);
    // The task is alive and ticking: a row now gives the first and only update.
    send(row(BookSide::Bid, 0, 10.0, 100));
    ASSERT_TRUE(app->wait_for("depth-update"));
    // The extra wait shows that one row does not keep producing updates on later ticks.
    runtime::block_on(runtime::sleep(250ms));
    EXPECT_EQ(updates(), 1u);
    EXPECT_EQ(nlohmann::json::parse(app->payloads("depth-update")[0])["update_count"], 1);
}

TEST_F(DepthTaskTest, ABurstOfRowsGivesOneUpdateThatCountsThemAll) {
    // Rows alternate. Even i is a bid at position i/2, stepping down from 10.0. Odd i is an ask
    // stepping up from 10.01. For example, i=3 is an ask at position 1 priced 10.02.
    for (int i = 0; i < 500; ++i) {
        send(row(i % 2 == 0 ? BookSide::Bid : BookSide::Ask, i / 2,
                 i % 2 == 0 ? 10.0 - 0.01 * (i / 2) : 10.01 + 0.01 * (i / 2), 100));
    }
    start();
    ASSERT_TRUE(app->wait_for("depth-update"));
    // All 500 rows are drained before the first emission, so update_count already counts every
    // one.
    EXPECT_EQ(nlohmann::json::parse(app->payloads("depth-update")[0])["update_count"], 500);
    // A forced emission is the second one: nothing else came in between.
    state->dirty.store(true);
    ASSERT_TRUE(app->wait_for_count("depth-update", 2));
    EXPECT_EQ(updates(), 2u);
    // Two emissions give two pressure steps, since metrics advance once per update.
    EXPECT_EQ(metric_steps(), 2u);
}

TEST_F(DepthTaskTest, ADepthChangeOnASilentFeedGivesExactlyOneUpdateAtTheNewDepth) {
    for (int i = 0; i < 12; ++i) {
        // Twelve bid levels, priced 10.00 down to 9.89, are more than the 10 the first update
        // carries.
        send(row(BookSide::Bid, i, 10.0 - 0.01 * i, 100));
    }
    start();
    ASSERT_TRUE(app->wait_for("depth-update"));
    EXPECT_EQ(nlohmann::json::parse(app->payloads("depth-update")[0])["bids"].size(), 10u);

    // Lowering depth to 2 and setting dirty, with no new rows, must give one update cut down to
    // the two best bids.
    runtime::block_on(store(state->depth, std::uint64_t{2}));
    state->dirty.store(true);
    ASSERT_TRUE(app->wait_for_count("depth-update", 2));
    const auto second = nlohmann::json::parse(app->payloads("depth-update")[1]);
    ASSERT_EQ(second["bids"].size(), 2u);
    EXPECT_EQ(second["bids"][0]["price"], 10.0);
    EXPECT_EQ(second["bids"][1]["price"], 9.99);
    // update_count stays 12 because no row arrived; only the shown depth changed.
    EXPECT_EQ(second["update_count"], 12);
    // The task clears dirty after emitting, so no third update follows in the next wait.
    EXPECT_TRUE(eventually([&] { return !state->dirty.load(); }));
    runtime::block_on(runtime::sleep(250ms));
    EXPECT_EQ(updates(), 2u);
    EXPECT_EQ(metric_steps(), 2u);
}

TEST_F(DepthTaskTest, EndOfRowsMarksTheConnectionLostAndTellsThePage) {
    // connected is set first so the test can see the task clear it.
    runtime::block_on(store(state->connected, true));
    start();
    send(row(BookSide::Bid, 0, 10.0, 100));
    ASSERT_TRUE(app->wait_for("depth-update"));
    // Dropping the only sender ends the row stream.
    rows_tx.reset();
    ASSERT_TRUE(finishes(task));
    EXPECT_TRUE(log.contains("WS depth stream ended"));
    EXPECT_FALSE(runtime::block_on(load(state->connected)));
    // The lost-connection payload carries the stored symbol and a null protocol.
    EXPECT_EQ(app->payloads("connection-status"),
              std::vector<std::string>{
                  R"({"connected":false,"symbol":"AAPL","ibkr_rows":10,"protocol":null})"});
    EXPECT_EQ(app->events().back().name, "connection-status");
}

TEST_F(DepthTaskTest, StopWinsOverQueuedRowsAndEmitsNothing) {
    send(row(BookSide::Bid, 0, 10.0, 100));
    // The stop is raised before the task starts, so a queued row and a raised stop are both ready
    // at the first wait, and the stop must be taken.
    stop->raise();
    start();
    ASSERT_TRUE(finishes(task));
    EXPECT_TRUE(log.contains("WS depth background task shutting down"));
    EXPECT_TRUE(app->events().empty());
    // An update_count of 0 shows the queued row never reached the order book.
    auto count = runtime::block_on([](AppState& s) -> runtime::Task<std::uint64_t> {
        auto book = co_await s.order_book.lock();
        co_return book->update_count;
    }(*state));
    EXPECT_EQ(count, 0u);
}

TEST_F(DepthTaskTest, ADroppedStopSenderStopsTheTask) {
    start();
    // Dropping the sender without raising it still ends the task, with the same shutdown log line.
    stop.reset();
    ASSERT_TRUE(finishes(task));
    EXPECT_TRUE(log.contains("WS depth background task shutting down"));
    EXPECT_TRUE(app->events().empty());
}

}  // namespace
}  // namespace orderlens
