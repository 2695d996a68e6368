// The wait every forwarding task runs: the stop signal first, then its channel, so that when
// both are ready the stop wins and the item stays in the channel.
#pragma once

#include <optional>

#include "platform/runtime/channel.hpp"
#include "platform/runtime/select.hpp"
#include "platform/runtime/stop_signal.hpp"

namespace orderlens {

// The next item, or nothing once the stop signal is raised (or its sender is gone) or the
// channel has ended.
template <typename T>
runtime::Task<std::optional<T>> next_item(runtime::StopReceiver& stop,
                                          runtime::Receiver<T>& items) {
    for (;;) {
        // Awaited into a variable: g++ 12 miscompiles a co_await inside an if condition.
        const std::size_t ready = co_await runtime::select(stop, items);
        if (ready == 0) {
            if (stop.is_raised()) {
                co_return std::nullopt;
            }
            stop.mark_seen();
            continue;
        }
        // Only this task receives, so a ready channel holds an item or has ended.
        co_return items.try_receive();
    }
}

}  // namespace orderlens
