// Waiting in tests for a task or a condition, with a generous time-out instead of fixed sleeps.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "platform/runtime/task.hpp"

namespace orderlens::testing {

inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline bool finishes(const runtime::JoinHandle& task,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return eventually([&] { return task.is_finished(); }, timeout);
}

}  // namespace orderlens::testing
