/*
 * Builds the tidy fixture and its helpers. SetUp makes a Downloads folder under the temporary home
 * and points the App at it, with three rules and a ten-minute quiet period. add plants hour-old
 * files whose content is their relative name. contents reads back every regular file in that
 * folder and in the trash's files/, keyed by content. Status helpers and a printer let tests
 * compare statuses and show them readably.
 */
#include "support/tidy_fixture.hpp"

#include "support/files.hpp"

namespace sortbay {

void TidyTest::SetUp() {
    StorageTest::SetUp();
    folder = home() / "Downloads";
    std::filesystem::create_directories(folder);
    app.folder_text = folder.string();
    app.settings.quiet_minutes = 10;
    app.settings.rules = {
        Rule{.name = "Documents", .extensions = "txt, pdf", .action = MoveTo{"Documents"}},
        Rule{.name = "Pictures", .extensions = "jpg, png", .action = MoveTo{"Pictures/2024"}},
        Rule{.name = "Junk", .extensions = "log, bak", .action = Recycle{}},
    };
}

std::filesystem::path TidyTest::add(const std::filesystem::path& relative) {
    const std::filesystem::path path = folder / relative;
    std::filesystem::create_directories(path.parent_path());
    test::write_file(path, relative.string());
    // An age of 3600 seconds is well past the 600-second quiet period set in SetUp, so the file
    // counts as settled.
    test::set_age(path, 3600);
    return path;
}

std::map<std::string, std::filesystem::path> TidyTest::contents() const {
    std::map<std::string, std::filesystem::path> found;
    for (const std::filesystem::path& root : {folder, trash() / "files"}) {
        // Errors end the walk of a root without throwing, so a trash whose files/ does not exist
        // yet simply adds nothing.
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(root, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_regular_file(error) && !it->is_symlink(error)) {
                // emplace keeps the first path for a content seen twice, so two files with equal
                // content show as one key.
                found.emplace(test::read_file(it->path()), it->path());
            }
        }
    }
    return found;
}

Status info(std::string text) {
    return Status{Status::Kind::Info, std::move(text)};
}

Status error(std::string text) {
    return Status{Status::Kind::Error, std::move(text)};
}

void PrintTo(const Status& status, std::ostream* out) {
    *out << (status.kind == Status::Kind::Info ? "info \"" : "error \"") << status.text << '"';
}

}  // namespace sortbay
