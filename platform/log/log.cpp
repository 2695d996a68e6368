// Line formatting and the single writer behind every log call.
#include "platform/log/log.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>

#include "platform/text/utf8.hpp"

namespace orderlens::log {
namespace {

// Process-wide state shared by install, write and the observer calls. Output and observers have
// separate locks, so observers run without holding up the write to standard output.
struct Writer {
    std::atomic<bool> installed{false};
    bool colours = true;
    // Held across one whole write_all, so lines written by different threads never interleave.
    std::mutex output_mutex;
    std::mutex observers_mutex;
    // Keyed by the id handed out by add_observer. The ordered map calls observers in the order
    // they were added.
    std::map<int, Observer> observers;
    // Starts at 1 and only grows, so an id is not handed out twice.
    int next_observer_id = 1;
};

Writer& writer() {
    static Writer* instance = new Writer;  // never destroyed: threads may log during exit
    return *instance;
}

// Escapes terminal control bytes in the message so it cannot drive the terminal. Tab, line feed,
// carriage return and other C0 bytes are copied unchanged.
void append_escaped(std::string& out, std::string_view message) {
    for (std::size_t i = 0; i < message.size(); ++i) {
        const auto byte = static_cast<unsigned char>(message[i]);
        switch (byte) {
            case 0x07:
            case 0x08:
            case 0x0C:
            case 0x1B:
            case 0x7F:
                // ESC (0x1B) becomes the four characters "\x1b".
                out += fmt::format("\\x{:02x}", byte);
                continue;
            default:
                break;
        }
        // U+0080 to U+009F are encoded as C2 80 .. C2 9F.
        if (byte == 0xC2 && i + 1 < message.size()) {
            const auto next = static_cast<unsigned char>(message[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                out += fmt::format("\\u{{{:x}}}", next);
                ++i;
                continue;
            }
        }
        out += static_cast<char>(byte);
    }
}

// Every name is padded to five characters so the columns after the level line up.
std::string_view level_text(Level level) {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return " WARN";
        case Level::Info:
            return " INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
    }
    return "";
}

std::string_view level_colour(Level level) {
    switch (level) {
        case Level::Error:
            return "\x1b[31m";
        case Level::Warn:
            return "\x1b[33m";
        case Level::Info:
            return "\x1b[32m";
        case Level::Debug:
            return "\x1b[34m";
        case Level::Trace:
            return "\x1b[35m";
    }
    return "";
}

// Formats UTC with microseconds, for example "2024-01-02T03:04:05.123456Z".
std::string timestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
    long fraction = static_cast<long>(micros % 1'000'000);
    // The % of a negative count is negative. For micros = -1, seconds is 0 and fraction is -1,
    // which become -1 and 999999, giving 23:59:59.999999 on the day before the epoch.
    if (fraction < 0) {
        fraction += 1'000'000;
        --seconds;
    }
    std::tm parts{};
    // Years outside 0..9999 would not fit the four-digit field, so they get the placeholder too.
    if (gmtime_r(&seconds, &parts) == nullptr || parts.tm_year + 1900 > 9999 ||
        parts.tm_year + 1900 < 0) {
        return "<unknown time>";
    }
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", parts.tm_year + 1900,
                       parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                       fraction);
}

// Loops because write may accept only part of the buffer. It retries after a signal interrupt. Any
// other error drops the rest of the line without reporting it.
void write_all(std::string_view line) {
    while (!line.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        line.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

bool colours_wanted(const char* no_color) {
    if (no_color == nullptr || *no_color == '\0') {
        return true;
    }
    // A NO_COLOR value that is not valid UTF-8 leaves colours on.
    return !utf8::is_valid(utf8::bytes_of(no_color));
}

std::string format_line(std::chrono::system_clock::time_point time, Level level,
                        std::string_view target, std::string_view message,
                        std::span<const Field> fields, bool colours) {
    constexpr std::string_view dim = "\x1b[2m";
    constexpr std::string_view reset = "\x1b[0m";
    std::string line;
    // The 64 bytes are headroom for the timestamp, level and colour codes.
    line.reserve(64 + target.size() + message.size());
    if (colours) {
        line += dim;
    }
    line += timestamp(time);
    if (colours) {
        line += reset;
    }
    line += ' ';
    if (colours) {
        line += level_colour(level);
    }
    line += level_text(level);
    if (colours) {
        line += reset;
    }
    line += ' ';
    if (colours) {
        line += dim;
    }
    line += target;
    line += ':';
    if (colours) {
        line += reset;
    }
    line += ' ';
    append_escaped(line, message);
    for (const Field& field : fields) {
        std::string_view name = field.name;
        // Fields whose names start with "log." are skipped.
        if (name.starts_with("log.")) {
            continue;
        }
        // The raw-identifier prefix "r#" is stripped, so "r#type" is written as "type".
        if (name.starts_with("r#")) {
            name.remove_prefix(2);
        }
        line += ' ';
        line += name;
        line += '=';
        // Only the message is escaped. The target, field names and values are written unchanged.
        line += field.value;
    }
    line += '\n';
    return line;
}

std::expected<void, std::string> install() {
    Writer& w = writer();
    bool was_installed = false;
    // Only the first caller flips the flag from false to true. Later calls fail, even from other
    // threads.
    if (!w.installed.compare_exchange_strong(was_installed, true)) {
        return std::unexpected(
            "Unable to install global subscriber: a global writer is already installed");
    }
    w.colours = colours_wanted(std::getenv("NO_COLOR"));
    return {};
}

void write(Level level, std::string_view target, std::string_view message,
           std::span<const Field> fields) {
    // DEBUG and TRACE are dropped before the observers run, so observers never see them either.
    if (level == Level::Debug || level == Level::Trace) {
        return;
    }
    Writer& w = writer();
    {
        // Observers run before install and hold this lock while they run. An observer that logs,
        // or that adds or removes an observer, would lock it a second time.
        std::lock_guard lock(w.observers_mutex);
        for (auto& [id, observer] : w.observers) {
            observer(level, target, message);
        }
    }
    if (!w.installed.load()) {
        return;
    }
    // Formatting happens outside output_mutex, so the lock covers only the write itself.
    const std::string line =
        format_line(std::chrono::system_clock::now(), level, target, message, fields, w.colours);
    std::lock_guard lock(w.output_mutex);
    write_all(line);
}

int add_observer(Observer observer) {
    Writer& w = writer();
    std::lock_guard lock(w.observers_mutex);
    const int id = w.next_observer_id++;
    w.observers.emplace(id, std::move(observer));
    return id;
}

void remove_observer(int id) {
    Writer& w = writer();
    std::lock_guard lock(w.observers_mutex);
    // Removing an id that is not present does nothing.
    w.observers.erase(id);
}

}  // namespace orderlens::log
