/*
 * Checks that one tidy run and its undo get through many faults at once without losing or
 * overwriting any file. The test scans a preview, then changes the folder behind the plan's back:
 * a file vanishes, one appears, one is held open, and a planned name is taken. It also breaks the
 * Pictures destination, the trash and the run log before running. It then checks the status text,
 * the recorded entries and the skipped count. Last, it renames and re-creates moved files, undoes
 * the run and compares the set of file contents that remain.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "sortbay.hpp"
#include "support/files.hpp"
#include "support/tidy_fixture.hpp"

namespace sortbay {
namespace {

namespace fs = std::filesystem;

using BadInput = TidyTest;

// Reduces the map to its keys, the content strings, so the final check compares which file
// contents still exist wherever they ended up.
std::set<std::string> keys(const std::map<std::string, fs::path>& contents) {
    std::set<std::string> names;
    for (const auto& [content, path] : contents) {
        names.insert(content);
    }
    return names;
}

TEST_F(BadInput, EveryFaultEndsAsDescribedAndNoFileIsLostOrOverwritten) {
    // Root ignores permission bits, so the read-only Music folder would not block a move; the mp3
    // case and one failure are set up only for other users.
    const bool root = geteuid() == 0;
    app.settings.rules.push_back(Rule{.name = "Music", .extensions = "mp3", .action = MoveTo{"Music"}});
    for (const char* name : {"report.pdf", "vanish.txt", "locked.txt", "photo.jpg", "junk.log"}) {
        add(name);
    }
    if (!root) {
        add("song.mp3");
        fs::create_directory(folder / "Music");
        // Mode 0500 leaves the owner read and search rights but no write, so moving song.mp3 into
        // Music must fail.
        chmod((folder / "Music").c_str(), 0500);
    }
    // The preview is taken before the changes below, so the run starts from a plan that no longer
    // matches the folder.
    app.preview = scan_folder(app);

    // Between the plan on screen and the run: one file goes, one comes, one is opened by
    // another program, and a file takes the planned name in Documents.
    fs::remove(folder / "vanish.txt");
    add("appear.txt");
    // Kept alive to the end of the test so locked.txt stays open through the run; it ends as the
    // one skipped file.
    const test::OpenElsewhere in_use(folder / "locked.txt");
    add("Documents/report.pdf");
    // A plain file where the pictures' folder belongs, a trash that is a link, and a log
    // file that cannot be written.
    add("Pictures");
    fs::create_directories(home() / "elsewhere");
    fs::create_directories(trash().parent_path());
    // The trash path becomes a symlink to another directory; the last check proves nothing was put
    // through it.
    fs::create_directory_symlink(home() / "elsewhere", trash());
    // A directory at the log's path makes writing the log fail with EISDIR, os error 21 in the
    // status.
    fs::create_directories(run_log_path());

    run_tidy(app, false);

    // Two files are tidied, appear.txt and report.pdf; the non-root run counts one failure more,
    // song.mp3, because Music cannot be written.
    EXPECT_EQ(app.status, error(std::string("Tidied 2 file(s); ") + (root ? "2" : "3") +
                                " failed. junk.log: This drive has no Recycle Bin, so the file was left in place. "
                                "The record of this run could not be saved (Is a directory (os error 21)), so it can be "
                                "undone only until the window is closed."));
    ASSERT_TRUE(app.last_run);
    // report.pdf lands as "report (1).pdf" because Documents/report.pdf took the planned name;
    // appear.txt moves even though the preview never saw it.
    EXPECT_EQ(app.last_run->entries, (std::vector<Entry>{
                                         {folder / "appear.txt", folder / "Documents" / "appear.txt", "Documents"},
                                         {folder / "report.pdf", folder / "Documents" / "report (1).pdf", "Documents"},
                                     }));
    EXPECT_EQ(load_run_log(), std::nullopt) << "the log stays in memory only";
    ASSERT_TRUE(app.preview && *app.preview);
    EXPECT_EQ((*app.preview)->skipped, 1u) << "locked.txt";

    // The user renames one moved file and downloads the other one again.
    fs::rename(folder / "Documents" / "appear.txt", folder / "Documents" / "renamed.txt");
    // A new report.pdf now sits at the original path, so the undo must not overwrite it.
    test::write_file(folder / "report.pdf", "new report.pdf");

    undo_last_run(app);

    // Only report.pdf comes back, and under "report (1).pdf" since its old name is taken;
    // appear.txt fails because its moved copy was renamed.
    EXPECT_EQ(app.status, error("Restored 1 file(s). 1 could not be restored."));
    EXPECT_EQ(test::read_file(folder / "report (1).pdf"), "report.pdf");
    EXPECT_EQ(test::read_file(folder / "report.pdf"), "new report.pdf");
    EXPECT_EQ(test::read_file(folder / "Documents" / "renamed.txt"), "appear.txt");
    EXPECT_EQ(app.last_run->entries[0].restored, false);
    EXPECT_EQ(app.last_run->entries[1].restored, true);

    // Contents, not paths: "Pictures" is the plain file's text and "new report.pdf" the
    // re-downloaded file.
    std::set<std::string> expected = {"appear.txt", "Documents/report.pdf", "junk.log",   "locked.txt",
                                      "new report.pdf", "photo.jpg",        "Pictures", "report.pdf"};
    if (!root) {
        expected.insert("song.mp3");
        EXPECT_TRUE(fs::exists(folder / "song.mp3"));
    }
    EXPECT_EQ(keys(contents()), expected);
    EXPECT_TRUE(names_in(home() / "elsewhere").empty()) << "nothing went into the linked trash";
}

}  // namespace
}  // namespace sortbay
