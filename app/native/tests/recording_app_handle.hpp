// An application handle for tests: keeps every emitted event and every window call in order,
// and lets a test wait for an event. Windows can be made to be missing, so that the calls on
// them fail as the shell's do.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webview/shell.hpp"

namespace orderlens::testing {

class RecordingAppHandle : public webview::AppHandle {
  public:
    struct Event {
        std::string name;
        std::string payload;
        bool operator==(const Event&) const = default;
    };
    struct WindowCall {
        std::string label;
        std::string operation;  // "set_title", "set_always_on_top" or "close"
        std::string value;      // the title, "true"/"false", or empty for close
        bool operator==(const WindowCall&) const = default;
    };

    bool emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), std::move(payload_json)});
        changed_.notify_all();
        return emit_result_;
    }
    bool set_title(std::string_view label, std::string title) override {
        return record({std::string(label), "set_title", std::move(title)});
    }
    bool set_always_on_top(std::string_view label, bool enabled) override {
        return record({std::string(label), "set_always_on_top", enabled ? "true" : "false"});
    }
    bool close(std::string_view label) override {
        return record({std::string(label), "close", ""});
    }

    // What emit() answers from now on (the event is recorded either way).
    void set_emit_result(bool delivered) {
        std::lock_guard lock(mutex_);
        emit_result_ = delivered;
    }
    // Window calls on a missing window are recorded and answer false.
    void remove_window(std::string label) {
        std::lock_guard lock(mutex_);
        missing_windows_.insert(std::move(label));
    }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> payloads(std::string_view name) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& event : events_) {
            if (event.name == name) {
                out.push_back(event.payload);
            }
        }
        return out;
    }
    std::size_t count(std::string_view name) const { return payloads(name).size(); }
    std::vector<WindowCall> window_calls() const {
        std::lock_guard lock(mutex_);
        return window_calls_;
    }
    std::vector<std::string> titles() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& call : window_calls_) {
            if (call.operation == "set_title") {
                out.push_back(call.value);
            }
        }
        return out;
    }

    // Waits until the recorded events satisfy the predicate, or the time is up.
    bool wait_until(const std::function<bool(const std::vector<Event>&)>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return done(events_); });
    }
    // Waits until `n` events of this name have been emitted.
    bool wait_for_count(std::string_view name, std::size_t n,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        return wait_until(
            [&](const std::vector<Event>& events) {
                std::size_t seen = 0;
                for (const auto& event : events) {
                    seen += event.name == name ? 1 : 0;
                }
                return seen >= n;
            },
            timeout);
    }
    bool wait_for(std::string_view name,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        return wait_for_count(name, 1, timeout);
    }

  private:
    bool record(WindowCall call) {
        std::lock_guard lock(mutex_);
        const bool present = !missing_windows_.contains(call.label);
        window_calls_.push_back(std::move(call));
        changed_.notify_all();
        return present;
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
    std::vector<WindowCall> window_calls_;
    std::set<std::string, std::less<>> missing_windows_;
    bool emit_result_ = true;
};

}  // namespace orderlens::testing
