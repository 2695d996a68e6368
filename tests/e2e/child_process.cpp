// posix_spawn in a new process group, so the program's own helpers (WebKit's processes) end
// with it.
#include "tests/e2e/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

// POSIX provides environ but no standard header declares it.
extern char** environ;

namespace orderlens::e2e {

ChildProcess::ChildProcess(const std::filesystem::path& program,
                           const std::vector<std::string>& arguments,
                           const std::map<std::string, std::optional<std::string>>& environment,
                           const std::filesystem::path& output_file)
    : output_file_(output_file) {
    // Keeps each inherited entry whose name, the text before the first '=', is not a key of
    // environment. For example, HOME=/x is dropped when environment has "HOME", so only the given
    // value reaches the child.
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (!environment.contains(text.substr(0, text.find('=')))) {
            entries.push_back(text);
        }
    }
    // A nullopt value adds nothing, which together with the filter above removes the variable.
    for (const auto& [name, value] : environment) {
        if (value) {
            entries.push_back(name + "=" + *value);
        }
    }
    // These char* point into entries and argv_texts, which must outlive posix_spawn; both live
    // until the constructor ends.
    std::vector<char*> envp;
    for (auto& entry : entries) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argv_texts{program.string()};
    argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : argv_texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child runs these actions in order: stdout is opened truncated on the file, then stderr
    // becomes a copy of stdout so both share one offset, then stdin is read from /dev/null.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 makes the child's own pid its group id, which the destructor kills as a whole.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0) {
        std::fprintf(stderr, "cannot start %s\n", program.c_str());
        std::abort();
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
}

ChildProcess::~ChildProcess() {
    // The group's id is the child's pid; it also holds what the child started.
    ::kill(-pid_, SIGKILL);
    // Reaps the child unless running() already stored its status, since a pid can be waited for
    // only once.
    if (!status_) {
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

bool ChildProcess::running() {
    if (status_) {
        return false;
    }
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs; once it returns pid_, the raw status
    // is kept for later calls.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        return false;
    }
    return true;
}

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child ended by a signal has no exit code, so this also gives none.
    if (!WIFEXITED(*status_)) {
        return std::nullopt;
    }
    return WEXITSTATUS(*status_);
}

std::string ChildProcess::output() const {
    std::ifstream file(output_file_);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool ChildProcess::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Each 20 ms poll re-reads the whole file.
    while (output().find(text) == std::string::npos) {
        // One last check after the child ends or the deadline passes catches text written just
        // before.
        if (!running() || std::chrono::steady_clock::now() > deadline) {
            return output().find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace orderlens::e2e
