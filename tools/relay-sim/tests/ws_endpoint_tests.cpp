// The WebSocket endpoint's misbehaviour, seen by a plain WebSocket client over loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "tools/relay-sim/ws_endpoint.hpp"

namespace orderlens::relay_sim {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

// A client that takes whatever the endpoint sends, on a thread of its own, until the link ends.
class Client {
  public:
    // Connects and handshakes synchronously on the calling thread; the first read is queued before
    // the thread starts, so io_.run has work and keeps going until the link ends.
    explicit Client(std::uint16_t port) : ws_(io_) {
        tcp::resolver resolver(io_);
        asio::connect(beast::get_lowest_layer(ws_),
                      resolver.resolve("127.0.0.1", std::to_string(port)));
        ws_.handshake("127.0.0.1", "/api/ws/l2");
        // Beast calls this only while a read is pending, which read() keeps true until the link
        // ends; pings from the endpoint are answered by the stream itself and are not counted
        // here.
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::pong) {
                std::lock_guard lock(mutex_);
                ++pongs_;
                changed_.notify_all();
            }
        });
        read();
        thread_ = std::thread([this] { io_.run(); });
    }
    // The socket is closed on the I/O thread because the stream is used only there; the pending
    // read then fails, nothing re-arms it, io_.run returns and the join can finish.
    ~Client() {
        asio::post(io_, [this] {
            boost::system::error_code ignored;
            beast::get_lowest_layer(ws_).close(ignored);
        });
        thread_.join();
    }

    // Posted to the I/O thread for the same reason; the payload is moved into the handler so it
    // outlives this call, and the ping's result is ignored.
    void ping(std::string payload) {
        asio::post(io_, [this, payload = std::move(payload)] {
            ws_.async_ping(websocket::ping_data(payload.c_str()), [](boost::system::error_code) {});
        });
    }

    std::size_t texts() const {
        std::lock_guard lock(mutex_);
        return texts_.size();
    }
    bool has_text(const std::string& text) const {
        std::lock_guard lock(mutex_);
        return std::find(texts_.begin(), texts_.end(), text) != texts_.end();
    }
    std::size_t pongs() const {
        std::lock_guard lock(mutex_);
        return pongs_;
    }
    // False when fewer than `count` messages arrived within the timeout.
    bool wait_for_texts(std::size_t count, std::chrono::milliseconds timeout = 10s) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return texts_.size() >= count; });
    }
    // Until nothing has come for `quiet`; false when messages still come after `timeout`.
    bool wait_for_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) const {
        // Each round waits up to `quiet` for the message count to change and succeeds on the first
        // silent round; a round may start just before `until`, so the whole wait can overrun
        // `timeout` by up to `quiet`. With keep-alives every 50 ms and quiet at 250 ms, a live
        // link never gets a silent round. Pongs do not count as messages.
        const auto until = std::chrono::steady_clock::now() + timeout;
        std::unique_lock lock(mutex_);
        while (std::chrono::steady_clock::now() < until) {
            const std::size_t seen = texts_.size();
            if (!changed_.wait_for(lock, quiet, [&] { return texts_.size() != seen; })) {
                return true;
            }
        }
        return false;
    }
    // True once a read error ended the link, whether from a close frame or a dropped connection.
    bool wait_for_end(std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return ended_; });
    }
    // The close code of the endpoint's close frame; nothing when the link ended without one.
    std::optional<std::uint16_t> close_code() const {
        std::lock_guard lock(mutex_);
        return close_code_;
    }

  private:
    // One read is outstanding at a time and it re-arms only on success. A close frame ends it with
    // websocket::error::closed and records the code; any other error, such as the TCP connection
    // ending without a close frame, leaves close_code_ empty. The buffer is emptied after each
    // message so the next starts clean.
    void read() {
        ws_.async_read(buffer_, [this](boost::system::error_code error, std::size_t) {
            std::lock_guard lock(mutex_);
            if (error) {
                ended_ = true;
                if (error == websocket::error::closed) {
                    close_code_ = ws_.reason().code;
                }
            } else {
                texts_.push_back(beast::buffers_to_string(buffer_.data()));
                buffer_.consume(buffer_.size());
            }
            changed_.notify_all();
            if (!error) {
                read();
            }
        });
    }

    asio::io_context io_;
    websocket::stream<tcp::socket> ws_;
    beast::flat_buffer buffer_;
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> texts_;  // every message, texts and binaries alike
    std::size_t pongs_ = 0;
    bool ended_ = false;
    std::optional<std::uint16_t> close_code_;
};

// One stalled-link scenario: the actions performed after the stall, and what the client should see
// as the link ends.
struct StalledLinkCase {
    const char* name;
    std::vector<WsAction> after_stall;
    std::optional<std::uint16_t> close_code;  // of the close frame that ends the link, if one
    const char* text = nullptr;               // a text that arrives after the stall
};

class WsEndpointStall : public testing::TestWithParam<StalledLinkCase> {};

// A stalled link keeps quiet, but what it is told afterwards still reaches it.
TEST_P(WsEndpointStall, LaterActionsStillApply) {
    const auto& c = GetParam();
    WsEndpointConfig config;
    // Frequent keep-alives make the link's own traffic easy to see, so silence proves the stall.
    config.keepalive = 50ms;
    auto endpoint = WsEndpoint::start(std::move(config));
    ASSERT_TRUE(endpoint.has_value()) << endpoint.error().text;
    Client client((*endpoint)->port());
    // The keep-alive text shows the writer is running on this link before the stall is sent.
    ASSERT_TRUE(client.wait_for_texts(1));  // the first keep-alive

    (*endpoint)->perform(ws_action::Stall{});
    // Keep-alives come every 50 ms until the stall.
    ASSERT_TRUE(client.wait_for_quiet(250ms, 5s)) << "a stalled link sent its keep-alives";
    const std::size_t before = client.texts();
    // Over about six keep-alive periods the stalled link must neither answer this ping nor resume
    // its keep-alives.
    client.ping("still there?");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(client.texts(), before) << "a stalled link sent its keep-alives";
    EXPECT_EQ(client.pongs(), 0u) << "a stalled link answered a ping";

    // perform() hands each action to every open link; here there is only this one, and the actions
    // reach it in order.
    for (const auto& action : c.after_stall) {
        (*endpoint)->perform(action);
    }
    // Drop ends TCP with no close frame, so no code is expected; Close sends a close frame that
    // the client answers, ending its read with code 1000.
    ASSERT_TRUE(client.wait_for_end(5s));
    EXPECT_EQ(client.close_code(), c.close_code);
    // The text was queued before the close, so it arrives before the close frame ends the reading.
    if (c.text) {
        EXPECT_TRUE(client.has_text(c.text));
    }
    // The endpoint counts a link closed only once its reader and writer have both stopped.
    EXPECT_TRUE((*endpoint)->wait_for_links_closed(1, 5s));
}

// Each case's test name is its `name` field.
INSTANTIATE_TEST_SUITE_P(Actions, WsEndpointStall,
                         testing::Values(StalledLinkCase{"Drop", {ws_action::Drop{}}, std::nullopt},
                                         StalledLinkCase{"Close", {ws_action::Close{}}, 1000},
                                         StalledLinkCase{"TextThenClose",
                                                         {ws_action::Text{"after the stall"},
                                                          ws_action::Close{}},
                                                         1000,
                                                         "after the stall"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orderlens::relay_sim
