// Helpers of the broker feed tests: a simulated gateway on loopback, options pointing at it,
// waiting for a channel item with a time-out, and the log lines of one target.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "feed/src/args.hpp"
#include "platform/log/log_capture.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/timer.hpp"
#include "tools/gateway-sim/gateway.hpp"

namespace orderlens::ibkr::testing_support {

inline std::unique_ptr<gateway_sim::Gateway> start_gateway(gateway_sim::GatewayConfig config = {}) {
    auto gateway = gateway_sim::Gateway::start(std::move(config));
    EXPECT_TRUE(gateway.has_value());
    return std::move(*gateway);
}

inline Args args_for(const gateway_sim::Gateway& gateway) {
    Args args = args_default();
    args.host = "127.0.0.1";
    args.port = gateway.port();
    return args;
}

// The next item, or nothing when none came within the time-out or the channel ended.
template <typename T>
std::optional<T> receive_within(runtime::Receiver<T>& receiver,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return runtime::block_on([](runtime::Receiver<T>& rx,
                                std::chrono::milliseconds wait) -> runtime::Task<std::optional<T>> {
        runtime::Deadline deadline = runtime::Deadline::after(wait);
        const std::size_t ready = co_await runtime::select(rx, deadline);
        if (ready == 0) {
            co_return rx.try_receive();
        }
        co_return std::nullopt;
    }(receiver, timeout));
}

// The lines written under `target`, as "LEVEL message".
inline std::vector<std::string> lines_of(const log::LogCapture& capture, std::string_view target) {
    std::vector<std::string> out;
    for (const auto& line : capture.lines()) {
        if (line.target != target) {
            continue;
        }
        const char* level = line.level == log::Level::Warn    ? "WARN "
                            : line.level == log::Level::Info  ? "INFO "
                            : line.level == log::Level::Error ? "ERROR "
                                                              : "OTHER ";
        out.push_back(level + line.message);
    }
    return out;
}

}  // namespace orderlens::ibkr::testing_support
