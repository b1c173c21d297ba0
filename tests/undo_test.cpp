/*
 * Tests undo of a tidy run against real files in the fixture's folder and home. restore_entry puts
 * one logged entry back and removes the folder it left empty. undo_last_run goes through the app's
 * last run, restores each entry not yet restored, marks it restored, saves the run log and sets
 * the status and preview. Entries with no moved_to were trashed and are only counted. The
 * killed-run tests fork a real run, kill it part-way, and undo from the log reloaded into a fresh
 * App, as after a restart.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sortbay.hpp"
#include "support/files.hpp"
#include "support/tidy_fixture.hpp"

namespace sortbay {
namespace {

namespace fs = std::filesystem;

using RestoreEntry = TidyTest;
using UndoLastRun = TidyTest;

// An entry as a run would log it, with the file already moved.
Entry moved(const fs::path& original, const fs::path& moved_to) {
    // Each moved file holds its original file name as its content, so a test can tell which file
    // came back where.
    fs::create_directories(moved_to.parent_path());
    test::write_file(moved_to, original.filename().string());
    return Entry{.original = original, .moved_to = moved_to, .rule = "Documents"};
}

TEST_F(RestoreEntry, PutsTheFileBackAndRemovesTheFolderItLeftEmpty) {
    const Entry entry = moved(folder / "a.txt", folder / "Pictures" / "2024" / "a.txt");
    // restore_entry gives the path the file ended at, which differs from the original when that
    // name is taken.
    EXPECT_EQ(restore_entry(entry), folder / "a.txt");
    EXPECT_EQ(test::read_file(folder / "a.txt"), "a.txt");
    EXPECT_FALSE(fs::exists(folder / "Pictures" / "2024"));
    EXPECT_TRUE(fs::is_directory(folder / "Pictures")) << "only the innermost folder goes";
}

TEST_F(RestoreEntry, KeepsAFolderThatStillHoldsFiles) {
    const Entry entry = moved(folder / "a.txt", folder / "Documents" / "a.txt");
    add("Documents/other.txt");
    EXPECT_EQ(restore_entry(entry), folder / "a.txt");
    EXPECT_TRUE(fs::exists(folder / "Documents" / "other.txt"));
}

TEST_F(RestoreEntry, NeverReplacesAFileThatTookTheOriginalName) {
    const Entry entry = moved(folder / "a.txt", folder / "Documents" / "a.txt");
    test::write_file(folder / "a.txt", "newer download");
    // The original name is taken, so the restore picks "a (1).txt", and the newer file keeps its
    // content.
    EXPECT_EQ(restore_entry(entry), folder / "a (1).txt");
    EXPECT_EQ(test::read_file(folder / "a (1).txt"), "a.txt");
    EXPECT_EQ(test::read_file(folder / "a.txt"), "newer download");
}

TEST_F(RestoreEntry, MakesTheOriginalFolderAgain) {
    // The original's folders "gone/deeper" do not exist yet; the restore creates them.
    const Entry entry = moved(home() / "gone" / "deeper" / "a.txt", folder / "Documents" / "a.txt");
    EXPECT_EQ(restore_entry(entry), home() / "gone" / "deeper" / "a.txt");
    EXPECT_EQ(test::read_file(home() / "gone" / "deeper" / "a.txt"), "a.txt");
}

TEST_F(RestoreEntry, FailsWithoutTouchingAnything) {
    // An entry with no moved_to was trashed by the run; restoring it only reports where to restore
    // it from.
    const Entry trashed{.original = home() / "gone" / "a.log", .moved_to = std::nullopt, .rule = "Junk"};
    EXPECT_EQ(restore_entry(trashed), std::unexpected("It is in the Recycle Bin: restore it from there."));

    const Entry missing{.original = home() / "gone" / "a.txt", .moved_to = folder / "Documents" / "a.txt", .rule = "Documents"};
    EXPECT_EQ(restore_entry(missing), std::unexpected("The file is no longer there."));
    // The missing moved file fails the restore before any folder is made for the original.
    EXPECT_FALSE(fs::exists(home() / "gone"));

    const Entry blocked = moved(folder / "plain" / "a.txt", folder / "Documents" / "a.txt");
    // The original's parent "plain" is now a regular file, so the OS error text comes through as
    // the message and the moved file stays where it is.
    test::write_file(folder / "plain", "plain");
    EXPECT_EQ(restore_entry(blocked), std::unexpected("Not a directory (os error 20)"));
    EXPECT_EQ(test::read_file(folder / "Documents" / "a.txt"), "a.txt");
}

TEST_F(UndoLastRun, DoesNothingWithoutALastRun) {
    // With no last run, undo sets no status, builds no preview and writes no run log.
    undo_last_run(app);
    EXPECT_EQ(app.status, std::nullopt);
    EXPECT_FALSE(app.preview.has_value());
    EXPECT_FALSE(fs::exists(run_log_path()));
}

TEST_F(UndoLastRun, RestoresTheMovedFilesAndCountsTheTrashedOnesEveryTime) {
    for (const char* name : {"a.txt", "b.pdf", "c.jpg", "d.log", "e.bak"}) {
        add(name);
    }
    // The flags below show the first three entries restored and the last two, the trashed ones,
    // not.
    run_tidy(app, false);
    ASSERT_EQ(app.last_run->entries.size(), 5u);

    undo_last_run(app);
    EXPECT_EQ(app.status, info("Restored 3 file(s). 2 in the Recycle Bin must be restored there."));
    for (const char* name : {"a.txt", "b.pdf", "c.jpg"}) {
        EXPECT_EQ(test::read_file(folder / name), name);
    }
    // Pictures remains because only the innermost emptied folder goes; no other folder is left.
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"Pictures", "a.txt", "b.pdf", "c.jpg"}));
    const std::vector<bool> flags = {true, true, true, false, false};
    for (std::size_t i = 0; i < flags.size(); ++i) {
        EXPECT_EQ(app.last_run->entries[i].restored, flags[i]) << i;
    }
    // The restored flags are saved: the run log on disk matches the app's last run.
    EXPECT_EQ(load_run_log(), app.last_run);
    ASSERT_TRUE(app.preview && *app.preview);
    // The preview is rebuilt over the three files now back in the folder.
    EXPECT_EQ((*app.preview)->items.size(), 3u);

    const FileVersion written = run_log_version();
    // A second undo restores nothing but still counts the two trashed entries, and the log file is
    // rewritten, as its changed version shows.
    undo_last_run(app);
    EXPECT_EQ(app.status, info("Restored 0 file(s). 2 in the Recycle Bin must be restored there."));
    EXPECT_NE(run_log_version(), written) << "written again";
    EXPECT_EQ(load_run_log(), app.last_run);
}

TEST_F(UndoLastRun, AFileTheUserDeletedIsCountedAndTriedAgainLater) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        add(name);
    }
    run_tidy(app, false);
    const fs::path parked = home() / "b.txt";
    // Moving b.txt away makes its restore fail as a missing file.
    fs::rename(folder / "Documents" / "b.txt", parked);

    undo_last_run(app);
    // One failure makes the status an error; the entry stays unrestored, so a later undo tries it
    // again.
    EXPECT_EQ(app.status, error("Restored 2 file(s). 1 could not be restored."));
    EXPECT_FALSE(app.last_run->entries[1].restored);
    EXPECT_EQ(load_run_log(), app.last_run);

    EXPECT_FALSE(fs::exists(folder / "Documents")) << "left empty by the two restores";
    fs::create_directory(folder / "Documents");
    fs::rename(parked, folder / "Documents" / "b.txt");
    // Only the still-unrestored entry is tried; the message has no Recycle Bin part because none
    // of the three .txt files was trashed.
    undo_last_run(app);
    EXPECT_EQ(app.status, info("Restored 1 file(s)."));
    EXPECT_EQ(test::read_file(folder / "b.txt"), "b.txt");
    EXPECT_FALSE(fs::exists(folder / "Documents"));
}

class KilledRun : public TidyTest, public ::testing::WithParamInterface<int> {};

// A run of many files killed part-way (logout, the OOM killer), then the window started
// afresh: the whole run is undone from what is on disk, also a moved file the user has
// saved since as a new file, and nothing else is touched.
TEST_P(KilledRun, IsUndoneWholeAfterARestart) {
    // Index 0 or any multiple of 10 gives .log, other even indexes .txt, odd ones .jpg: 2,000
    // .log, 8,000 .txt and 10,000 .jpg files; for example index 20 is .log, 14 is .txt, 7 is .jpg.
    constexpr int FILES = 20'000;
    const std::size_t kill_after = static_cast<std::size_t>(GetParam());
    // moved_so_far subtracts one for this file, and it must still be in place at the end.
    add("Documents/mine.txt");  // saved there by the user himself
    // The killed run's log replaces this older one: the reloaded log holds only the new run's
    // entries, and old.txt, never written to disk, does not appear afterwards.
    const RunLog older{.time = 7, .entries = {{folder / "old.txt", folder / "Documents" / "old.txt", "Documents"}}};
    ASSERT_TRUE(save_run_log(older));
    std::vector<std::string> names;
    for (int index = 0; index < FILES; ++index) {
        const char* extension = index % 10 == 0 ? ".log" : index % 2 == 0 ? ".txt" : ".jpg";
        names.push_back("download " + std::to_string(index) + extension);
        test::write_file(folder / names.back(), names.back());
        test::set_age(folder / names.back(), 3600);
    }

    // The child runs the tidy while the parent polls the disk; SIGKILL then stops the child with
    // no chance to finish or clean up.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        run_tidy(app, false);
        _exit(0);
    }
    auto moved_so_far = [&] {
        // Counts the moved files on disk, less the user's own mine.txt.
        return test::files_in(folder / "Documents") - 1 + test::files_in(folder / "Pictures" / "2024");
    };
    // Busy-waits until enough files have moved; a child that ends first means no kill happened, so
    // the test fails.
    while (moved_so_far() < kill_after) {
        if (waitpid(child, nullptr, WNOHANG) == child) {
            FAIL() << "the run ended before it was killed";
        }
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    const std::size_t moved = moved_so_far();
    ASSERT_LT(moved, static_cast<std::size_t>(FILES)) << "killed part-way";
    // The user saves one of the moved files with an editor that writes a new file.
    for (const auto& file : fs::directory_iterator(folder / "Documents")) {
        const std::string name = file.path().filename().string();
        if (name.starts_with("download")) {
            // Writing a temporary file and renaming it over the moved one gives a new file under
            // the same name, with the same content.
            test::write_file(folder / "Documents" / ".edited", name);
            fs::rename(folder / "Documents" / ".edited", file.path());
            break;
        }
    }

    // Only the folder text, the settings and the run log read from disk carry over, as after a
    // restart.
    App fresh;
    fresh.folder_text = app.folder_text;
    fresh.settings = app.settings;
    fresh.last_run = load_run_log();
    const std::size_t trashed = test::files_in(trash() / "files");
    ASSERT_TRUE(fresh.last_run);
    // The log holds one entry for each move and each trashing done before the kill.
    EXPECT_EQ(fresh.last_run->entries.size(), moved + trashed);
    undo_last_run(fresh);

    EXPECT_EQ(fresh.status,
              info("Restored " + std::to_string(moved) + " file(s)." +
                   (trashed > 0 ? " " + std::to_string(trashed) + " in the Recycle Bin must be restored there." : "")));
    const std::map<std::string, fs::path> found = contents();
    // Every download name plus mine.txt and nothing more, so the older log's entry was not acted
    // on.
    EXPECT_EQ(found.size(), names.size() + 1);
    for (const std::string& name : names) {
        const auto at = found.find(name);
        ASSERT_NE(at, found.end()) << name;
        if (at->second != folder / name) {
            EXPECT_EQ(at->second, trash() / "files" / name) << "only a trashed file stays away";
        }
    }
    EXPECT_EQ(found.at("Documents/mine.txt"), folder / "Documents" / "mine.txt");
}

// Kills after the first move and after 10,000, named "After1Moves" and "After10000Moves".
INSTANTIATE_TEST_SUITE_P(Points, KilledRun, ::testing::Values(1, 10'000),
                         [](const auto& info) { return "After" + std::to_string(info.param) + "Moves"; });

}  // namespace
}  // namespace sortbay
