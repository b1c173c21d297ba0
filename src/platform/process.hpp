#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace sortbay {

// Environment entries to set (or replace) for a started program; the rest is inherited.
using EnvChanges = std::vector<std::pair<std::string, std::string>>;

// Members of class type carry `{}` so that designated initializers may leave them out
// without -Wmissing-field-initializers.
struct SpawnOptions {
    // The file to run. When empty, `argv[0]` is run, looked up on PATH when it holds no '/';
    // a given program is taken as it stands, never looked up, as exec takes it.
    std::filesystem::path program{};
    // Leave this process's session, so that signals sent to the terminal's process group do
    // not reach the program.
    bool new_session = false;
    EnvChanges environment{};
    // Environment variables the program does not get.
    std::vector<std::string> unset{};
    // Standard output and standard error go to /dev/null.
    bool discard_output = false;
};

// Starts a program with `argv` as its arguments (`argv[0]` included), without a shell, with
// the standard handles and the working folder as they are and this process's environment
// with `options.environment` applied and `options.unset` left out. No other descriptor of
// this process is passed on, and signals start with their default handling, unblocked. The
// program does not become a child of this process: it is neither waited for nor left
// behind as a zombie when it ends.
// Fails with an errno value when the program cannot be started: ENOENT when it is not
// found, EACCES when it cannot be executed, EINVAL for an empty `argv`.
std::expected<void, int> spawn_detached(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// The same, but the program is a child of this process, which must wait for it: gives its
// process id.
std::expected<pid_t, int> spawn_child(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Waits until the process `pid` has ended; false when it still runs after `timeout`.
bool wait_for_exit(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace sortbay
