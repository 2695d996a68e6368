// The benchmark's children end with it even when it is interrupted or aborts: their process
// groups are killed from the signal handler, where no destructor runs.
#pragma once

#include <sys/types.h>

namespace orderlens::viewer_load {

// On SIGINT, SIGTERM, SIGHUP and SIGABRT: kill every watched group, then die of the signal.
void install_signal_cleanup();

void watch_group(pid_t group);
void unwatch_group(pid_t group);

}  // namespace orderlens::viewer_load
