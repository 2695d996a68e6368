// A fixed table of atomics, since a signal handler may neither lock nor allocate.
#include "bench/viewer_load/signal_cleanup.hpp"

#include <signal.h>
#include <time.h>

#include <array>
#include <atomic>

namespace orderlens::viewer_load {
namespace {

std::array<std::atomic<pid_t>, 16> watched{};

void signal_watched(int signal_number) {
    for (auto& group : watched) {
        if (const pid_t pid = group.load(); pid > 0) {
            ::kill(-pid, signal_number);
        }
    }
}

// SIGTERM first lets Xvfb remove its lock file and socket.
void kill_watched_and_die(int signal_number) {
    signal_watched(SIGTERM);
    const timespec grace{0, 300'000'000};
    ::nanosleep(&grace, nullptr);
    signal_watched(SIGKILL);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

}  // namespace

void install_signal_cleanup() {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGABRT}) {
        ::signal(signal_number, kill_watched_and_die);
    }
}

void watch_group(pid_t group) {
    for (auto& slot : watched) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, group)) {
            return;
        }
    }
}

void unwatch_group(pid_t group) {
    for (auto& slot : watched) {
        pid_t expected = group;
        slot.compare_exchange_strong(expected, 0);
    }
}

}  // namespace orderlens::viewer_load
