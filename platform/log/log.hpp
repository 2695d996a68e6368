// The process-wide log writer: one line per event on standard output, in the fixed form
// "<UTC time> <LEVEL> <target>: <message>[ name=value ...]".
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace orderlens::log {

enum class Level { Error, Warn, Info, Debug, Trace };

// Targets of the program's own modules.
inline constexpr std::string_view kGui = "orderlens_gui";
inline constexpr std::string_view kWsClient = "orderlens::ws_client";
inline constexpr std::string_view kQuicClient = "orderlens::quic_client";
inline constexpr std::string_view kTunnelClient = "orderlens::tunnel_client";
inline constexpr std::string_view kIbkr = "orderlens::ibkr";
inline constexpr std::string_view kIbkrClient = "orderlens::ibkr_client";

// A further field of an event, written after the message as " name=value".
struct Field {
    std::string_view name;
    std::string_view value;
};

// Colours are off when NO_COLOR holds a non-empty text that is valid UTF-8.
bool colours_wanted(const char* no_color);

// Formats one complete line, line feed included.
std::string format_line(std::chrono::system_clock::time_point time, Level level,
                        std::string_view target, std::string_view message,
                        std::span<const Field> fields, bool colours);

// Installs the writer on standard output, deciding the colours once from NO_COLOR.
// Fails with "Unable to install global subscriber: ..." when a writer is already installed.
std::expected<void, std::string> install();

// Writes one event at INFO and above; DEBUG and TRACE are dropped.
void write(Level level, std::string_view target, std::string_view message,
           std::span<const Field> fields = {});

// Receives every written event (level, target, message); lets tests read what was logged.
using Observer = std::function<void(Level, std::string_view target, std::string_view message)>;
// Returns an id for remove_observer.
int add_observer(Observer observer);
void remove_observer(int id);

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::Error, target, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::Warn, target, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::Info, target, fmt::format(format, std::forward<Args>(args)...));
}

// The level is fixed at INFO, so DEBUG events are checked at compile time and never formatted.
template <typename... Args>
void debug(std::string_view, fmt::format_string<Args...>, Args&&...) {}

}  // namespace orderlens::log
