#pragma once

#include <filesystem>
#include <map>
#include <ostream>
#include <string>

#include "sortbay.hpp"
#include "support/storage_fixture.hpp"

namespace sortbay {

// A Downloads folder in a temporary home, with the home trash and the data folder there
// too, and rules that move text and PDF files to "Documents", pictures to "Pictures/2024"
// and send .log and .bak files to the trash.
class TidyTest : public StorageTest {
protected:
    void SetUp() override;

    // A file in the folder (or below it) whose content is its own name, old enough for
    // any quiet period.
    std::filesystem::path add(const std::filesystem::path& relative);
    std::filesystem::path trash() const { return data_home() / "Trash"; }

    // Every regular file below the folder and in the home trash's files/, by content.
    // Contents are file names, so a file lost or overwritten shows as a missing key.
    std::map<std::string, std::filesystem::path> contents() const;

    App app;
    std::filesystem::path folder;
};

Status info(std::string text);
Status error(std::string text);
// A status in failure messages: its kind and text rather than its bytes.
void PrintTo(const Status& status, std::ostream* out);

}  // namespace sortbay
