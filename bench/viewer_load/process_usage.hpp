// What /proc tells about one process: the CPU time it has used, its resident and peak memory,
// and its descendants by program name (WebKit's helpers under the viewer).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace orderlens::viewer_load {

struct ProcessUsage {
    double cpu_seconds = 0;  // user and system time so far
    double rss_mb = 0;       // VmRSS
    double peak_rss_mb = 0;  // VmHWM
};

// None once the process has gone.
std::optional<ProcessUsage> read_usage(pid_t pid);

// The first descendant of the ancestor whose name (/proc/PID/comm, at most 15 characters)
// begins with the prefix.
std::optional<pid_t> find_descendant(pid_t ancestor, std::string_view name_prefix);

}  // namespace orderlens::viewer_load
