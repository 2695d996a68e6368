// Stopping the simulated gateway: its destructor ends the simulator's thread whatever is pending
// on it at the time, here a play step due and connections being accepted. Each stop is waited
// for with a bound, so that a stop that never ends fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "tools/gateway-sim/gateway.hpp"

namespace orderlens::gateway_sim {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::tcp;

constexpr int kRounds = 100;

// Destroys the gateway on a thread of its own and tells whether that ended within the limit.
// A gateway that does not stop is left behind on its thread, so that the test can fail.
bool stops_within(std::unique_ptr<Gateway> gateway, std::chrono::seconds limit) {
    auto stopped = std::make_shared<std::promise<void>>();
    auto done = stopped->get_future();
    std::thread([gateway = std::move(gateway), stopped]() mutable {
        gateway.reset();
        stopped->set_value();
    }).detach();
    return done.wait_for(limit) == std::future_status::ready;
}

// Opens connections to the port, and keeps them open, until told to end.
class Connector {
  public:
    explicit Connector(std::uint16_t port)
        : thread_([this, port] {
              boost::asio::io_context io;
              const tcp::endpoint gateway(boost::asio::ip::make_address("127.0.0.1"), port);
              std::vector<tcp::socket> open;
              while (!end_.load()) {
                  tcp::socket socket(io);
                  boost::system::error_code error;
                  socket.connect(gateway, error);
                  if (!error) {
                      open.push_back(std::move(socket));
                      connected_.fetch_add(1);
                  }
              }
          }) {}
    ~Connector() {
        end_.store(true);
        thread_.join();
    }
    Connector(const Connector&) = delete;
    Connector& operator=(const Connector&) = delete;

    bool wait_for_connections(int count) const {
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (connected_.load() < count) {
            if (std::chrono::steady_clock::now() > limit) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

  private:
    std::atomic<bool> end_{false};
    std::atomic<int> connected_{0};
    std::thread thread_;
};

std::unique_ptr<Gateway> start_gateway(GatewayConfig config) {
    auto gateway = Gateway::start(std::move(config));
    EXPECT_TRUE(gateway.has_value()) << gateway.error();
    return gateway ? std::move(*gateway) : nullptr;
}

// With no interval the next play step is always due, so stops often find its wait completed
// but not yet handled, and the play loop about to arm its timer again.
TEST(GatewayStopTest, EndsWhileAPlayStepIsDue) {
    for (int round = 0; round < kRounds; ++round) {
        GatewayConfig config;
        config.play = true;
        config.play_interval = 0ms;
        auto gateway = start_gateway(config);
        ASSERT_TRUE(gateway);
        ASSERT_TRUE(stops_within(std::move(gateway), 10s)) << "round " << round;
    }
}

// Connections keep arriving while the gateway stops, so stops often find one accepted whose
// session is not yet known, or a session about to read for the first time.
TEST(GatewayStopTest, EndsWhileConnectionsAreAccepted) {
    for (int round = 0; round < kRounds; ++round) {
        auto gateway = start_gateway({});
        ASSERT_TRUE(gateway);
        Connector connector(gateway->port());
        ASSERT_TRUE(connector.wait_for_connections(1));
        ASSERT_TRUE(stops_within(std::move(gateway), 10s)) << "round " << round;
    }
}

}  // namespace
}  // namespace orderlens::gateway_sim
