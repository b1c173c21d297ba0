#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace sortbay {

// The project's own environment variables start with this.
inline constexpr std::string_view PROJECT_VARIABLE_PREFIX = "SORTBAY_";

// The names of the project's own variables set in this process's environment, but `keep`.
std::vector<std::string> project_variables(std::span<const std::string_view> keep = {});

// spawn_detached from platform/process for the update layer: `program` (never looked up on
// PATH) is started in a new session, so that the program and its updater outlive the
// terminal that started them, with `env` applied and `unset` left out, and its output
// discarded when asked (an updater working in the background); a failure comes back in the
// user's words.
std::expected<void, std::string> spawn_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& args, const EnvChanges& env = {},
                                                const std::vector<std::string>& unset = {},
                                                bool discard_output = false);

// Runs `program` with `args` and waits up to `timeout` for it; a program that takes longer
// is killed. Gives the exit code. The program (a hook) gets none of this process's
// descriptors but the standard handles, and none of the project's own variables: what this
// process was started with is no business of the hooks. Its output is discarded when asked.
std::expected<int, std::string> run_and_wait(const std::filesystem::path& program,
                                             const std::vector<std::string>& args,
                                             std::chrono::milliseconds timeout, bool discard_output = false);

}  // namespace sortbay
