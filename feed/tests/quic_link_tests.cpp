// The QUIC link set-up: URL rules, the lines the clients write, the reply reader, and the auth
// exchange against the relay simulator on loopback.
#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <string>
#include <thread>

#include "feed/src/quic_link.hpp"
#include "feed/tests/quic_test_support.hpp"
#include "platform/log/log_capture.hpp"
#include "platform/quic/server_endpoint.hpp"
#include "platform/runtime/task.hpp"

namespace orderlens::quic_link {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::udp;
using namespace std::chrono_literals;

// ---- URL rules, without the network.

struct UrlCase {
    // The input given to parse_quic_url.
    const char* url;
    const char* host;     // the host to resolve, or "" for an address literal
    const char* literal;  // the address literal, or ""
    // The expected port; 0 in the error cases, where it is not checked.
    std::uint16_t port;
    const char* error;  // the error text, or "" when the URL is good
};

// Runs each UrlCase as its own test instance.
class QuicUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(QuicUrl, SplitsOrRefuses) {
    const auto& c = GetParam();
    const auto target = parse_quic_url(c.url);
    // An error case must fail with exactly this text, and no other field is checked.
    if (*c.error != '\0') {
        ASSERT_FALSE(target) << c.url;
        EXPECT_EQ(target.error().text, c.error);
        return;
    }
    ASSERT_TRUE(target) << target.error().text;
    EXPECT_EQ(target->port, c.port);
    // A literal yields a ready endpoint and leaves no host to look up; otherwise the host text is
    // kept for later resolution.
    if (*c.literal != '\0') {
        ASSERT_TRUE(target->address);
        EXPECT_EQ(*target->address, udp::endpoint(make_address(c.literal), c.port));
    } else {
        EXPECT_FALSE(target->address);
        EXPECT_EQ(target->host, c.host);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuicUrl,
    ::testing::Values(
        UrlCase{"quic://relayhost:4433", "relayhost", "", 4433, ""},
        UrlCase{"quic://192.0.2.7:4433", "", "192.0.2.7", 4433, ""},
        UrlCase{"quic://[2001:db8::1]:4433", "", "2001:db8::1", 4433, ""},
        UrlCase{"quic://[::1]:4433", "", "::1", 4433, ""},
        UrlCase{"quic://::1:4433", "::1", "", 4433, ""},
        UrlCase{"quic://relayhost:+4433", "relayhost", "", 4433, ""},
        UrlCase{"quic://relayhost:004433", "relayhost", "", 4433, ""},
        UrlCase{"quic://192.0.2.7:+4433", "192.0.2.7", "", 4433, ""},
        UrlCase{"QUIC://relayhost:4433", "", "", 0, "QUIC URL must start with quic://"},
        UrlCase{" quic://relayhost:4433", "", "", 0, "QUIC URL must start with quic://"},
        UrlCase{"", "", "", 0, "QUIC URL must start with quic://"},
        UrlCase{"quic://relayhost", "", "", 0, "QUIC URL must include port: relayhost"},
        UrlCase{"quic://relayhost:", "", "", 0,
                "Invalid port '': cannot parse integer from empty string"},
        UrlCase{"quic://relayhost:4433/path", "", "", 0,
                "Invalid port '4433/path': invalid digit found in string"},
        UrlCase{"quic://relayhost:70000", "", "", 0,
                "Invalid port '70000': number too large to fit in target type"},
        UrlCase{"quic://relayhost:65536", "", "", 0,
                "Invalid port '65536': number too large to fit in target type"},
        UrlCase{"quic://relayhost:+", "", "", 0, "Invalid port '+': invalid digit found in string"},
        UrlCase{"quic://relayhost:-1", "", "", 0,
                "Invalid port '-1': invalid digit found in string"},
        UrlCase{"quic://relayhost:++1", "", "", 0,
                "Invalid port '++1': invalid digit found in string"}));

TEST(QuicTargetResolution, LiteralsNeedNoLookupAndNameTheServerByAddress) {
    // A literal resolves without any lookup, and its address text becomes the server name.
    const auto literal = resolve_quic_target(*parse_quic_url("quic://192.0.2.7:4433"));
    ASSERT_TRUE(literal);
    EXPECT_EQ(literal->remote, udp::endpoint(make_address("192.0.2.7"), 4433));
    EXPECT_EQ(literal->server_name, "192.0.2.7");

    const auto v6 = resolve_quic_target(*parse_quic_url("quic://[2001:db8:0::1]:4433"));
    ASSERT_TRUE(v6);
    // The server name is the address in its compact form, so "2001:db8:0::1" becomes
    // "2001:db8::1".
    EXPECT_EQ(v6->server_name, "2001:db8::1");

    // An address host goes through the split path, and keeps its text as the server name.
    const auto host = resolve_quic_target(*parse_quic_url("quic://192.0.2.7:+4433"));
    ASSERT_TRUE(host);
    EXPECT_EQ(host->remote, udp::endpoint(make_address("192.0.2.7"), 4433));
    EXPECT_EQ(host->server_name, "192.0.2.7");

    // "localhost" must resolve to the IPv4 loopback, and the name itself is kept for certificate
    // checks.
    const auto named = resolve_quic_target(*parse_quic_url("quic://localhost:4433"));
    ASSERT_TRUE(named);
    EXPECT_EQ(named->remote, udp::endpoint(make_address("127.0.0.1"), 4433));
    EXPECT_EQ(named->server_name, "localhost");
}

TEST(QuicTargetResolution, UnknownHostFailsWithTheResolverText) {
    // The .invalid top-level domain is reserved and never resolves; only the prefix is checked,
    // since the rest of the text comes from the system resolver.
    const auto resolved = resolve_quic_target(*parse_quic_url("quic://no-such-host.invalid:4433"));
    ASSERT_FALSE(resolved);
    EXPECT_TRUE(
        resolved.error().text.starts_with("DNS resolution failed for 'no-such-host.invalid': "))
        << resolved.error().text;
}

// ---- The lines the clients write.

TEST(QuicLines, AreCompactJsonWithTheirMembersInOrder) {
    EXPECT_EQ(auth_line(std::string("k-123")), "{\"action\":\"auth\",\"api_key\":\"k-123\"}\n");
    // A missing key is written as an empty string, not left out.
    EXPECT_EQ(auth_line(std::nullopt), "{\"action\":\"auth\",\"api_key\":\"\"}\n");
    EXPECT_EQ(auth_line(std::string("a\"b\\c\n\x01")),
              "{\"action\":\"auth\",\"api_key\":\"a\\\"b\\\\c\\n\\u0001\"}\n");
    EXPECT_EQ(subscribe_line("VRL"), "{\"action\":\"subscribe\",\"symbol\":\"VRL\"}\n");
    EXPECT_EQ(luld_subscribe_line("VRL"), "{\"action\":\"subscribe_luld\",\"symbol\":\"VRL\"}\n");
    EXPECT_EQ(set_depth_line("VRL", 25),
              "{\"action\":\"set_depth\",\"symbol\":\"VRL\",\"depth\":25}\n");
    // The depth is written as given, negative values included.
    EXPECT_EQ(set_depth_line("VRL", -3),
              "{\"action\":\"set_depth\",\"symbol\":\"VRL\",\"depth\":-3}\n");
    // Only the tab is escaped; non-ASCII text and byte 0x7f pass through as they are.
    EXPECT_EQ(json_string("é\t\x7f"), "\"é\\t\x7f\"");
}

TEST(QuicReplyText, Utf8FaultsAreDescribedLikeTheDecoderDoes) {
    // Valid text gives nothing.
    EXPECT_EQ(utf8_error("plain {\"ok\"} é"), std::nullopt);
    // The index is where the bad sequence starts. The byte count is how much of it was valid
    // before it failed, and a byte that cannot start a sequence counts as 1. A sequence cut short
    // by the end of the text is reported as incomplete instead.
    EXPECT_EQ(utf8_error("ab\xff"), "invalid utf-8 sequence of 1 bytes from index 2");
    EXPECT_EQ(utf8_error("a\xc3"), "incomplete utf-8 byte sequence from index 1");
    EXPECT_EQ(utf8_error("a\xe2\x82x"), "invalid utf-8 sequence of 2 bytes from index 1");
    EXPECT_EQ(utf8_error("\xed\xa0\x80"), "invalid utf-8 sequence of 1 bytes from index 0");
    EXPECT_EQ(utf8_error("\xf0\x9f\x98"), "incomplete utf-8 byte sequence from index 0");
    EXPECT_EQ(utf8_error("\xc0\x80"), "invalid utf-8 sequence of 1 bytes from index 0");
}

// ---- Against the relay simulator.

using testing::QuicRelayTest;

class QuicLinkTest : public QuicRelayTest {
  protected:
    // Each call uses its own stop sender that is never raised, so only a stop-free outcome can
    // come back. The inner optional is empty when the stop wins (see
    // StopSignalWinsOverTheHandshake).
    static std::expected<std::optional<QuicLink>, Error> open_relay(
        const std::string& url, std::optional<std::string> key) {
        runtime::StopSender stop_sender;
        auto stop = stop_sender.subscribe();
        return runtime::block_on(open_relay_link(url, std::move(key), stop));
    }

    // The error of a relay link to an endpoint that answers the auth line with `reply`.
    std::string auth_error_with_reply(std::string reply, bool finish = false) {
        relay_sim::QuicEndpointConfig config;
        config.auth_reply = std::move(reply);
        config.finish_after_reply = finish;
        auto relay = start_relay(std::move(config));
        auto link = open_relay(relay->url(), std::string("key"));
        return link ? "passed" : link.error().text;
    }
};

TEST_F(QuicLinkTest, AuthenticatesWithTheKeyAndWritesTheExactAuthLine) {
    relay_sim::QuicEndpointConfig config;
    config.api_key = "secret";
    auto relay = start_relay(std::move(config));
    // The capture starts just before the link opens, so it holds the client's lines for this test.
    log::LogCapture log;
    auto link = open_relay(relay->url(), std::string("secret"));
    ASSERT_TRUE(link) << link.error().text;
    // The link exists, meaning the stop did not cut the open short.
    ASSERT_TRUE(*link);
    EXPECT_EQ((*link)->remote, udp::endpoint(make_address("127.0.0.1"), relay->port()));
    // The connection has no close reason, so it is still open after auth.
    EXPECT_FALSE((*link)->connection.close_reason());
    ASSERT_TRUE(relay->wait_for_lines(1));
    EXPECT_EQ(relay->control_bytes(1), "{\"action\":\"auth\",\"api_key\":\"secret\"}\n");
    // A successful open logs only the connected line.
    EXPECT_EQ(log.lines(),
              (std::vector<log::CapturedLine>{
                  {log::Level::Info, std::string(log::kQuicClient),
                   "L2 QUIC: connected to 127.0.0.1:" + std::to_string(relay->port())}}));
}

TEST_F(QuicLinkTest, WrongKeyFailsWithTheWholeReply) {
    relay_sim::QuicEndpointConfig config;
    config.api_key = "secret";
    auto relay = start_relay(std::move(config));
    auto link = open_relay(relay->url(), std::string("wrong"));
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().text,
              "QUIC auth failed: {\"status\":\"error\",\"message\":\"invalid api key\"}");
}

// A tunnel endpoint reduced to its auth exchange: one connection, one reply.
class TunnelAuthServer {
  public:
    // The TLS config offers only the tunnel's application protocol. Binding to port 0 picks a free
    // loopback port. Failures are reported with EXPECT, and the serving task is started in the
    // constructor.
    TunnelAuthServer(const testing::ServerCertificate& certificate, std::string reply) {
        auto tls = quic::ServerTlsConfig::make(certificate.certificate, certificate.private_key,
                                               {std::string(kTunnelProtocol)});
        EXPECT_TRUE(tls);
        auto server = quic::ServerEndpoint::bind(udp::endpoint(make_address("127.0.0.1"), 0), *tls);
        EXPECT_TRUE(server);
        server_ = std::make_unique<quic::ServerEndpoint>(std::move(*server));
        // The task holds a reference to the endpoint; keeping the endpoint on the heap gives it a
        // fixed address for the task's whole life.
        serving_ = runtime::spawn_joinable(
            [](quic::ServerEndpoint& server, std::string reply) -> runtime::Task<void> {
                // The task serves exactly one connection: it accepts it, takes its first
                // bidirectional stream, reads one line and writes the reply.
                auto connection = co_await server.accept();
                auto control = co_await connection->accept_bidi();
                auto line = co_await read_control_line(control->recv);
                EXPECT_TRUE(line);
                {
                    const auto awaited = co_await control->send.write_all(reply);
                    EXPECT_TRUE(awaited);
                }
                // The connection is kept open until it closes, so the client reads the reply on a
                // live connection.
                co_await connection->closed();
            }(*server_, std::move(reply)));
    }
    ~TunnelAuthServer() {
        // The endpoint is closed before the serving task is joined.
        server_->close();
        runtime::block_on(serving_.join());
    }

    std::string url() const {
        return "quic://127.0.0.1:" + std::to_string(server_->local_address().port());
    }
    // The endpoint without the scheme, in the form the tunnel's connected lines use.
    std::string address() const {
        return "127.0.0.1:" + std::to_string(server_->local_address().port());
    }

  private:
    std::unique_ptr<quic::ServerEndpoint> server_;
    runtime::JoinHandle serving_;
};

TEST_F(QuicLinkTest, TunnelVariantLogsEachStepUnderItsTarget) {
    TunnelAuthServer server(*relay_certificate_, "{\"status\":\"ok\"}\n");
    log::LogCapture log;
    auto link = runtime::block_on(open_tunnel_link(server.url(), std::string("key")));
    ASSERT_TRUE(link) << link.error().text;
    const std::string target(log::kTunnelClient);
    // The tunnel writes three info lines under its own target, in this order: connecting (URL and
    // address), QUIC connected, authenticated.
    EXPECT_EQ(log.lines(),
              (std::vector<log::CapturedLine>{
                  {log::Level::Info, target,
                   "Tunnel connecting to " + server.url() + " (" + server.address() + ")"},
                  {log::Level::Info, target, "Tunnel QUIC connected to " + server.address()},
                  {log::Level::Info, target, "Tunnel authenticated with " + server.url()}}));
}

TEST_F(QuicLinkTest, TunnelVariantNamesItsAuthFailure) {
    TunnelAuthServer server(*relay_certificate_, "{\"status\":\"denied\"}\n");
    auto link = runtime::block_on(open_tunnel_link(server.url(), std::string("key")));
    ASSERT_FALSE(link);
    // The tunnel uses its own prefix, and the reply is kept whole.
    EXPECT_EQ(link.error().text, "Tunnel auth failed: {\"status\":\"denied\"}");
}

TEST_F(QuicLinkTest, ApplicationProtocolMustMatch) {
    auto relay = start_relay();  // speaks the relay's protocol only
    auto link = runtime::block_on(open_tunnel_link(relay->url(), std::string("key")));
    ASSERT_FALSE(link);
    // The handshake fails because the relay does not offer the tunnel's protocol; only the phrase
    // in the error is checked.
    EXPECT_NE(link.error().text.find("application protocol"), std::string::npos)
        << link.error().text;
}

// The reply test: the word ok in double quotes anywhere in the line, case kept.
struct ReplyCase {
    // Names the test instance.
    const char* label;
    std::string reply;
    // Whether the endpoint ends the stream after the reply.
    bool finish;
    std::string outcome;  // "passed" or the error text
};

class QuicAuthReply : public QuicLinkTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(QuicAuthReply, PassesOnlyWithQuotedOk) {
    const auto& c = GetParam();
    EXPECT_EQ(auth_error_with_reply(c.reply, c.finish), c.outcome);
}

// The check is purely textual, so {"ok":false} passes. Case is kept, and an unquoted ok fails.
// Only the line feed is stripped, so a carriage return stays in the error. 4 + 4092 = 4096 bytes
// before the line feed pass, and 4097 fail. The UTF-8 check runs before the ok search, so "ok"
// followed by 0xff fails at index 4. Only the first line is read.
INSTANTIATE_TEST_SUITE_P(
    Replies, QuicAuthReply,
    ::testing::Values(ReplyCase{"status_ok", "{\"status\":\"ok\"}\n", false, "passed"},
                      ReplyCase{"ok_member_false", "{\"ok\":false}\n", false, "passed"},
                      ReplyCase{"capital_ok", "{\"status\":\"OK\"}\n", false,
                                "QUIC auth failed: {\"status\":\"OK\"}"},
                      ReplyCase{"bare_ok", "ok\n", false, "QUIC auth failed: ok"},
                      ReplyCase{"carriage_return_kept", "{\"status\":\"no\"}\r\n", false,
                                "QUIC auth failed: {\"status\":\"no\"}\r"},
                      ReplyCase{"line_of_4096", "\"ok\"" + std::string(4092, ' ') + "\n", false,
                                "passed"},
                      ReplyCase{"line_of_4097", "\"ok\"" + std::string(4093, ' ') + "\n", false,
                                "Response too large"},
                      ReplyCase{"ended_without_line_feed", "{\"status\":\"ok\"}", true,
                                "read_line failed: stream finished early"},
                      ReplyCase{"not_utf8", "\"ok\"\xff\n", false,
                                "invalid utf-8 sequence of 1 bytes from index 4"},
                      ReplyCase{"only_first_line_counts", "{\"status\":\"no\"}\n\"ok\"\n", false,
                                "QUIC auth failed: {\"status\":\"no\"}"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(QuicLinkTest, ServerCertificateForAnotherNameIsRefused) {
    // The certificate names only other.test, so it cannot match "localhost".
    const auto other = certificates_->issue("other-name", {"other.test"});
    relay_sim::QuicEndpointConfig config;
    config.certificate = other.certificate;
    config.private_key = other.private_key;
    auto relay = start_relay(std::move(config));
    auto link = open_relay("quic://localhost:" + std::to_string(relay->port()), std::nullopt);
    ASSERT_FALSE(link);
    EXPECT_NE(link.error().text.find("invalid peer certificate"), std::string::npos)
        << link.error().text;
    // A connection refused during the handshake is never counted as a link.
    EXPECT_EQ(relay->links_opened(), 0u);
}

TEST_F(QuicLinkTest, HostNameUrlVerifiesAgainstTheName) {
    auto relay = start_relay();
    // The default relay certificate must verify for the name "localhost".
    auto link = open_relay("quic://localhost:" + std::to_string(relay->port()), std::nullopt);
    ASSERT_TRUE(link) << link.error().text;
    EXPECT_TRUE(*link);
}

TEST_F(QuicLinkTest, Ipv6AddressesCannotBeReachedFromTheIpv4Endpoint) {
    // Both spellings reach [::1]:4433, one as a literal and one through resolution, and both fail
    // the same way. No relay listens at that address.
    for (const char* url : {"quic://::1:4433", "quic://[::1]:4433"}) {
        auto link = open_relay(url, std::nullopt);
        ASSERT_FALSE(link) << url;
        EXPECT_EQ(link.error().text, "invalid remote address: [::1]:4433") << url;
    }
}

TEST_F(QuicLinkTest, StopSignalWinsOverTheHandshake) {
    // A UDP socket that reads the client's first packet and never answers.
    boost::asio::io_context io;
    udp::socket silent(io, udp::endpoint(make_address("127.0.0.1"), 0));
    const auto url = "quic://127.0.0.1:" + std::to_string(silent.local_endpoint().port());
    runtime::StopSender stop_sender;
    auto stop = stop_sender.subscribe();
    log::LogCapture log;
    // Filled in by the task, so an empty optional after the join would mean the task never got a
    // result.
    std::optional<std::expected<std::optional<QuicLink>, Error>> result;
    // The coroutine takes `stop` and `result` by reference; both outlive it because it is joined
    // before the test returns.
    auto opening = runtime::spawn_joinable(
        [](std::string url, runtime::StopReceiver& stop,
           std::optional<std::expected<std::optional<QuicLink>, Error>>& result)
            -> runtime::Task<void> {
            auto opened = co_await open_relay_link(url, std::nullopt, stop);
            result = std::move(opened);
        }(url, stop, result));
    std::array<std::uint8_t, 2048> packet;
    udp::endpoint from;
    // Blocks until the client's first packet arrives, so the stop is raised mid-handshake.
    silent.receive_from(boost::asio::buffer(packet), from);  // the handshake has begun
    stop_sender.raise();
    runtime::block_on(opening.join());
    ASSERT_TRUE(result);
    ASSERT_TRUE(*result) << (*result).error().text;
    // The stop gives a success holding no link, not an error, and nothing is logged.
    EXPECT_FALSE(**result);
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace orderlens::quic_link
