#pragma once

#include <filesystem>
#include <string>

namespace sortbay::test {

// Counts the times one file of a folder is written, whether in place or by renaming a new
// file over it, through inotify. Creates the folder when it is missing.
class WriteCounter {
public:
    WriteCounter(const std::filesystem::path& folder, std::string name);
    ~WriteCounter();
    WriteCounter(const WriteCounter&) = delete;
    WriteCounter& operator=(const WriteCounter&) = delete;

    // The writes since the counter was made or last asked.
    int take();

private:
    int fd_ = -1;
    std::string name_;
};

}  // namespace sortbay::test
