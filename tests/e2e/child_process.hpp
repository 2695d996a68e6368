// A program started by a whole-program test: its own process group, extra environment, standard
// output and error into a file. Whatever of the group still runs when the object goes is killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orderlens::e2e {

class ChildProcess {
  public:
    // Environment entries set to std::nullopt are removed from the child's environment.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::optional<std::string>>& environment,
                 const std::filesystem::path& output_file);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The exit status once the process has ended on its own, or none after the time-out (or
    // when it was ended by a signal).
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
    bool running();

    // What it has written so far.
    std::string output() const;
    // Waits until its output holds the text; false after the time-out or when it ended first.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout);

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;  // the raw wait status once reaped
    std::filesystem::path output_file_;
};

}  // namespace orderlens::e2e
