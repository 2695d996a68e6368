// Records the log events written while it lives, for tests that check what was logged.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/log/log.hpp"

namespace orderlens::log {

struct CapturedLine {
    Level level;
    std::string target;
    std::string message;
    bool operator==(const CapturedLine&) const = default;
};

class LogCapture {
  public:
    LogCapture()
        : id_(add_observer([this](Level level, std::string_view target, std::string_view message) {
              const auto now = std::chrono::steady_clock::now();  // before any wait for the lock
              std::lock_guard lock(mutex_);
              lines_.push_back({level, std::string(target), std::string(message)});
              written_.push_back(now);
              changed_.notify_all();
          })) {}
    ~LogCapture() { remove_observer(id_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<CapturedLine> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    std::vector<std::string> messages() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& line : lines_) {
            out.push_back(line.message);
        }
        return out;
    }

    bool contains(std::string_view message) const {
        std::lock_guard lock(mutex_);
        for (const auto& line : lines_) {
            if (line.message == message) {
                return true;
            }
        }
        return false;
    }

    // Waits until a line with this exact message has been written, or the time is up.
    bool wait_for(std::string_view message,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const auto& line : lines_) {
                if (line.message == message) {
                    return true;
                }
            }
            return false;
        });
    }

    // Waits until `count` lines with this exact message have been written.
    bool wait_for_count(std::string_view message, std::size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            std::size_t seen = 0;
            for (const auto& line : lines_) {
                seen += line.message == message ? 1 : 0;
            }
            return seen >= count;
        });
    }

    // When the line with this exact message was written for the `occurrence`-th time (from
    // 0), taken on the writing thread, so a test that looks late still gets the true moment.
    std::optional<std::chrono::steady_clock::time_point> written_at(
        std::string_view message, std::size_t occurrence = 0) const {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            if (lines_[i].message == message && occurrence-- == 0) {
                return written_[i];
            }
        }
        return std::nullopt;
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<CapturedLine> lines_;
    std::vector<std::chrono::steady_clock::time_point> written_;  // one for each line
    int id_;
};

}  // namespace orderlens::log
