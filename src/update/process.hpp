#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace sortbay {

// spawn_detached from platform/process for the update layer: `program` (never looked up on
// PATH) is started in a new session, so that the program and its updater outlive the
// terminal that started them, with `env` applied; a failure comes back in the user's words.
std::expected<void, std::string> spawn_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& args, const EnvChanges& env = {});

// Runs `program` with `args` and waits up to `timeout` for it; a program that takes longer
// is killed. Gives the exit code.
std::expected<int, std::string> run_and_wait(const std::filesystem::path& program,
                                             const std::vector<std::string>& args,
                                             std::chrono::milliseconds timeout);

}  // namespace sortbay
