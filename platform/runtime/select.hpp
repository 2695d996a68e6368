// Waiting on several sources with a fixed priority. Every pass looks at the sources in the
// order given and reports the first one that is ready; nothing is taken from any source, so
// the caller takes from the winner and the others keep what they hold (an item stays in its
// channel, a due tick stays due).
//
// A source has `bool ready()`, which must not consume anything, and `subscribe(waker)` /
// `unsubscribe(waker)`, through which it wakes a waiter when it may have become ready. A source
// that becomes ready at a moment in time also has `Clock::time_point deadline()`.
#pragma once

#include <concepts>
#include <cstddef>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>

#include <boost/asio/this_coro.hpp>

#include "platform/runtime/waker.hpp"

namespace orderlens::runtime {

template <typename S>
concept Source = requires(S& source, const std::shared_ptr<Waker>& waker) {
    { source.ready() } -> std::convertible_to<bool>;
    source.subscribe(waker);
    source.unsubscribe(waker);
};

// A source that is watched only while `enabled` holds; otherwise it is never ready.
template <Source S>
struct When {
    bool enabled;
    S& source;

    bool ready() { return enabled && source.ready(); }
    void subscribe(const std::shared_ptr<Waker>& waker) {
        if (enabled) {
            source.subscribe(waker);
        }
    }
    void unsubscribe(const std::shared_ptr<Waker>& waker) {
        if (enabled) {
            source.unsubscribe(waker);
        }
    }
    Clock::time_point deadline() requires requires(S& s) { s.deadline(); }
    { return enabled ? source.deadline() : Clock::time_point::max(); }
};

template <Source S>
When<S> when(bool enabled, S& source) {
    return When<S>{enabled, source};
}

namespace detail {

template <typename S>
Clock::time_point deadline_of(S& source) {
    if constexpr (requires { source.deadline(); }) {
        return source.deadline();
    } else {
        return Clock::time_point::max();
    }
}

template <typename... S>
std::optional<std::size_t> first_ready(S&... sources) {
    std::optional<std::size_t> winner;
    std::size_t index = 0;
    // Short-circuits at the first ready source, in the order given.
    ((sources.ready() ? (winner = index, true) : (++index, false)) || ...);
    return winner;
}

}  // namespace detail

// Returns the index of the first ready source, waiting until one is. The sources are held by
// reference, so the result must be awaited in the expression that calls it.
template <typename... S>
requires(Source<std::remove_cvref_t<S>>&&...) Task<std::size_t> select(S&&... sources) {
    if (auto winner = detail::first_ready(sources...)) {
        co_return *winner;
    }
    auto waker = std::make_shared<Waker>(co_await boost::asio::this_coro::executor);
    struct Subscription {
        std::shared_ptr<Waker>& waker;
        std::tuple<std::remove_reference_t<S>&...> sources;
        ~Subscription() {
            std::apply([&](auto&... s) { (s.unsubscribe(waker), ...); }, sources);
        }
    };
    (sources.subscribe(waker), ...);
    Subscription subscription{waker, std::tie(sources...)};
    for (;;) {
        if (auto winner = detail::first_ready(sources...)) {
            co_return *winner;
        }
        Clock::time_point deadline = Clock::time_point::max();
        ((deadline = std::min(deadline, detail::deadline_of(sources))), ...);
        co_await waker->wait(deadline);
    }
}

}  // namespace orderlens::runtime
