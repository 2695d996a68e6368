// The QUIC layer end to end on loopback: a real server endpoint with a certificate from a
// throw-away CA, a real client endpoint that verifies it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/quic/client_endpoint.hpp"
#include "platform/quic/server_endpoint.hpp"
#include "platform/quic/socket_address.hpp"
#include "platform/runtime/select.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/timer.hpp"
#include "tests/support/test_certificates.hpp"

namespace orderlens::quic {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::udp;
using namespace std::chrono_literals;

// The only application protocol offered on both sides unless a test passes others.
constexpr const char* kAlpn = "test-proto";

// Copies the characters byte for byte, with no terminator, e.g. "d" becomes one byte.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Reads a stream to its end.
runtime::Task<std::expected<std::string, Error>> read_to_end(RecvStream& stream) {
    // Read errors are returned at once, and whatever was already read is discarded.
    std::string out;
    std::vector<std::uint8_t> buffer(16 * 1024);
    for (;;) {
        auto read = co_await stream.read(buffer);
        if (!read) {
            co_return std::unexpected(read.error());
        }
        // A read of zero bytes means the peer finished the stream.
        if (*read == 0) {
            co_return out;
        }
        // Appends only the bytes this read returned, not the whole 16 KiB buffer.
        out.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*read));
    }
}

// Sends the bytes on a new unidirectional stream and finishes it.
runtime::Task<void> send_stream(Connection& connection, std::span<const std::uint8_t> bytes) {
    // Each step is checked with EXPECT rather than ASSERT because ASSERT can't return from a
    // coroutine.
    auto stream = co_await connection.open_uni();
    EXPECT_TRUE(stream);
    const auto written = co_await stream->write_all(bytes);
    EXPECT_TRUE(written);
    EXPECT_TRUE(stream->finish());
}

runtime::Task<void> send_stream(Connection& connection, std::string_view text) {
    // Reinterprets the characters as bytes without copying; the text must outlive the awaited
    // send.
    co_await send_stream(
        connection, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

class QuicTransport : public ::testing::Test {
  protected:
    // Built once for the whole suite and kept behind static pointers, so every test and
    // parameterized case shares one test CA; localhost_ is issued for both the name localhost and
    // the address 127.0.0.1.
    static void SetUpTestSuite() {
        certificates_ = new testing::TestCertificates();
        certificates_->trust_in_this_process();
        localhost_ = new testing::ServerCertificate(
            certificates_->issue("localhost", {"localhost", "127.0.0.1"}));
    }
    static void TearDownTestSuite() {
        delete localhost_;
        delete certificates_;
    }

    static ServerEndpoint start_server(const testing::ServerCertificate& certificate,
                                       std::vector<std::string> alpns = {kAlpn}) {
        // Every server in these tests loads its certificate and key from the files of a
        // ServerCertificate.
        auto tls = ServerTlsConfig::make(certificate.certificate, certificate.private_key, alpns);
        EXPECT_TRUE(tls) << tls.error().text;
        // Port 0 lets the system pick a free port; clients learn it from local_address().
        auto server = ServerEndpoint::bind(udp::endpoint(make_address("127.0.0.1"), 0), *tls);
        EXPECT_TRUE(server) << server.error().text;
        return std::move(*server);
    }

    // Starts a handshake; the TLS configuration and the endpoint go out of scope before it ends.
    static std::expected<Connecting, Error> start_connecting(const ServerEndpoint& server,
                                                             const std::string& server_name,
                                                             std::string alpn = kAlpn) {
        auto tls = ClientTlsConfig::make(std::move(alpn));
        if (!tls) {
            return std::unexpected(tls.error());
        }
        // Bound to the IPv4 wildcard, so this endpoint can reach only IPv4 servers.
        auto endpoint = ClientEndpoint::bind(udp::endpoint(make_address("0.0.0.0"), 0));
        if (!endpoint) {
            return std::unexpected(endpoint.error());
        }
        // tls and endpoint are destroyed when this returns, while the handshake is still in
        // progress.
        return endpoint->connect(*tls, server.local_address(), server_name);
    }

    static std::expected<Connection, Error> connect_to(const ServerEndpoint& server,
                                                       const std::string& server_name,
                                                       std::string alpn = kAlpn) {
        auto connecting = start_connecting(server, server_name, std::move(alpn));
        if (!connecting) {
            return std::unexpected(connecting.error());
        }
        // Blocks the calling thread until the handshake succeeds or fails.
        return runtime::block_on(connecting->established());
    }

    static testing::TestCertificates* certificates_;
    static testing::ServerCertificate* localhost_;
};

testing::TestCertificates* QuicTransport::certificates_ = nullptr;
testing::ServerCertificate* QuicTransport::localhost_ = nullptr;

TEST_F(QuicTransport, BidirectionalStreamCarriesBothWaysWithHalfClose) {
    auto server = start_server(*localhost_);
    // The server answers each request with its bytes reversed, after the client's end.
    auto serving = runtime::spawn_joinable([](ServerEndpoint& server) -> runtime::Task<void> {
        auto connection = co_await server.accept();
        EXPECT_TRUE(connection);
        EXPECT_EQ(connection->alpn(), kAlpn);
        auto stream = co_await connection->accept_bidi();
        EXPECT_TRUE(stream);
        auto request = co_await read_to_end(stream->recv);
        EXPECT_TRUE(request);
        // Reversed after the whole request has arrived, e.g. "hello, quic" becomes "ciuq ,olleh".
        std::string reply(request->rbegin(), request->rend());
        {
            const auto awaited = co_await stream->send.write_all(reply);
            EXPECT_TRUE(awaited);
        }
        EXPECT_TRUE(stream->send.finish());
        co_await connection->closed();
    }(server));

    auto connection = connect_to(server, "localhost");
    ASSERT_TRUE(connection) << connection.error().text;
    // The parameter is a copy of the handle, owned by the coroutine frame.
    const auto reply = runtime::block_on([](Connection connection) -> runtime::Task<std::string> {
        auto stream = co_await connection.open_bidi();
        EXPECT_TRUE(stream);
        {
            const auto awaited = co_await stream->send.write_all(std::string_view("hello, quic"));
            EXPECT_TRUE(awaited);
        }
        EXPECT_TRUE(stream->send.finish());
        auto reply = co_await read_to_end(stream->recv);
        // On a failed read, the error text takes the reply's place, so the comparison below shows
        // why it failed.
        co_return reply ? *reply : reply.error().text;
    }(*connection));
    EXPECT_EQ(reply, "ciuq ,olleh");
    connection->close(0, "done");
    runtime::block_on(serving.join());
}

TEST_F(QuicTransport, ServerStreamsAndDatagramsReachTheClient) {
    auto server = start_server(*localhost_);
    constexpr int kStreams = 250;  // more than the peer's initial stream limit
    constexpr int kDatagrams = 50;
    auto serving = runtime::spawn_joinable([](ServerEndpoint& server) -> runtime::Task<void> {
        auto connection = co_await server.accept();
        EXPECT_TRUE(connection);
        // Datagrams are queued before any stream, but the client reads every stream first, so all
        // 50 must stay buffered on the client side until it gets to them.
        for (int i = 0; i < kDatagrams; ++i) {
            const auto queued =
                co_await connection->send_datagram(bytes_of("datagram " + std::to_string(i)));
            EXPECT_TRUE(queued);
        }
        for (int i = 0; i < kStreams; ++i) {
            const std::string text = "stream " + std::to_string(i);
            // Streams are sent one at a time. Because 250 exceeds the initial limit, open_uni can
            // proceed past it only once the client has accepted and drained earlier streams.
            co_await send_stream(*connection, text);
        }
        co_await connection->closed();
    }(server));

    auto connection = connect_to(server, "localhost");
    ASSERT_TRUE(connection) << connection.error().text;
    runtime::block_on([](Connection connection) -> runtime::Task<void> {
        for (int i = 0; i < kStreams; ++i) {
            // Expects streams to be accepted in the order the server opened them.
            auto stream = co_await connection.accept_uni();
            EXPECT_TRUE(stream);
            auto text = co_await read_to_end(*stream);
            EXPECT_EQ(text.value_or(""), "stream " + std::to_string(i));
        }
        // Loopback loses nothing, so every datagram arrives, in order.
        for (int i = 0; i < kDatagrams; ++i) {
            auto datagram = co_await connection.read_datagram();
            EXPECT_EQ(text_of(datagram.value_or(std::vector<std::uint8_t>{})),
                      "datagram " + std::to_string(i));
        }
    }(*connection));
    connection->close(0, "");
    runtime::block_on(serving.join());
}

TEST_F(QuicTransport, LargeStreamArrivesWhole) {
    auto server = start_server(*localhost_);
    // Four bytes past a round million. Each byte is i*7 truncated to eight bits, e.g. i=37 gives
    // 259, stored as 3, so misplaced chunks show up as a mismatch.
    std::vector<std::uint8_t> payload(1'000'004);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<std::uint8_t>(i * 7);
    }
    auto serving = runtime::spawn_joinable(
        [](ServerEndpoint& server,
           const std::vector<std::uint8_t>& payload) -> runtime::Task<void> {
            auto connection = co_await server.accept();
            co_await send_stream(*connection, payload);
            co_await connection->closed();
        }(server, payload));
    auto connection = connect_to(server, "localhost");
    ASSERT_TRUE(connection) << connection.error().text;
    const auto received =
        runtime::block_on([](Connection connection) -> runtime::Task<std::vector<std::uint8_t>> {
            auto stream = co_await connection.accept_uni();
            std::vector<std::uint8_t> all(1'000'004);
            {
                const auto awaited = co_await stream->read_exact(all);
                EXPECT_TRUE(awaited);
            }
            std::uint8_t extra[1];
            // Once exactly the payload has been read, one more read must report the end as 0.
            // value_or(99) turns an error into a failed check.
            auto end = co_await stream->read(extra);
            EXPECT_EQ(end.value_or(99), 0u);
            co_return all;
        }(*connection));
    EXPECT_EQ(received, payload);
    connection->close(0, "");
    runtime::block_on(serving.join());
}

TEST_F(QuicTransport, ReadExactFailsWhenTheStreamEndsEarly) {
    auto server = start_server(*localhost_);
    auto serving = runtime::spawn_joinable([](ServerEndpoint& server) -> runtime::Task<void> {
        auto connection = co_await server.accept();
        // Three bytes and a finish, so the four-byte read_exact below runs out early.
        co_await send_stream(*connection, "abc");
        co_await connection->closed();
    }(server));
    auto connection = connect_to(server, "localhost");
    ASSERT_TRUE(connection) << connection.error().text;
    const auto error = runtime::block_on([](Connection connection) -> runtime::Task<std::string> {
        auto stream = co_await connection.accept_uni();
        std::uint8_t four[4];
        auto read = co_await stream->read_exact(four);
        co_return read ? "read" : read.error().text;
    }(*connection));
    EXPECT_EQ(error, "stream finished early");
    connection->close(0, "");
    runtime::block_on(serving.join());
}

// Certificates the client must refuse, and the ones it must take.
struct VerificationCase {
    // Serves as the certificate label and, after '-' becomes '_', as the test name.
    const char* label;
    std::vector<std::string> certificate_names;
    // True for a certificate that the suite's CA did not issue.
    bool self_signed;
    // The name the client asks to verify, whether a host name or an address literal.
    std::string server_name;
    // Whether the handshake must succeed.
    bool accepted;
};

class QuicVerification : public QuicTransport,
                         public ::testing::WithParamInterface<VerificationCase> {};

TEST_P(QuicVerification, ChecksChainAndName) {
    const auto& c = GetParam();
    // Either issued by the suite's CA or self-signed for the same names.
    const auto certificate = c.self_signed
                                 ? certificates_->self_signed(c.label, c.certificate_names)
                                 : certificates_->issue(c.label, c.certificate_names);
    auto server = start_server(certificate);
    auto connection = connect_to(server, c.server_name);
    if (c.accepted) {
        EXPECT_TRUE(connection) << connection.error().text;
    } else {
        ASSERT_FALSE(connection);
        // Any rejection must carry this text, whatever the reason.
        EXPECT_NE(connection.error().text.find("invalid peer certificate"), std::string::npos)
            << connection.error().text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, QuicVerification,
    ::testing::Values(VerificationCase{"dns", {"relay.test"}, false, "relay.test", true},
                      VerificationCase{"ip", {"127.0.0.1"}, false, "127.0.0.1", true},
                      VerificationCase{"wrong-name", {"other.test"}, false, "relay.test", false},
                      VerificationCase{"ip-as-dns", {"relay.test"}, false, "127.0.0.1", false},
                      VerificationCase{"unknown-ca", {"relay.test"}, true, "relay.test", false}),
    [](const auto& info) {
        std::string name = info.param.label;
        // gtest accepts only letters, digits and underscores in parameter names, so "wrong-name"
        // becomes "wrong_name".
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST_F(QuicTransport, HandshakeFailsWithoutACommonApplicationProtocol) {
    // The server offers only a protocol that the client doesn't ask for, so the handshake must
    // fail on ALPN.
    auto server = start_server(*localhost_, {"something-else"});
    auto connection = connect_to(server, "localhost");
    ASSERT_FALSE(connection);
    EXPECT_NE(connection.error().text.find("application protocol"), std::string::npos)
        << connection.error().text;
}

TEST_F(QuicTransport, ConfigAndEndpointMayGoBeforeTheHandshakeEnds) {
    auto server = start_server(*localhost_);
    auto connecting = start_connecting(server, "localhost");
    ASSERT_TRUE(connecting) << connecting.error().text;
    // Succeeds although the client's TLS configuration and endpoint were already destroyed inside
    // start_connecting.
    auto connection = runtime::block_on(connecting->established());
    EXPECT_TRUE(connection) << connection.error().text;
}

TEST_F(QuicTransport, ConnectRefusesWhatTheEndpointCannotReach) {
    auto tls = ClientTlsConfig::make(kAlpn);
    ASSERT_TRUE(tls);
    auto endpoint = ClientEndpoint::bind(udp::endpoint(make_address("0.0.0.0"), 0));
    ASSERT_TRUE(endpoint);
    // Refused at once, before any packet is sent, because the endpoint is bound to IPv4. The
    // message formats the address with to_text, hence the brackets.
    auto ipv6 = endpoint->connect(*tls, udp::endpoint(make_address("::1"), 4433), "localhost");
    ASSERT_FALSE(ipv6);
    EXPECT_EQ(ipv6.error().text, "invalid remote address: [::1]:4433");
    auto bad_name =
        endpoint->connect(*tls, udp::endpoint(make_address("127.0.0.1"), 4433), "bad name");
    ASSERT_FALSE(bad_name);
    EXPECT_EQ(bad_name.error().text, "invalid server name: bad name");
}

// A server task that accepts one connection, says so, and reports how it ended.
runtime::JoinHandle accept_and_watch(ServerEndpoint& server, std::promise<void>& accepted,
                                     std::string& ended) {
    return runtime::spawn_joinable([](ServerEndpoint& server, std::promise<void>& accepted,
                                      std::string& ended) -> runtime::Task<void> {
        auto connection = co_await server.accept();
        accepted.set_value();
        const auto reason = co_await connection->closed();
        // Written here and read only after the join, so the main thread never reads it while the
        // task runs.
        ended = reason.text;
    }(server, accepted, ended));
}

// How our end of a connection reaches the peer: an explicit close with its code and reason,
// or the last handle released, which closes with code 0 and no reason.
struct EndCase {
    const char* label;
    bool explicit_close;
    // The reason text expected from the server's closed().
    const char* seen_by_peer;
};

class QuicConnectionEnd : public QuicTransport, public ::testing::WithParamInterface<EndCase> {};

TEST_P(QuicConnectionEnd, ReachesThePeer) {
    const auto& c = GetParam();
    auto server = start_server(*localhost_);
    std::promise<void> accepted;
    std::string ended;
    auto watching = accept_and_watch(server, accepted, ended);
    {
        auto connection = connect_to(server, "localhost");
        ASSERT_TRUE(connection);
        accepted.get_future().wait();
        // No reason while the connection is still open.
        EXPECT_FALSE(connection->close_reason());
        if (c.explicit_close) {
            connection->close(0, "shutdown");
            ASSERT_TRUE(connection->close_reason());
            // Our own side's reason after an explicit close reads "closed", not the code or the
            // text we sent.
            EXPECT_EQ(connection->close_reason()->text, "closed");
        }
    }
    // For the released case, the connection goes out of scope at the end of the block above, and
    // the server's wait finishes only then.
    runtime::block_on(watching.join());
    EXPECT_EQ(ended, c.seen_by_peer);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, QuicConnectionEnd,
    ::testing::Values(EndCase{"close", true, "closed by peer: shutdown (code 0)"},
                      EndCase{"last_handle_released", false, "closed by peer (code 0)"}),
    [](const auto& info) { return std::string(info.param.label); });

// The server closes as soon as it accepts; the client takes its connection only after that
// close has had time to arrive, which must still give it the connection and the reason.
TEST_F(QuicTransport, PeerCloseEndsReadsWithItsReason) {
    auto server = start_server(*localhost_);
    std::promise<void> closed;
    auto serving = runtime::spawn_joinable(
        [](ServerEndpoint& server, std::promise<void>& closed) -> runtime::Task<void> {
            auto connection = co_await server.accept();
            // Code 7 and a reason containing a newline, to check how the peer reports both.
            connection->close(7, "bye\nnow");
            closed.set_value();
        }(server, closed));
    auto connecting = start_connecting(server, "localhost");
    ASSERT_TRUE(connecting) << connecting.error().text;
    closed.get_future().wait();
    // Gives the close time to arrive over loopback before established() is awaited.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto connection = runtime::block_on(connecting->established());
    ASSERT_TRUE(connection) << connection.error().text;
    const auto errors =
        runtime::block_on([](Connection connection) -> runtime::Task<std::vector<std::string>> {
            // Neither a datagram nor a stream is ever sent, so both reads can only end with the
            // close reason.
            auto datagram = co_await connection.read_datagram();
            auto stream = co_await connection.accept_uni();
            co_return std::vector<std::string>{datagram ? "datagram" : datagram.error().text,
                                               stream ? "stream" : stream.error().text};
        }(*connection));
    // The peer's reason reaches us with its control character escaped.
    EXPECT_EQ(errors, (std::vector<std::string>{"closed by peer: bye\\x0anow (code 7)",
                                                "closed by peer: bye\\x0anow (code 7)"}));
    runtime::block_on(serving.join());
}

TEST_F(QuicTransport, ReleasedStreamAsksThePeerToStopSending) {
    auto server = start_server(*localhost_);
    std::string outcome;
    auto serving = runtime::spawn_joinable(
        [](ServerEndpoint& server, std::string& outcome) -> runtime::Task<void> {
            auto connection = co_await server.accept();
            auto stream = co_await connection->open_uni();
            // 10,000 writes of 64 KiB is about 655 MB, so "never stopped" means the stop request
            // never failed a write.
            std::vector<std::uint8_t> chunk(64 * 1024, 'x');
            // Keeps writing until the client's stop arrives.
            for (int i = 0; i < 10'000; ++i) {
                const auto written = co_await stream->write_all(chunk);
                if (!written) {
                    outcome = written.error().text;
                    co_return;
                }
            }
            outcome = "never stopped";
        }(server, outcome));
    auto connection = connect_to(server, "localhost");
    ASSERT_TRUE(connection);
    runtime::block_on([](Connection connection) -> runtime::Task<void> {
        auto stream = co_await connection.accept_uni();
        std::uint8_t first[4];
        {
            const auto awaited = co_await stream->read_exact(first);
            EXPECT_TRUE(awaited);
        }
        // Releasing the receive stream after 4 bytes is what asks the server to stop sending.
        stream->release();
    }(*connection));
    runtime::block_on(serving.join());
    EXPECT_NE(outcome.find("sending stopped by peer"), std::string::npos) << outcome;
}

TEST_F(QuicTransport, WaitingReadIsCancellable) {
    auto server = start_server(*localhost_);
    auto connection = connect_to(server, "localhost");
    ASSERT_TRUE(connection);
    auto reader = runtime::spawn_joinable([](Connection connection) -> runtime::Task<void> {
        (void)co_await connection.read_datagram();
        ADD_FAILURE() << "the read returned";
    }(*connection));
    // Gives the reader time to start waiting before it is cancelled.
    runtime::block_on(runtime::sleep(50ms));
    reader.cancel();
    runtime::block_on(reader.join());
    // Cancelling the read left the connection open, with no close reason.
    EXPECT_FALSE(connection->close_reason());
}

TEST_F(QuicTransport, SelectLooksAtArrivalsWithoutTakingThem) {
    auto server = start_server(*localhost_);
    auto serving = runtime::spawn_joinable([](ServerEndpoint& server) -> runtime::Task<void> {
        auto connection = co_await server.accept();
        co_await send_stream(*connection, "s");
        {
            const auto awaited = co_await connection->send_datagram(bytes_of("d"));
            EXPECT_TRUE(awaited);
        }
        co_await connection->closed();
    }(server));
    auto connection = connect_to(server, "localhost");
    ASSERT_TRUE(connection);
    runtime::block_on([](Connection connection) -> runtime::Task<void> {
        // The stream comes first; once the datagram is in, the datagram source wins the
        // select, and the stream is still there afterwards.
        co_await runtime::select(connection.when_uni_stream());
        co_await runtime::select(connection.when_datagram());
        const auto winner =
            co_await runtime::select(connection.when_datagram(), connection.when_uni_stream());
        // With both sources ready, select reports index 0, the datagram source listed first.
        EXPECT_EQ(winner, 0u);
        EXPECT_TRUE(connection.try_read_datagram());
        EXPECT_TRUE(connection.try_accept_uni());
        // Only one datagram was sent, and try_read_datagram took it, so a second try finds
        // nothing.
        EXPECT_FALSE(connection.try_read_datagram());
    }(*connection));
    connection->close(0, "");
    runtime::block_on(serving.join());
}

TEST(SocketAddressText, WritesIpv6InBrackets) {
    // IPv4 stays bare; only the IPv6 address gets brackets.
    EXPECT_EQ(to_text(udp::endpoint(make_address("192.0.2.7"), 4433)), "192.0.2.7:4433");
    EXPECT_EQ(to_text(udp::endpoint(make_address("2001:db8::1"), 4433)), "[2001:db8::1]:4433");
}

}  // namespace
}  // namespace orderlens::quic
