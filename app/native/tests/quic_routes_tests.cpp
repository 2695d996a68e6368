// The two routes over QUIC: the relay route's start without a link, and the tunnel route end to
// end with a real tunnel endpoint (certificate from a test CA), the gateway simulator behind it
// and the broker tasks feeding the consumer tasks.
#include <gtest/gtest.h>

#include <memory>

#include "app/native/src/start_connection.hpp"
#include "app/native/src/stop_streams.hpp"
#include "app/native/tests/recording_app_handle.hpp"
#include "platform/log/log_capture.hpp"
#include "tests/support/test_certificates.hpp"
#include "tools/gateway-sim/gateway.hpp"
#include "tools/relay-sim/tunnel_endpoint.hpp"

namespace orderlens {
namespace {

// start_connection is expected to succeed with no API key and nothing listening at the QUIC URL.
// It should log the target and publish a connected status at once, with the protocol taken from
// the settings.
TEST(QuicRelayRoute, StartsWithoutAKeyAndSaysWhereItConnects) {
    auto app = std::make_shared<testing::RecordingAppHandle>();
    // The status payload shows ibkr_rows 10, taken from the third constructor argument.
    auto state = std::make_shared<AppState>(ConnectionSettings{.remote = "",
                                                               .protocol = "quic",
                                                               .quic_url = "quic://127.0.0.1:9",
                                                               .tunnel_quic_url = "",
                                                               .tunnel_ibkr_host = "",
                                                               .api_key = std::nullopt},
                                            10, 10, false);
    log::LogCapture log;
    ASSERT_TRUE(runtime::block_on(start_connection(app, state, "AAPL")).has_value());
    EXPECT_TRUE(log.contains("L2 GUI: connecting via QUIC to quic://127.0.0.1:9 for AAPL"));
    EXPECT_EQ(app->payloads("connection-status"),
              std::vector<std::string>{
                  R"({"connected":true,"symbol":"AAPL","ibkr_rows":10,"protocol":"quic"})"});
    // The connected flag in the shared state must already be set once start_connection returns.
    EXPECT_TRUE(runtime::block_on(load(state->connected)));
    // stop_streams ends the test by stopping what start_connection began.
    runtime::block_on(stop_streams(*state));
}

TEST(TunnelRoute, ConnectsToTheBrokerThroughTheTunnel) {
    testing::TestCertificates certificates;
    // The issuing CA is trusted in this process, so the client accepts the endpoint's certificate,
    // which is issued for both localhost and 127.0.0.1.
    certificates.trust_in_this_process();
    const auto server = certificates.issue("tunnel", {"localhost", "127.0.0.1"});

    auto gateway = gateway_sim::Gateway::start({});
    ASSERT_TRUE(gateway.has_value()) << gateway.error();
    relay_sim::TunnelEndpointConfig config;
    config.certificate = server.certificate;
    config.private_key = server.private_key;
    config.api_key = "tunnel-key";
    // The endpoint forwards to the simulator's own port, and its api_key matches the key in the
    // connection settings below.
    config.target = {boost::asio::ip::make_address("127.0.0.1"), (*gateway)->port()};
    auto endpoint = relay_sim::TunnelEndpoint::start(std::move(config));
    ASSERT_TRUE(endpoint.has_value()) << endpoint.error().text;

    auto app = std::make_shared<testing::RecordingAppHandle>();
    // ibkr_rows 25 in the state: the broker connection still asks for 10 rows.
    auto state =
        std::make_shared<AppState>(ConnectionSettings{.remote = "",
                                                      .protocol = "quic-tunnel",
                                                      .quic_url = "",
                                                      .tunnel_quic_url = (*endpoint)->url(),
                                                      .tunnel_ibkr_host = "gw.lan:4001",
                                                      .api_key = "tunnel-key"},
                                   10, 25, true);
    log::LogCapture log;
    const auto started = runtime::block_on(start_connection(app, state, "VRL"));
    ASSERT_TRUE(started.has_value()) << started.error().text;

    EXPECT_EQ(app->payloads("connection-status"),
              std::vector<std::string>{
                  R"({"connected":true,"symbol":"VRL","ibkr_rows":25,"protocol":"quic-tunnel"})"});
    bool logged_start = false;
    // The start line names the local listener, then the endpoint URL, then the broker host from
    // the settings; that host is reported even though the endpoint's real target is the simulator.
    for (const auto& line : log.messages()) {
        logged_start |= line.starts_with("L2 GUI: tunnel started on 127.0.0.1:") &&
                        line.ends_with(" -> " + (*endpoint)->url() + " -> gw.lan:4001");
    }
    EXPECT_TRUE(logged_start);

    // Nothing feeds depth status or LULD here: the LULD task says hello and goodbye at once.
    ASSERT_TRUE(app->wait_for_count("luld-connection-status", 2));
    EXPECT_EQ(app->payloads("luld-connection-status"),
              (std::vector<std::string>{R"({"connected":true})", R"({"connected":false})"}));
    ASSERT_TRUE(app->wait_for("company-info"));
    EXPECT_EQ(app->payloads("company-info")[0],
              R"({"long_name":"Vorel Simulated Holdings Inc","industry":"Technology",)"
              R"("category":"Software"})");
    // Depth is sent only after the simulator has seen a market depth request, so the row arrives
    // for an existing subscription.
    ASSERT_TRUE((*gateway)->wait_for_request(gateway_sim::RequestKind::MarketDepth));

    (*gateway)->send_market_maker_depth(0, "NSDQ", 0, 1, 10.25, "300");
    ASSERT_TRUE(app->wait_for("depth-update"));
    // Only the start of the payload is compared; the remaining fields are metrics this test does
    // not fix.
    EXPECT_TRUE(app->payloads("depth-update")[0].starts_with(
        R"({"bids":[{"price":10.25,"total_size":300,"exchanges":[["NSDQ",300]]}],"asks":[],)"));

    runtime::block_on(stop_streams(*state));
    // After stopping, the test waits for the simulator to report no open sessions, which shows the
    // broker connection was closed.
    EXPECT_TRUE((*gateway)->wait_for_open_sessions(0));
}

}  // namespace
}  // namespace orderlens
