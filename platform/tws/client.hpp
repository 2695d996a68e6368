// A client of the TWS socket protocol, as TWS and IB Gateway speak it, for the requests the
// broker feed makes: contract details, market depth, tick-by-tick data and market data with
// generic ticks. Every error has a display text; a broker error's text holds its numeric code.
// The client is safe to use from several tasks at once. Its connection closes when the client
// is destroyed; open subscriptions then end.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/error.hpp"
#include "platform/runtime/scheduler.hpp"
#include "platform/tws/contract.hpp"
#include "platform/tws/subscription.hpp"

namespace orderlens::tws {

// A gateway that accepts the connection but never completes the handshake must not hold the
// caller forever.
inline constexpr std::chrono::seconds kConnectTimeout{10};

class Client {
  public:
    // Connects to "host:port" (the last colon splits them) and opens a session with the
    // client id. Fails with the broker's refusal ("TWS error 326: ...") when the id is in
    // use, with a text holding "early eof" when the gateway closes the connection during the
    // handshake, and with a time-out after `timeout`.
    static runtime::Task<std::expected<Client, Error>> connect(
        std::string address, std::int32_t client_id,
        std::chrono::steady_clock::duration timeout = kConnectTimeout);

    Client(Client&&) noexcept = default;
    Client& operator=(Client&&) noexcept;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client();

    int server_version() const;
    // False once the gateway closed the connection or it broke.
    bool is_connected() const;

    std::expected<Subscription<DepthItem>, Error> market_depth(const Contract& contract,
                                                               std::int32_t rows, bool smart_depth);
    std::expected<Subscription<TickByTickItem>, Error> tick_by_tick(const Contract& contract,
                                                                    std::string_view tick_type,
                                                                    std::int32_t number_of_ticks,
                                                                    bool ignore_size);
    std::expected<Subscription<MarketDataItem>, Error> market_data(const Contract& contract,
                                                                   std::string_view generic_ticks,
                                                                   bool snapshot,
                                                                   bool regulatory_snapshot);

    // Every matched contract, in the gateway's order, once the gateway has sent them all.
    runtime::Task<std::expected<std::vector<ContractDetails>, Error>> contract_details(
        const Contract& contract);

  private:
    explicit Client(std::shared_ptr<detail::Connection> connection)
        : connection_(std::move(connection)) {}

    std::expected<void, Error> check_connected() const;
    template <typename Item>
    std::expected<Subscription<Item>, Error> open(std::int32_t request_id,
                                                  std::expected<std::string, Error> request,
                                                  std::string cancel);

    std::shared_ptr<detail::Connection> connection_;
};

}  // namespace orderlens::tws
