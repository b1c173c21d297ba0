#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sortbay::testing {

// A fresh folder under `base`, removed with everything in it at the end.
class ScratchDir {
public:
    explicit ScratchDir(const std::filesystem::path& base = std::filesystem::temp_directory_path());
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& part) const { return path_ / part; }

private:
    std::filesystem::path path_;
};

// /dev/shm when it is a separate, writable file system from the temporary folder.
std::optional<std::filesystem::path> other_file_system();

void write_file(const std::filesystem::path& path, const std::string& content = "x");
std::string read_file(const std::filesystem::path& path);
// Names in a folder, sorted; empty when it is missing.
std::vector<std::string> folder_names(const std::filesystem::path& folder);

// Sets environment variables for one test and puts the old values back after it.
class EnvOverride {
public:
    EnvOverride(std::initializer_list<std::pair<const char*, std::string>> values);
    ~EnvOverride();
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct CommandResult {
    int exit_code = -1;
    std::string output;  // standard output
};

// Runs a program (looked up on PATH) with the current environment and waits for it.
CommandResult run_command(const std::vector<std::string>& argv);

// Another process that holds a file open until this object goes.
class HeldOpen {
public:
    explicit HeldOpen(const std::filesystem::path& path);
    ~HeldOpen();
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;

private:
    pid_t child_ = -1;
};

}  // namespace sortbay::testing
