#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace sortbay::test {

// What a fake program saw when it ran.
struct ProgramRecord {
    std::vector<std::string> args;  // without the program's own name
    pid_t pid = 0;
    pid_t session = 0;
};

// A shell script named `name` in a folder of its own that records its arguments, its process
// id and its session. When `gated`, it waits for `open_gate` before recording.
class FakeProgram {
public:
    explicit FakeProgram(const std::string& name, bool gated = false);

    std::filesystem::path folder() const { return dir_.path(); }
    // PATH with the program's folder first.
    std::string search_path() const;
    void open_gate() const;
    // The record, once the program has written it; nothing after `seconds`.
    std::optional<ProgramRecord> wait_for_record(double seconds = 10) const;

private:
    TempDir dir_;
    std::string name_;
};

}  // namespace sortbay::test
