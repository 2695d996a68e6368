// The two copies of one local connection, between a real loopback TCP connection and a real
// QUIC stream: what each direction counts, how the ends of the directions pass through, and
// what a closed link does to them.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>

#include "feed/src/tunnel_copy.hpp"
#include "feed/tests/tunnel_test_support.hpp"
#include "platform/quic/client_endpoint.hpp"
#include "platform/quic/server_endpoint.hpp"
#include "platform/runtime/task.hpp"
#include "tests/support/test_certificates.hpp"

namespace orderlens::tunnel_client {
namespace {

using namespace testing;
using boost::asio::ip::udp;

constexpr const char* kAlpn = "tunnel-copy-test";

runtime::Task<std::string> read_to_end(quic::RecvStream& stream) {
    std::string out;
    std::uint8_t buffer[16384];
    for (;;) {
        auto read = co_await stream.read(buffer);
        if (!read || *read == 0) {
            co_return out;
        }
        out.append(buffer, buffer + *read);
    }
}

// A user's TCP connection on one side of the copies, the far end's QUIC stream on the other,
// and the copies running between them.
class CopyRig {
  public:
    void open(const orderlens::testing::ServerCertificate& certificate) {
        auto tls =
            quic::ServerTlsConfig::make(certificate.certificate, certificate.private_key, {kAlpn});
        ASSERT_TRUE(tls);
        auto server = quic::ServerEndpoint::bind(udp::endpoint(udp::v4(), 0), std::move(*tls));
        ASSERT_TRUE(server);
        server_endpoint.emplace(std::move(*server));

        // The far end opens the stream; its first byte lets the tunnel's side accept it.
        auto client_tls = quic::ClientTlsConfig::make(kAlpn);
        auto endpoint = quic::ClientEndpoint::bind(udp::endpoint(udp::v4(), 0));
        ASSERT_TRUE(client_tls && endpoint);
        auto connecting = endpoint->connect(*client_tls,
                                            udp::endpoint(boost::asio::ip::address_v4::loopback(),
                                                          server_endpoint->local_address().port()),
                                            "127.0.0.1");
        ASSERT_TRUE(connecting);
        auto established = runtime::block_on(connecting->established());
        ASSERT_TRUE(established) << established.error().text;
        far_link = *established;
        auto opened = runtime::block_on(far_link.open_bidi());
        ASSERT_TRUE(opened);
        far.emplace(std::move(*opened));
        ASSERT_TRUE(runtime::block_on(far->send.write_all(std::string_view("x"))));
        auto accepted_link = runtime::block_on(server_endpoint->accept());
        ASSERT_TRUE(accepted_link);
        tunnel_link = *accepted_link;
        auto tunnel = runtime::block_on(tunnel_link.accept_bidi());
        ASSERT_TRUE(tunnel);
        tunnel_stream.emplace(std::move(*tunnel));
        std::uint8_t first = 0;
        ASSERT_TRUE(runtime::block_on(tunnel_stream->recv.read_exact(std::span(&first, 1))));

        auto connected = TestSocket::connect(listener.address());
        ASSERT_TRUE(connected);
        user.emplace(std::move(*connected));
        auto accepted = listener.accept();
        ASSERT_TRUE(accepted);
        copying = runtime::spawn_joinable(
            [](int fd, quic::BidiStream& stream, CopyResults& results) -> runtime::Task<void> {
                tcp::socket socket(co_await boost::asio::this_coro::executor, tcp::v4(), fd);
                results = co_await copy_both_ways(socket, stream);
            }(accepted->release(), *tunnel_stream, copied));
    }

    void far_write(const std::string& bytes) {
        ASSERT_TRUE(runtime::block_on(far->send.write_all(bytes)));
    }
    void far_finish() { ASSERT_TRUE(far->send.finish()); }
    std::string far_read_to_end() { return runtime::block_on(read_to_end(far->recv)); }

    CopyResults results() {
        runtime::block_on(copying.join());
        return copied;
    }

    std::optional<quic::ServerEndpoint> server_endpoint;
    quic::Connection far_link;
    quic::Connection tunnel_link;
    std::optional<quic::BidiStream> far;
    std::optional<quic::BidiStream> tunnel_stream;
    TestListener listener;
    std::optional<TestSocket> user;
    runtime::JoinHandle copying;
    CopyResults copied;
};

class TunnelCopy : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        certificates_ = new orderlens::testing::TestCertificates();
        certificates_->trust_in_this_process();
        server_ =
            new orderlens::testing::ServerCertificate(certificates_->issue("copy", {"127.0.0.1"}));
    }
    static void TearDownTestSuite() {
        delete server_;
        delete certificates_;
    }

    static orderlens::testing::TestCertificates* certificates_;
    static orderlens::testing::ServerCertificate* server_;
};

orderlens::testing::TestCertificates* TunnelCopy::certificates_ = nullptr;
orderlens::testing::ServerCertificate* TunnelCopy::server_ = nullptr;

// Whichever side ends first, the other still gets through, and each direction counts what it
// carried. The large case crosses many 8 KiB buffers.
TEST_F(TunnelCopy, BothDirectionsEndInEitherOrder) {
    struct Case {
        const char* name;
        bool user_ends_first;
        std::string user_bytes;
        std::string far_bytes;
    };
    std::string large(300'000, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>('a' + i % 23);
    }
    const Case cases[] = {
        {"user ends first", true, "request", "answer after the user's end"},
        {"far end ends first", false, "words after the far end's end", "last words"},
        {"nothing either way", true, "", ""},
        {"large from the user", true, large, "ok"},
        {"large from the far end", false, "ok", large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CopyRig rig;
        rig.open(*server_);
        ASSERT_FALSE(HasFatalFailure());
        // The user's side writes from its own thread, so a large write cannot hold up the
        // reads that drain it.
        auto user_side = [&] {
            EXPECT_TRUE(rig.user->write(c.user_bytes));
            rig.user->shutdown_send();
        };
        if (c.user_ends_first) {
            std::thread user(user_side);
            EXPECT_EQ(rig.far_read_to_end(), c.user_bytes);
            user.join();
            std::thread far_side([&] {
                rig.far_write(c.far_bytes);
                rig.far_finish();
            });
            EXPECT_EQ(rig.user->read_to_end(), c.far_bytes);
            far_side.join();
        } else {
            std::thread far_side([&] {
                rig.far_write(c.far_bytes);
                rig.far_finish();
            });
            EXPECT_EQ(rig.user->read_to_end(), c.far_bytes);
            far_side.join();
            std::thread user(user_side);
            EXPECT_EQ(rig.far_read_to_end(), c.user_bytes);
            user.join();
        }
        const auto copied = rig.results();
        EXPECT_EQ(describe(copied.tcp_to_quic), fmt::format("Ok({})", c.user_bytes.size()));
        EXPECT_EQ(describe(copied.quic_to_tcp), fmt::format("Ok({})", c.far_bytes.size()));
    }
}

// A closed link fails the stream-to-socket copy at once, which ends the user's receiving
// direction; the other copy fails at the user's next write.
TEST_F(TunnelCopy, ClosedLinkEndsBothCopiesWithErrors) {
    CopyRig rig;
    rig.open(*server_);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(rig.user->write("before"));
    std::string before(6, '\0');
    ASSERT_TRUE(runtime::block_on(rig.far->recv.read_exact(
        std::span(reinterpret_cast<std::uint8_t*>(before.data()), before.size()))));
    EXPECT_EQ(before, "before");

    rig.tunnel_link.close(0, "shutdown");
    EXPECT_EQ(rig.user->read_to_end(), "");
    EXPECT_FALSE(rig.copying.is_finished());
    ASSERT_TRUE(rig.user->write("after"));
    const auto copied = rig.results();
    ASSERT_FALSE(copied.tcp_to_quic);
    ASSERT_FALSE(copied.quic_to_tcp);
    EXPECT_EQ(describe(copied.quic_to_tcp),
              fmt::format("Err({})", copied.quic_to_tcp.error().text));
}

}  // namespace
}  // namespace orderlens::tunnel_client
