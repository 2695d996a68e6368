// The retry scheme of the market-depth, trades and RT Volume tasks: subscribe, take items
// until the stream ends, then check that the consumer is still there, wait 2 s and subscribe
// again. The loop never looks at the connection's stop signal; it ends only when a task's item
// handling says so (a consumer gone at a send) or when the consumer is gone at the retry check.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "platform/runtime/timer.hpp"

namespace orderlens::ibkr {

inline constexpr std::chrono::seconds kResubscribeDelay{2};

// A task's log texts; "{}" is the symbol, then the error's text where there is one.
struct SubscriptionTexts {
    std::string_view subscribe_failed;  // WARN
    std::string_view active;            // INFO
    std::string_view ended;             // WARN
    std::string_view retry_stop;        // DEBUG
};

enum class ItemOutcome { Continue, EndTask };

// `subscribe()` gives std::expected<Subscription, Error>; `handle(item)` gives
// Task<ItemOutcome>; `consumer_gone()` tells whether the task's channel has lost its receiver.
template <typename Subscribe, typename Handle, typename ConsumerGone>
runtime::Task<void> run_subscription_loop(const std::string& symbol, SubscriptionTexts texts,
                                          Subscribe subscribe, Handle handle,
                                          ConsumerGone consumer_gone) {
    for (;;) {
        {
            auto subscription = subscribe();
            if (!subscription) {
                log::warn(log::kIbkr, "{}",
                          fmt::format(fmt::runtime(texts.subscribe_failed), symbol,
                                      subscription.error().text));
            } else {
                log::info(log::kIbkr, "{}", fmt::format(fmt::runtime(texts.active), symbol));
                for (;;) {
                    auto item = co_await subscription->next();
                    if (!item) {
                        log::warn(log::kIbkr, "{}", fmt::format(fmt::runtime(texts.ended), symbol));
                        break;  // the subscription is released as its scope closes
                    }
                    const ItemOutcome outcome = co_await handle(std::move(*item));
                    if (outcome == ItemOutcome::EndTask) {
                        co_return;
                    }
                }
            }
        }
        if (consumer_gone()) {
            log::debug(log::kIbkr, "{}", fmt::format(fmt::runtime(texts.retry_stop), symbol));
            co_return;
        }
        co_await runtime::sleep(kResubscribeDelay);
    }
}

}  // namespace orderlens::ibkr
