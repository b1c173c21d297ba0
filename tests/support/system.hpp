#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/files.hpp"

namespace sortbay::test {

// Sets environment variables and puts the old values back when it goes.
class EnvOverride {
public:
    EnvOverride(std::initializer_list<std::pair<const char*, std::string>> values);
    ~EnvOverride();
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A TempDir on /dev/shm, when that is a writable file system other than the one
// holding the temporary folder; nothing otherwise.
std::unique_ptr<TempDir> temp_dir_on_other_file_system();

struct CommandResult {
    int exit_code = -1;  // -1: could not be started, or killed
    std::string output;  // standard output
};

// Polls `done` every few milliseconds until it holds; false when `limit` passes first.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));

// Runs a program found on PATH, in the current environment, and waits for it.
CommandResult run_command(const std::vector<std::string>& argv);

// "Umask0277" for 0277: a test case's name.
std::string umask_name(unsigned mask);

// Whether a program of this name is found on PATH.
bool on_path(const char* program);

// How many system calls named `call` a program makes, run to its end under strace.
std::size_t calls_made(const std::vector<std::string>& argv, const std::string& call);

// Runs a program under strace, killed as it enters its `nth` system call named `call`,
// before that call does anything.
CommandResult run_killed_at_call(const std::vector<std::string>& argv, const std::string& call, int nth);

// What `body` returns (0 to 255), run in a forked child whose address space may grow by at
// most `headroom_bytes` (RLIMIT_AS); OUT_OF_MEMORY when an allocation there failed, -1 when
// the child died otherwise.
inline constexpr int OUT_OF_MEMORY = 250;
int exit_code_within_memory(std::uint64_t headroom_bytes, const std::function<int()>& body);

}  // namespace sortbay::test
