// A whole connection on the WebSocket relay route: the relay simulator's messages become the
// page's events with their exact JSON, and a stop ends it.
#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "app/native/src/start_connection.hpp"
#include "app/native/src/stop_streams.hpp"
#include "app/native/tests/recording_app_handle.hpp"
#include "app/native/tests/task_waits.hpp"
#include "tools/relay-sim/ws_endpoint.hpp"

namespace orderlens {
namespace {

namespace action = relay_sim::ws_action;
using Event = testing::RecordingAppHandle::Event;

// Builds a relay action from a payload alone, with its second member left as std::nullopt. Every
// message in this test is built this way.
action::Message message(L2Payload payload) {
    return {std::move(payload), std::nullopt};
}

TEST(RelayFeed, RelayMessagesBecomePageEventsWithTheirExactJson) {
    relay_sim::WsEndpointConfig config;
    config.api_key = "s3cret/key";
    // The five messages set for the subscription. The contract's long name holds quotes, so the
    // expected company-info JSON below has to carry them escaped.
    config.on_subscribe = {
        message(ContractInfoPayload{"VRL", "Vorel \"Holdings\"", "Technology", ""}),
        message(DepthStatusPayload{"VRL", "Depth delayed"}),
        message(RtVolumePayload{"VRL", 12345.0, 10.51}),
        message(TradePayload{"VRL", "14:30:01", 10.55, 50, "NSDQ"}),
        message(LuldPayload{"VRL", 11.0, 9.5, "A"}),
    };
    auto relay = relay_sim::WsEndpoint::start(std::move(config));
    // On failure, the relay's own error text is printed with the assertion.
    ASSERT_TRUE(relay.has_value()) << relay.error().text;

    auto app = std::make_shared<testing::RecordingAppHandle>();
    // The relay's URL and the same key as config.api_key. The protocol "ws" comes back in the
    // connection-status payload checked below.
    auto state = std::make_shared<AppState>(ConnectionSettings{.remote = (*relay)->url(),
                                                               .protocol = "ws",
                                                               .quic_url = "",
                                                               .tunnel_quic_url = "",
                                                               .tunnel_ibkr_host = "",
                                                               .api_key = "s3cret/key"},
                                            10, 10, true);
    // Only the start's success is checked here. The events it leads to arrive later, so each one
    // is waited for below.
    ASSERT_TRUE(runtime::block_on(start_connection(app, state, "VRL")).has_value());

    // Each wait uses the default ten-second timeout, and the event's name is printed if it runs
    // out.
    for (const char* event : {"company-info", "depth-status", "trade-update", "luld-update"}) {
        ASSERT_TRUE(app->wait_for(event)) << event;
    }
    // Volume and VWAP are read from state, not from an event, so they are polled until both equal
    // the RtVolume message's 12345.0 and 10.51.
    ASSERT_TRUE(testing::eventually([&] {
        return runtime::block_on(load(state->total_volume)) == 12345.0 &&
               runtime::block_on(load(state->vwap)) == 10.51;
    }));
    // The stored long name holds plain quotes, while the emitted JSON escapes them.
    EXPECT_EQ(runtime::block_on(load(state->company_info)),
              (CompanyInfo{"Vorel \"Holdings\"", "Technology", ""}));

    // The book: a snapshot, then a change that empties one row.
    (*relay)->perform(
        message(SnapshotPayload{"VRL",
                                {{0, "bid", 10.50, 300, "NSDQ"},
                                 {1, "bid", 10.50, 500, "ARCA"},
                                 {2, "bid", 10.49, 100, ""}},
                                {{0, "ask", 10.52, 200, "IEX"}, {1, "ask", 10.53, 400, "NSDQ"}}}));
    (*relay)->perform(message(DepthPayload{"VRL", 1, 2, "ask", 10.53, 0, "NSDQ"}));
    // The last depth-update need not be the one wanted, so every depth-update is searched for
    // update_count 6. That is the five snapshot rows plus the one change, whose size 0 removes the
    // 10.53 ask.
    ASSERT_TRUE(app->wait_until([](const std::vector<Event>& events) {
        for (const auto& event : events) {
            if (event.name == "depth-update" &&
                nlohmann::json::parse(event.payload)["update_count"] == 6) {
                return true;
            }
        }
        return false;
    }));

    // Exact payloads: depth-status is a bare JSON string, 11.0 keeps its ".0", and the indicator
    // sent as "A" is expected as null.
    std::vector<Event> expected = {
        {"connection-status",
         R"({"connected":true,"symbol":"VRL","ibkr_rows":10,"protocol":"ws"})"},
        {"luld-connection-status", R"({"connected":true})"},
        {"company-info",
         R"({"long_name":"Vorel \"Holdings\"","industry":"Technology","category":""})"},
        {"depth-status", R"("Depth delayed")"},
        {"trade-update", R"({"time":"14:30:01","price":10.55,"size":50,"exchange":"NSDQ"})"},
        {"luld-update", R"({"symbol":"VRL","limit_up":11.0,"limit_down":9.5,"indicator":null})"},
    };
    // The defaulted Event == needs both name and payload to match byte for byte. Order is not
    // checked here; only the first event's place is checked below.
    const auto events = app->events();
    for (const auto& want : expected) {
        EXPECT_NE(std::find(events.begin(), events.end(), want), events.end()) << want.payload;
    }
    // connection-status has to be the connection's very first emission.
    EXPECT_EQ(events.front(), expected.front());
    // The book part is exact whatever ticks came between the rows; the metrics are exact when
    // this was the connection's first emission, as it is unless a tick fell inside the snapshot.
    const auto updates = app->payloads("depth-update");
    // The two 10.50 bid rows merge into total 800 (500 + 300). The spread 10.52 − 10.50 in double
    // arithmetic is 0.019999999999999574, and that exact text is what is compared. The string ends
    // in a comma because the metrics follow.
    const std::string book =
        R"({"bids":[{"price":10.5,"total_size":800,"exchanges":[["ARCA",500],["NSDQ",300]]},)"
        R"({"price":10.49,"total_size":100,"exchanges":[["",100]]}],)"
        R"("asks":[{"price":10.52,"total_size":200,"exchanges":[["IEX",200]]}],)"
        R"("spread":0.019999999999999574,"best_bid":10.5,"best_ask":10.52,"update_count":6,)";
    const std::string metrics =
        R"("pressure":4.5,"pressure_z":null,"cum100":0.6363636363636364,)"
        R"("cum20":0.6363636363636364,"cum5":0.6363636363636364,"upticks":0,"downticks":0,)";
    const std::string volume = R"("total_volume":12345.0,"vwap":10.51})";
    // With one update the whole payload is compared. With more, only the book prefix and the
    // volume suffix are, and the metrics between them go unchecked.
    const std::string& last = updates.back();
    if (updates.size() == 1) {
        EXPECT_EQ(last, book + metrics + volume);
    } else {
        EXPECT_EQ(last.substr(0, book.size()), book);
        EXPECT_EQ(last.substr(last.size() - volume.size()), volume);
    }

    // A stop ends the link; the page hears only the LULD task's goodbye, if it got that far.
    const std::size_t statuses = app->count("connection-status");
    // The stop is run to completion before the relay and the events are checked.
    runtime::block_on(stop_streams(*state));
    // The simulator should see its single link closed.
    EXPECT_TRUE((*relay)->wait_for_links_closed(1));
    // An unchanged count means the stop emitted no connection-status.
    EXPECT_EQ(app->count("connection-status"), statuses);
    // The stop clears the volume that the RtVolume message set to 12345.0.
    EXPECT_EQ(runtime::block_on(load(state->total_volume)), 0.0);
}

}  // namespace
}  // namespace orderlens
