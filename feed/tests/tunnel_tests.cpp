// The QUIC tunnel end to end on loopback: local TCP clients, the tunnel's listener and its
// shared QUIC link, the relay simulator's tunnel endpoint with a real certificate from a
// throw-away CA, and a TCP server behind it driven by the test.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "feed/src/args.hpp"
#include "feed/src/ibkr_connect.hpp"
#include "feed/src/quic_link.hpp"
#include "feed/src/tunnel_link_slot.hpp"
#include "feed/src/tunnel_start.hpp"
#include "feed/tests/tunnel_test_support.hpp"
#include "platform/log/log_capture.hpp"
#include "platform/runtime/task.hpp"
#include "tests/support/test_certificates.hpp"
#include "tools/gateway-sim/gateway.hpp"
#include "tools/relay-sim/tunnel_endpoint.hpp"

namespace orderlens::tunnel_client {
namespace {

using namespace testing;
using relay_sim::TunnelEndpoint;

constexpr const char* kKey = "secret-key";
constexpr const char* kShutdownSeen = "closed by peer: shutdown (code 0)";

// The descriptor of this process's socket that listens at `address`, or -1. The tunnel keeps
// its listener to itself; the test finds it this way to make its accept fail.
int listening_socket_at(const tcp::endpoint& address) {
    for (int fd = 0; fd < 4096; ++fd) {
        int listens = 0;
        socklen_t size = sizeof listens;
        sockaddr_in bound{};
        socklen_t bound_size = sizeof bound;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listens, &size) == 0 && listens != 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_size) == 0 &&
            bound.sin_family == AF_INET && to_endpoint(bound) == address) {
            return fd;
        }
    }
    return -1;
}

class Tunnel : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        certificates_ = new orderlens::testing::TestCertificates();
        certificates_->trust_in_this_process();
        server_ = new orderlens::testing::ServerCertificate(
            certificates_->issue("tunnel", {"localhost", "127.0.0.1"}));
    }
    static void TearDownTestSuite() {
        delete server_;
        delete certificates_;
    }

    void SetUp() override {
        relay_sim::TunnelEndpointConfig config;
        config.certificate = server_->certificate;
        config.private_key = server_->private_key;
        config.api_key = kKey;
        config.target = gateway_.address();
        auto started = TunnelEndpoint::start(std::move(config));
        ASSERT_TRUE(started) << started.error().text;
        endpoint_ = std::move(*started);
    }

    // Every accept loop this test started has ended before the next test logs anything.
    void TearDown() override {
        stop_.raise();
        EXPECT_TRUE(log_.wait_for_count("Tunnel accept loop shutting down", running_loops_));
        endpoint_.reset();
    }

    // Starts the tunnel towards the endpoint (or another URL) and returns its local address.
    tcp::endpoint start(std::optional<std::string> url = std::nullopt) {
        auto local = runtime::block_on(
            start_tunnel(url.value_or(endpoint_->url()), kKey, "ibkr", stop_.subscribe()));
        EXPECT_TRUE(local) << local.error().text;
        running_loops_ += local ? 1 : 0;
        return local.value_or(tcp::endpoint());
    }

    // A local client whose first bytes have crossed the tunnel, with the far end's socket.
    std::pair<TestSocket, TestSocket> carried_pair(const tcp::endpoint& local) {
        auto client = TestSocket::connect(local);
        EXPECT_TRUE(client);
        EXPECT_TRUE(client->write("ping"));
        auto far = gateway_.accept();
        EXPECT_TRUE(far);
        EXPECT_EQ(far->read(4), "ping");
        return {std::move(*client), std::move(*far)};
    }

    std::vector<std::string> tunnel_messages() const {
        std::vector<std::string> out;
        for (const auto& line : log_.lines()) {
            if (line.target == log::kTunnelClient) {
                out.push_back(line.message);
            }
        }
        return out;
    }

    std::size_t count(std::string_view message) const {
        const auto messages = tunnel_messages();
        return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), message));
    }

    std::string connecting_line() const {
        return fmt::format("Tunnel connecting to {} (127.0.0.1:{})", endpoint_->url(),
                           endpoint_->port());
    }

    static std::string session_ended(const TestSocket& client, std::string_view error) {
        return fmt::format("Tunnel session from {} ended: {}",
                           fmt::streamed(client.local_address()), error);
    }

    // The port refuses connections once the listener is closed.
    static bool refuses_connections(const tcp::endpoint& local) {
        return wait_until([&] { return !TestSocket::connect(local); });
    }

    static orderlens::testing::TestCertificates* certificates_;
    static orderlens::testing::ServerCertificate* server_;

    log::LogCapture log_;
    TestListener gateway_;
    std::unique_ptr<TunnelEndpoint> endpoint_;
    runtime::StopSender stop_;
    std::size_t running_loops_ = 0;
};

orderlens::testing::TestCertificates* Tunnel::certificates_ = nullptr;
orderlens::testing::ServerCertificate* Tunnel::server_ = nullptr;

TEST_F(Tunnel, StartsOnLoopbackWithoutTouchingTheNetwork) {
    const auto local = start();
    EXPECT_EQ(local.address().to_string(), "127.0.0.1");
    EXPECT_NE(local.port(), 0);
    EXPECT_EQ(tunnel_messages(), std::vector<std::string>{fmt::format("Tunnel listener bound on {}",
                                                                      fmt::streamed(local))});
    EXPECT_EQ(endpoint_->links_opened(), 0u);
}

TEST_F(Tunnel, FirstConnectionSetsUpTheLinkAndCarriesBytesBothWays) {
    const auto local = start();
    auto [client, far] = carried_pair(local);
    ASSERT_TRUE(far.write("pong"));
    EXPECT_EQ(client.read(4), "pong");

    EXPECT_EQ(
        tunnel_messages(),
        (std::vector<std::string>{
            fmt::format("Tunnel listener bound on {}", fmt::streamed(local)), connecting_line(),
            fmt::format("Tunnel QUIC connected to 127.0.0.1:{}", endpoint_->port()),
            fmt::format("Tunnel authenticated with {}", endpoint_->url())}));
    EXPECT_EQ(endpoint_->auth_lines(),
              std::vector<std::string>{R"({"action":"auth","api_key":"secret-key"})"});
    EXPECT_EQ(endpoint_->service_lines(), std::vector<std::string>{R"({"service":"ibkr"})"});
}

TEST_F(Tunnel, ConnectionsArrivingTogetherShareOneLink) {
    const auto local = start();
    endpoint_->hold_auth_replies(true);
    auto first = TestSocket::connect(local);
    auto second = TestSocket::connect(local);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(endpoint_->wait_for_auth_lines(1));
    endpoint_->hold_auth_replies(false);

    ASSERT_TRUE(first->write("one"));
    ASSERT_TRUE(second->write("two"));
    auto far_a = gateway_.accept();
    auto far_b = gateway_.accept();
    ASSERT_TRUE(far_a && far_b);
    std::vector<std::string> arrived{far_a->read(3), far_b->read(3)};
    std::sort(arrived.begin(), arrived.end());
    EXPECT_EQ(arrived, (std::vector<std::string>{"one", "two"}));

    EXPECT_EQ(count(connecting_line()), 1u);
    EXPECT_EQ(endpoint_->links_opened(), 1u);
    EXPECT_EQ(endpoint_->service_lines().size(), 2u);
}

TEST_F(Tunnel, LinkDroppedByTheFarEndIsSetUpAgainForTheNextConnection) {
    const std::string lost = "Tunnel QUIC connection lost, reconnecting...";
    const auto local = start();
    {
        auto [client, far] = carried_pair(local);
        endpoint_->drop_links();
        // The dropped link ends the client's receiving direction.
        EXPECT_EQ(client.read_to_end(), "");
    }
    EXPECT_EQ(count(lost), 0u);

    // A set-up that fails leaves the closed link stored, so the next one says so again.
    endpoint_->reject_keys(true);
    auto refused = TestSocket::connect(local);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->read_to_end(), "");
    ASSERT_TRUE(log_.wait_for(session_ended(
        *refused, R"(Tunnel auth failed: {"status":"error","message":"invalid api key"})")));
    EXPECT_EQ(count(lost), 1u);

    endpoint_->reject_keys(false);
    auto [client, far] = carried_pair(local);
    ASSERT_TRUE(far.write("back"));
    EXPECT_EQ(client.read(4), "back");
    EXPECT_EQ(count(lost), 2u);
    EXPECT_EQ(count(connecting_line()), 3u);
    EXPECT_EQ(endpoint_->links_opened(), 3u);

    // The lost line comes before the set-up it leads to.
    const auto messages = tunnel_messages();
    const auto last_lost = std::find(messages.rbegin(), messages.rend(), lost);
    ASSERT_NE(last_lost, messages.rend());
    EXPECT_EQ(*std::prev(last_lost), connecting_line());
}

// A connection whose set-up or service handshake the far end turns down is closed before any
// byte reaches it, with its WARN line; the link stays usable where it was made.
TEST_F(Tunnel, RefusalsEndTheConnectionBeforeAnyByte) {
    struct Case {
        bool reject_keys;
        bool refuse_services;
        std::string error;
    };
    const Case cases[] = {
        {true, false, R"(Tunnel auth failed: {"status":"error","message":"invalid api key"})"},
        {false, true, R"(Tunnel handshake failed: {"status":"error","message":"service refused"})"},
    };
    const auto local = start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        endpoint_->reject_keys(c.reject_keys);
        endpoint_->refuse_services(c.refuse_services);
        auto client = TestSocket::connect(local);
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->write("request"));
        EXPECT_EQ(client->read_to_end(), "");
        EXPECT_TRUE(log_.wait_for(session_ended(*client, c.error)));
    }
    EXPECT_FALSE(gateway_.accept(0ms));
}

TEST_F(Tunnel, MalformedUrlFailsOnlyAtTheFirstConnection) {
    struct Case {
        std::string url;
        std::string error;
    };
    const Case cases[] = {
        {"", "QUIC URL must start with quic://"},
        {"QUIC://127.0.0.1:4433", "QUIC URL must start with quic://"},
        {"quic://localhost", "QUIC URL must include port: localhost"},
        {"quic://localhost:4433/path", "Invalid port '4433/path': invalid digit found in string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto local = start(c.url);
        ASSERT_NE(local.port(), 0);
        auto client = TestSocket::connect(local);
        ASSERT_TRUE(client);
        EXPECT_EQ(client->read_to_end(), "");
        EXPECT_TRUE(log_.wait_for(session_ended(*client, c.error)));
    }
    EXPECT_EQ(endpoint_->links_opened(), 0u);
}

// The two orders in which the peers end their directions: each side still gets what the other
// sends after its own end, and sees the other's end.
TEST_F(Tunnel, HalfClosesCrossTheTunnelInEitherOrder) {
    const auto local = start();
    {
        SCOPED_TRACE("local client ends first");
        auto [client, far] = carried_pair(local);
        client.shutdown_send();
        EXPECT_EQ(far.read_to_end(), "");
        ASSERT_TRUE(far.write("answer after your end"));
        far.shutdown_send();
        EXPECT_EQ(client.read_to_end(), "answer after your end");
    }
    {
        SCOPED_TRACE("far end ends first");
        auto [client, far] = carried_pair(local);
        ASSERT_TRUE(far.write("last words"));
        far.shutdown_send();
        EXPECT_EQ(client.read_to_end(), "last words");
        ASSERT_TRUE(client.write(" still heard"));
        client.shutdown_send();
        EXPECT_EQ(far.read_to_end(), " still heard");
    }
    EXPECT_EQ(endpoint_->links_opened(), 1u);
}

TEST_F(Tunnel, StopClosesTheLinkAndTheListenerWhileConnectionsCopy) {
    const auto local = start();
    auto [client, far] = carried_pair(local);
    stop_.raise();
    ASSERT_TRUE(log_.wait_for("Tunnel accept loop shutting down"));
    ASSERT_TRUE(endpoint_->wait_for_links_closed(1));
    EXPECT_EQ(endpoint_->close_reasons(), std::vector<std::string>{kShutdownSeen});
    // The closed link shuts the local connection's receiving direction at once.
    EXPECT_EQ(client.read_to_end(), "");
    EXPECT_TRUE(refuses_connections(local));
    // A write after the close ends the connection task, which closes the socket; it leaves no
    // WARN line, and nothing reaches the far end.
    EXPECT_TRUE(wait_until([&] { return !client.write("too late"); }));
    EXPECT_EQ(far.read_to_end(), "");
    for (const auto& line : log_.lines()) {
        EXPECT_NE(line.level, log::Level::Warn) << line.message;
    }
}

TEST_F(Tunnel, StopWithoutALinkClosesOnlyTheListener) {
    const auto local = start();
    stop_.raise();
    ASSERT_TRUE(log_.wait_for("Tunnel accept loop shutting down"));
    EXPECT_TRUE(refuses_connections(local));
    EXPECT_EQ(endpoint_->links_opened(), 0u);
}

TEST_F(Tunnel, StopDuringASetUpWaitsForItAndClosesTheNewLink) {
    const auto local = start();
    endpoint_->hold_auth_replies(true);
    auto client = TestSocket::connect(local);
    ASSERT_TRUE(client);
    ASSERT_TRUE(endpoint_->wait_for_auth_lines(1));
    stop_.raise();
    ASSERT_TRUE(log_.wait_for("Tunnel accept loop shutting down"));
    endpoint_->hold_auth_replies(false);

    ASSERT_TRUE(endpoint_->wait_for_links_closed(1));
    EXPECT_EQ(endpoint_->close_reasons(), std::vector<std::string>{kShutdownSeen});
    const auto messages = tunnel_messages();
    const auto authenticated =
        std::find(messages.begin(), messages.end(),
                  fmt::format("Tunnel authenticated with {}", endpoint_->url()));
    const auto shutting_down =
        std::find(messages.begin(), messages.end(), "Tunnel accept loop shutting down");
    ASSERT_NE(authenticated, messages.end());
    EXPECT_LT(shutting_down, authenticated);
    // The connection task fails on the link closed under it.
    EXPECT_EQ(client->read_to_end(), "");
    EXPECT_TRUE(refuses_connections(local));
}

// Run as root, a client started as the user nobody must not get through.
TEST_F(Tunnel, ConnectionFromAnotherUserIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "starting a client as another user needs root";
    }
    const auto local = start();
    // The client writes, then reports how many bytes came back before the end.
    const std::string command = fmt::format(
        "timeout 20 setpriv --reuid=65534 --regid=65534 --clear-groups bash -c "
        "'exec 3<>/dev/tcp/127.0.0.1/{}; printf request >&3; cat <&3 2>/dev/null | wc -c' 2>&1",
        local.port());
    FILE* child = ::popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), child) != nullptr) {
        output += buffer;
    }
    EXPECT_EQ(::pclose(child), 0) << output;
    EXPECT_EQ(output, "0\n");

    const auto messages = tunnel_messages();
    const auto refused = std::find_if(messages.begin(), messages.end(), [](const auto& m) {
        return m.starts_with("Tunnel session from 127.0.0.1:") &&
               m.ends_with(" ended: Local peer belongs to another user (uid 65534)");
    });
    EXPECT_NE(refused, messages.end());
    EXPECT_EQ(endpoint_->links_opened(), 0u);
    EXPECT_FALSE(gateway_.accept(0ms));
}

TEST_F(Tunnel, AcceptErrorEndsTheLoopButNotTheRunningConnections) {
    const auto local = start();
    auto [client, far] = carried_pair(local);

    // A listening socket that is shut down fails its next accept with EINVAL.
    const int listening = listening_socket_at(local);
    ASSERT_GE(listening, 0);
    ::shutdown(listening, SHUT_RDWR);
    ASSERT_TRUE(log_.wait_for("Tunnel accept error: Invalid argument"));
    --running_loops_;

    EXPECT_TRUE(refuses_connections(local));
    ASSERT_TRUE(far.write("still here"));
    EXPECT_EQ(client.read(10), "still here");
}

// The broker client's own handshake, through the tunnel to the gateway simulator.
TEST_F(Tunnel, BrokerClientReachesTheGatewayThroughTheTunnel) {
    auto gateway = gateway_sim::Gateway::start({});
    ASSERT_TRUE(gateway) << gateway.error();
    relay_sim::TunnelEndpointConfig config;
    config.certificate = server_->certificate;
    config.private_key = server_->private_key;
    config.target = tcp::endpoint(boost::asio::ip::address_v4::loopback(), (*gateway)->port());
    auto endpoint = TunnelEndpoint::start(std::move(config));
    ASSERT_TRUE(endpoint) << endpoint.error().text;
    const auto local = start((*endpoint)->url());

    Args args = args_default();
    args.host = local.address().to_string();
    args.port = local.port();
    auto client = runtime::block_on(ibkr::connect_ibkr_with_retry(args));
    ASSERT_TRUE(client) << client.error().text;
    EXPECT_EQ((*endpoint)->service_lines(), std::vector<std::string>{R"({"service":"ibkr"})"});
}

// ---- Getting a link, on the slot directly ----

// Two tasks asking while the slot is empty: the first sets up, the second waits for the lock
// and then takes the fresh link; when the set-up fails, the second makes its own attempt.
TEST_F(Tunnel, AcquireWaitsInTurnForOneSetUp) {
    for (const bool reject : {false, true}) {
        SCOPED_TRACE(reject ? "set-up fails" : "set-up succeeds");
        endpoint_->reject_keys(reject);
        const auto links_before = endpoint_->links_opened();
        const auto auth_before = endpoint_->auth_lines().size();
        TunnelLinkSlot slot;
        std::optional<std::expected<quic::Connection, Error>> results[2];
        endpoint_->hold_auth_replies(true);
        runtime::JoinHandle tasks[2];
        for (int i = 0; i < 2; ++i) {
            tasks[i] = runtime::spawn_joinable(
                [](TunnelLinkSlot& slot, std::string url,
                   std::optional<std::expected<quic::Connection, Error>>& result)
                    -> runtime::Task<void> {
                    result = co_await acquire_tunnel_link(slot, std::move(url), kKey);
                }(slot, endpoint_->url(), results[i]));
            if (i == 0) {
                ASSERT_TRUE(endpoint_->wait_for_auth_lines(auth_before + 1));
            }
        }
        ASSERT_TRUE(wait_until([&] { return slot.link.queued() == 1; }));
        endpoint_->hold_auth_replies(false);
        for (auto& task : tasks) {
            runtime::block_on(task.join());
        }
        ASSERT_TRUE(results[0] && results[1]);
        EXPECT_EQ(results[0]->has_value(), !reject);
        EXPECT_EQ(results[1]->has_value(), !reject);
        EXPECT_EQ(endpoint_->links_opened() - links_before, reject ? 2u : 1u);
        const bool stored = runtime::block_on([](TunnelLinkSlot& slot) -> runtime::Task<bool> {
            auto stored = co_await slot.link.lock();
            co_return stored->has_value();
        }(slot));
        EXPECT_EQ(stored, !reject);
        if (!reject) {
            (*results[0])->close(0, "done");
            EXPECT_TRUE((*results[1])->close_reason()) << "both hold the same link";
        }
    }
}

TEST_F(Tunnel, ControlStreamIsHeldUntilItsLinkCloses) {
    auto link = runtime::block_on(quic_link::open_tunnel_link(endpoint_->url(), kKey));
    ASSERT_TRUE(link) << link.error().text;
    auto holding = runtime::spawn_joinable(hold_control_stream(
        std::move(link->control_send), std::move(link->control_recv), link->connection));
    // The link stays usable with its control stream held.
    auto stream = runtime::block_on(link->connection.open_bidi());
    ASSERT_TRUE(stream);
    EXPECT_FALSE(holding.is_finished());

    endpoint_->drop_links();
    EXPECT_TRUE(wait_until([&] { return holding.is_finished(); }));
    runtime::block_on(holding.join());
}

}  // namespace
}  // namespace orderlens::tunnel_client
