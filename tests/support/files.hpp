#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

namespace sortbay::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view content = "");

// How many names a folder holds; 0 when it cannot be listed.
std::size_t files_in(const std::filesystem::path& folder);
std::string read_file(const std::filesystem::path& path);

// Sets the last-modification time to `seconds_ago` before now (negative: in the future).
void set_age(const std::filesystem::path& path, double seconds_ago);

// Sets the size without writing data (a sparse file).
void set_size(const std::filesystem::path& path, std::uint64_t size);

// A child process that holds `path` open until the object is destroyed.
class OpenElsewhere {
public:
    explicit OpenElsewhere(const std::filesystem::path& path);
    ~OpenElsewhere();
    OpenElsewhere(const OpenElsewhere&) = delete;
    OpenElsewhere& operator=(const OpenElsewhere&) = delete;

private:
    pid_t child_ = -1;
};

// A file name of odd bytes, with a readable name for the test case that uses it.
struct OddName {
    std::string name;
    std::string bytes;
};

inline void PrintTo(const OddName& odd, std::ostream* out) {
    *out << odd.name;
}

}  // namespace sortbay::test
