#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sortbay {

// A fresh temporary folder standing in for the user's home, with HOME and XDG_DATA_HOME
// pointing into it and the other XDG variables unset, so that nothing reaches the real
// data folder.
class StorageTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path data_home() const { return root_ / "data"; }

    static void write_text(const std::filesystem::path& path, std::string_view text);
    static std::string read_text(const std::filesystem::path& path);
    // A JSON value of about `bytes` bytes: objects each holding the next as their member "a".
    static std::string deeply_nested_value(std::size_t bytes);
    // Names in the folder, to catch temporary files left behind.
    static std::vector<std::string> names_in(const std::filesystem::path& folder);

    // Runs `action` with writes limited to `bytes` per file, so that a write fails part-way
    // as on a full disk, even for root.
    static void with_file_size_limit(std::size_t bytes, const std::function<void()>& action);

private:
    std::filesystem::path root_;
};

}  // namespace sortbay
