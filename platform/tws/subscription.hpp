// One open request at the gateway and the stream of what the gateway sends for it. Dropping
// the subscription cancels the request at the gateway. The stream ends when the connection
// ends, whether the gateway closed it or the client was released.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/runtime/channel.hpp"
#include "platform/tws/replies.hpp"

namespace orderlens::tws {

// What each kind of subscription delivers. A BrokerMessage is a notice or an error about the
// request; see BrokerMessage::is_notice.
using DepthItem = std::variant<MarketDepthRow, MarketMakerDepthRow, BrokerMessage>;
using TickByTickItem = std::variant<TickByTickTrade, BrokerMessage>;
using MarketDataItem = std::variant<TickSize, TickString, BrokerMessage>;
using ContractDetailsItem = std::variant<ContractDetails, ContractDetailsEnd, BrokerMessage>;

namespace detail {
class Connection;
// Forgets the request and, when `cancel` is not empty, sends it to the gateway.
void end_request(Connection& connection, std::int32_t request_id, std::string cancel);
}  // namespace detail

template <typename Item>
class Subscription {
  public:
    Subscription(std::shared_ptr<detail::Connection> connection, std::int32_t request_id,
                 std::string cancel, runtime::Receiver<Item> items)
        : connection_(std::move(connection)),
          request_id_(request_id),
          cancel_(std::move(cancel)),
          items_(std::move(items)) {}
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&&) = delete;
    ~Subscription() {
        if (connection_) {
            detail::end_request(*connection_, request_id_, std::move(cancel_));
        }
    }

    // The next item, or nothing once the stream has ended.
    runtime::Task<std::optional<Item>> next() { return items_.receive(); }

    std::int32_t request_id() const { return request_id_; }

  private:
    std::shared_ptr<detail::Connection> connection_;
    std::int32_t request_id_;
    std::string cancel_;
    runtime::Receiver<Item> items_;
};

}  // namespace orderlens::tws
