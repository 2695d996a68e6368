// Reads /proc/PID/stat (fields 14 and 15: utime and stime in clock ticks) and
// /proc/PID/status (VmRSS, VmHWM in kB).
#include "bench/viewer_load/process_usage.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace orderlens::viewer_load {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The fields after the program name, which may hold spaces and parentheses itself; the first
// is field 3 (state).
std::vector<std::string> stat_fields(pid_t pid) {
    const std::string stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
    // rfind takes the last ')' because the program name may itself hold ')': in "12 (a) b) S 1
    // ...", the name ends at the second one.
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos) {
        return {};
    }
    // The first field is the state (field 3), so field N lands at index N-3: the parent pid (4) is
    // at index 1, utime (14) at 11 and stime (15) at 12.
    std::istringstream rest(stat.substr(name_end + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) {
        fields.push_back(field);
    }
    return fields;
}

double status_mb(const std::string& status, std::string_view key) {
    const auto at = status.find(std::string(key) + ":");
    // The value follows "Key:" after spaces and is followed by " kB"; stod skips the spaces and
    // stops at the unit. So "VmRSS:   20480 kB" gives 20480 / 1024 = 20 MB. A key that is absent
    // gives 0.
    return at == std::string::npos ? 0 : std::stod(status.substr(at + key.size() + 1)) / 1024;
}

}  // namespace

std::optional<ProcessUsage> read_usage(pid_t pid) {
    const auto fields = stat_fields(pid);
    const std::string status = read_file(fs::path("/proc") / std::to_string(pid) / "status");
    // A process that has ended between the two reads leaves too few stat fields or an empty
    // status.
    if (fields.size() < 13 || status.empty()) {
        return std::nullopt;
    }
    const double ticks = std::stod(fields[11]) + std::stod(fields[12]);
    // With 100 ticks per second, 250 user plus 50 system ticks make 3.0 CPU seconds.
    return ProcessUsage{ticks / static_cast<double>(sysconf(_SC_CLK_TCK)),
                        status_mb(status, "VmRSS"), status_mb(status, "VmHWM")};
}

std::optional<pid_t> find_descendant(pid_t ancestor, std::string_view name_prefix) {
    std::map<pid_t, pid_t> parent_of;
    std::error_code error;
    // If /proc cannot be listed, error is set and the loop runs no times, so nothing is found.
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Only entries whose names are all digits are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const auto fields = stat_fields(std::stoi(name));
        if (fields.size() > 1) {
            parent_of[std::stoi(name)] = std::stoi(fields[1]);
        }
    }
    // The map is ordered by pid, so the first match is the lowest pid.
    for (const auto& [pid, parent] : parent_of) {
        bool below = false;
        // Walks up the parents until ancestor is met, PID 1 or 0 is reached, or a parent is
        // missing from the map. A process counts only as below ancestor, never as ancestor itself.
        for (pid_t up = parent; up > 1 && !below; up = parent_of.contains(up) ? parent_of[up] : 0) {
            below = up == ancestor;
        }
        if (below &&
            read_file(fs::path("/proc") / std::to_string(pid) / "comm").starts_with(name_prefix)) {
            return pid;
        }
    }
    return std::nullopt;
}

}  // namespace orderlens::viewer_load
