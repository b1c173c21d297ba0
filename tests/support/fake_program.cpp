/*
 * Builds a shell script that waits for a `gate` file, polling up to 1000 times at 10 ms (about ten
 * seconds) before going on anyway. It then records its arguments, its pid and its session id,
 * which are fields 1 and 6 of /proc/<pid>/stat. It writes the record to `seen.tmp` and renames it
 * to `seen`, so `wait_for_record` only polls for the name and then parses complete lines.
 */
#include "support/fake_program.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace sortbay::test {

FakeProgram::FakeProgram(const std::string& name, bool gated) : name_(name) {
    const std::string dir = dir_.path().string();
    const std::filesystem::path script = dir_ / name;
    write_file(script, "#!/bin/sh\n"
                       "n=0\n"
                       "while [ ! -e '" + dir + "/gate' ] && [ $n -lt 1000 ]; do sleep 0.01; n=$((n + 1)); done\n"
                       "{\n"
                       "  for a in \"$@\"; do printf 'arg %s\\n' \"$a\"; done\n"
                       "  read -r stat < /proc/$$/stat\n"
                       "  set -- $stat\n"
                       "  printf 'pid %s\\nsession %s\\n' \"$1\" \"$6\"\n"
                       "} > '" + dir + "/seen.tmp'\n"
                       "mv '" + dir + "/seen.tmp' '" + dir + "/seen'\n");
    // This sets the permissions to exactly rwx for the owner, enough for the script to be run.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // An ungated program finds the gate already there and records as soon as it runs.
    if (!gated) {
        open_gate();
    }
}

std::string FakeProgram::search_path() const {
    const char* path = std::getenv("PATH");
    // When PATH is unset, a plain /usr/bin:/bin follows the program's folder.
    return dir_.path().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

void FakeProgram::open_gate() const {
    write_file(dir_ / "gate");
}

std::optional<ProgramRecord> FakeProgram::wait_for_record(double seconds) const {
    // `seconds` may be fractional: 0.5 gives a deadline half a second from now.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!std::filesystem::exists(dir_ / "seen")) {
        if (std::chrono::steady_clock::now() > until) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ProgramRecord record;
    std::istringstream lines(read_file(dir_ / "seen"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.starts_with("arg ")) {
            record.args.push_back(line.substr(4));
        } else if (line.starts_with("pid ")) {
            // `stoi` throws if the field is not a number.
            record.pid = std::stoi(line.substr(4));
        } else if (line.starts_with("session ")) {
            record.session = std::stoi(line.substr(8));
        }
    }
    return record;
}

}  // namespace sortbay::test
