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

// Starts `program` with `args` (the program path is its first argument) in a new session,
// without a shell, with the standard handles as they are, the environment inherited with
// `env` applied and the working folder kept. It is never waited for, and leaves no zombie
// behind: a short-lived middle process starts it and is reaped at once, so the program
// belongs to the system's reaper.
std::expected<void, std::string> spawn_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& args, const EnvChanges& env = {});

// Runs `program` with `args` and waits up to `timeout` for it; a program that takes longer
// is killed. Gives the exit code.
std::expected<int, std::string> run_and_wait(const std::filesystem::path& program,
                                             const std::vector<std::string>& args,
                                             std::chrono::milliseconds timeout);

// Waits until the process `pid` has ended; false when it still runs after `timeout`.
bool wait_for_exit(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace sortbay
