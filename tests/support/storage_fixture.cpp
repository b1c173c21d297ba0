/*
 * Gives each storage test its own temporary root with home and data folders. SetUp points the
 * environment at them and TearDown deletes the root. The static helpers write and read whole
 * files, build deeply nested JSON, list folder names and run code under a per-file size limit.
 */
#include "support/storage_fixture.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sortbay {

void StorageTest::SetUp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sortbay-storage-XXXXXX").native();
    // A failed ASSERT returns from SetUp early, before the environment is changed.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(home());
    setenv("HOME", home().c_str(), 1);
    setenv("XDG_DATA_HOME", data_home().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DOWNLOAD_DIR");
}

void StorageTest::TearDown() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void StorageTest::write_text(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    ASSERT_TRUE(out.good()) << path;
}

std::string StorageTest::read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string StorageTest::deeply_nested_value(std::size_t bytes) {
    constexpr std::string_view LEVEL = "{\"a\":";
    // Each level costs 6 bytes, the 5 of LEVEL plus its closing brace. For bytes = 60, depth is 10
    // and the text is 61 bytes: ten openings, "1" and ten braces.
    const std::size_t depth = bytes / (LEVEL.size() + 1);
    std::string text;
    text.reserve(depth * (LEVEL.size() + 1) + 1);
    for (std::size_t level = 0; level < depth; ++level) {
        text += LEVEL;
    }
    text += '1';
    text.append(depth, '}');
    return text;
}

std::vector<std::string> StorageTest::names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().native());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void StorageTest::with_file_size_limit(std::size_t bytes, const std::function<void()>& action) {
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
    // process.
    signal(SIGXFSZ, SIG_IGN);
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    // Only the soft limit is lowered, so the saved value can be restored without privileges.
    limited.rlim_cur = bytes;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    action();
    setrlimit(RLIMIT_FSIZE, &saved);
}

}  // namespace sortbay
