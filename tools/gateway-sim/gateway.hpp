// A simulated TWS / IB Gateway: a real TCP server on loopback speaking the TWS socket protocol
// (server versions 157 and up). It opens API sessions, refuses client ids in use (code 326),
// answers contract-details requests, keeps the market-depth, tick-by-tick and market-data
// subscriptions that clients open and sends them what it is told to, or plays a synthetic
// market. Tests drive it in-process; the gateway-sim program runs it from a command line.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/gateway-sim/sim_protocol.hpp"

namespace orderlens::gateway_sim {

struct GatewayConfig {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;  // 0 lets the system choose
    int server_version = 187;
    // Refused with 326, besides the ids of the sessions open at the time.
    std::set<std::int32_t> client_ids_in_use;
    // Accepts connections and never answers.
    bool silent = false;
    // Closes each connection as soon as its greeting has arrived.
    bool close_during_handshake = false;
    // Answers every tick-by-tick request with this error code (10189: not supported).
    std::optional<std::int32_t> tick_by_tick_error;
    // The entries of every contract-details answer (0, 1 or more), or an error instead.
    std::vector<ContractEntry> contract_details{
        {"Vorel Simulated Holdings Inc", "Technology", "Software"}};
    std::optional<std::int32_t> contract_details_error;
    // Plays a synthetic market to every subscription, one step per interval.
    bool play = false;
    std::chrono::milliseconds play_interval{200};
};

enum class RequestKind { MarketDepth, TickByTick, MarketData, ContractDetails };

// A request or a cancel as the simulator read it.
struct ReceivedRequest {
    RequestKind kind;
    bool cancel = false;
    std::int32_t request_id = 0;
    std::string symbol;  // empty for cancels
    FieldList fields;
};

class Gateway {
  public:
    static std::expected<std::unique_ptr<Gateway>, std::string> start(GatewayConfig config);
    ~Gateway();
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    std::uint16_t port() const;

    // Sent to every open subscription of the matching kind, in the order called.
    void send_market_depth(int position, int operation, int side, double price, std::string size);
    void send_market_maker_depth(int position, std::string market_maker, int operation, int side,
                                 double price, std::string size, bool smart_depth = true);
    void send_trade(std::int64_t unix_time, double price, std::string size, std::string exchange);
    void send_tick_size(int tick_type, std::string size);
    void send_tick_string(int tick_type, std::string value);
    void send_error(RequestKind kind, std::int32_t code, std::string message);

    // Ends every stream the gateway serves by closing every session.
    void drop_sessions();
    // Ends every stream while the sessions stay open, as a gateway does when it is back in
    // touch with IB's servers after losing its market-data requests (code 1101).
    void lose_subscriptions();

    // What the clients asked for so far, in order.
    std::vector<ReceivedRequest> requests() const;
    // Waits until `count` requests (or cancels) of the kind have arrived.
    bool wait_for_request(RequestKind kind, std::size_t count = 1,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool wait_for_cancel(RequestKind kind, std::size_t count = 1,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Sessions whose API was started and that are still open.
    std::size_t open_sessions() const;
    bool wait_for_open_sessions(std::size_t count,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    struct State;

  private:
    explicit Gateway(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace orderlens::gateway_sim
