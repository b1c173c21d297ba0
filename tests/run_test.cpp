/*
 * Tests for run_tidy, undo_last_run, rescan and move_to_free_name, each run against the TidyTest
 * fixture's folder and trash. The checks cover the status text, the files on disk, the in-memory
 * last_run and the run log that load_run_log reads back. Some tests start the TIDY_ONCE program as
 * a child process, either with a preloaded library that swaps a file out from under it or killed
 * by strace at a system call. Failures are forced with a trash that is a symlink to home, folder
 * modes or read-only bind mounts, a file size limit, or a tiny tmpfs. restarted() stands for a new
 * window that knows only what the log on disk holds, so many tests compare that window with the
 * one that ran.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sortbay.hpp"
#include "support/files.hpp"
#include "support/system.hpp"
#include "support/tidy_fixture.hpp"

namespace sortbay {
namespace {

namespace fs = std::filesystem;

using RunTidy = TidyTest;

// Five files cover every outcome at once: two go to Documents, the jpg goes to Pictures/2024, the
// log is trashed and the zip matches no rule and stays where it is.
TEST_F(RunTidy, MovesAndTrashesThePlanLogsItAndRescans) {
    add("b.pdf");
    add("A.txt");
    add("c.jpg");
    add("d.log");
    add("keep.zip");
    // An error preview is put in place beforehand, so the last check shows that the run replaced
    // it with a fresh scan, in which only keep.zip is left and counted as unmatched.
    app.preview = std::unexpected("stale");

    run_tidy(app, false);

    EXPECT_EQ(app.status, info("Tidied 4 file(s). You can undo this on the Undo tab."));
    EXPECT_EQ(test::read_file(folder / "Documents" / "A.txt"), "A.txt");
    EXPECT_EQ(test::read_file(folder / "Documents" / "b.pdf"), "b.pdf");
    EXPECT_EQ(test::read_file(folder / "Pictures" / "2024" / "c.jpg"), "c.jpg");
    // A trashed file lands in the trash's files folder with a matching .trashinfo in its info
    // folder.
    EXPECT_EQ(test::read_file(trash() / "files" / "d.log"), "d.log");
    EXPECT_TRUE(fs::exists(trash() / "info" / "d.log.trashinfo"));
    EXPECT_EQ(test::read_file(folder / "keep.zip"), "keep.zip");

    ASSERT_TRUE(app.last_run);
    // A trashed file's entry has no moved_to path; the entries appear in the order shown, with
    // "A.txt" ahead of "b.pdf".
    EXPECT_EQ(app.last_run->entries,
              (std::vector<Entry>{
                  {folder / "A.txt", folder / "Documents" / "A.txt", "Documents", false},
                  {folder / "b.pdf", folder / "Documents" / "b.pdf", "Documents", false},
                  {folder / "c.jpg", folder / "Pictures" / "2024" / "c.jpg", "Pictures", false},
                  {folder / "d.log", std::nullopt, "Junk", false},
              }));
    // The run's time is in seconds and must fall within the last minute, which leaves 60 seconds
    // of slack for a slow test machine.
    EXPECT_LE(app.last_run->time, unix_now());
    EXPECT_GE(app.last_run->time + 60, unix_now());
    // The log on disk must equal the one held in memory, so a restart would offer the same undo.
    EXPECT_EQ(load_run_log(), app.last_run);
    EXPECT_EQ(app.preview, (Preview{.items = {}, .skipped = 0, .unmatched = 1}));
}

// trash() is replaced by a directory symlink to home in the failing cases, which makes trashing
// x.log fail with NO_TRASH_TEXT. A scheduled run puts "Scheduled run: " in front of its text, and
// when it has nothing to do it leaves the status alone.
TEST_F(RunTidy, StatusTextsOfManualAndScheduledRuns) {
    struct Case {
        const char* what;
        bool scheduled;
        const char* file;  // nothing: an empty folder
        bool trash_is_a_link;  // makes a trashed file fail
        Status expected;
    };
    const std::string no_trash = std::string("x.log: ") + NO_TRASH_TEXT;
    const Case cases[] = {
        {"manual, done", false, "x.txt", false, info("Tidied 1 file(s). You can undo this on the Undo tab.")},
        {"scheduled, done", true, "x.txt", false,
         info("Scheduled run: Tidied 1 file(s). You can undo this on the Undo tab.")},
        {"manual, failed", false, "x.log", true, error("Tidied 0 file(s); 1 failed. " + no_trash)},
        {"scheduled, failed", true, "x.log", true, error("Scheduled run: Tidied 0 file(s); 1 failed. " + no_trash)},
        {"manual, nothing", false, nullptr, false, info("Nothing to do.")},
        {"scheduled, nothing", true, nullptr, false, info("before")},
    };
    // The symlink in the failing cases can only be made once the trash's parent folder exists.
    fs::create_directories(trash().parent_path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty folder and no trash, so nothing is left over from the
        // case before it.
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::remove_all(trash());
        if (c.trash_is_a_link) {
            fs::create_directory_symlink(home(), trash());
        }
        if (c.file != nullptr) {
            add(c.file);
        }
        // "before" shows whether the run wrote a status at all; only the scheduled run with
        // nothing to do must keep it.
        app.status = info("before");
        run_tidy(app, c.scheduled);
        EXPECT_EQ(app.status, c.expected);
        // The preview is planned again after every run: a file that failed to go to the trash
        // stays in place and shows up as one planned item, while a finished or empty run leaves
        // none.
        ASSERT_TRUE(app.preview && *app.preview);
        EXPECT_EQ((*app.preview)->items.size(), c.trash_is_a_link ? 1u : 0u) << "the preview is planned afresh";
    }
}

TEST_F(RunTidy, NothingToDoKeepsTheLastRunAndItsFile) {
    // A log with time 7 stands for an older run; it is put both on disk and in memory so that each
    // copy can be checked.
    const RunLog previous{.time = 7, .entries = {{folder / "old.txt", folder / "Documents" / "old.txt", "Documents"}}};
    save_run_log(previous);
    app.last_run = previous;
    // A zip matches no rule, so the run finds nothing to do and counts it as unmatched.
    add("unmatched.zip");

    run_tidy(app, false);

    EXPECT_EQ(app.status, info("Nothing to do."));
    EXPECT_EQ(app.last_run, previous);
    EXPECT_EQ(load_run_log(), previous);
    EXPECT_EQ(app.preview, (Preview{.items = {}, .skipped = 0, .unmatched = 1}));
}

TEST_F(RunTidy, AScanErrorIsTheStatusAndNothingElseChanges) {
    app.preview = std::unexpected("kept");
    // Both a blank folder text (spaces only) and a missing folder are refused before any scan, for
    // manual and scheduled runs alike; unlike "nothing to do", a scheduled run does set this
    // error.
    for (const bool scheduled : {false, true}) {
        app.folder_text = "  ";
        run_tidy(app, scheduled);
        EXPECT_EQ(app.status, error("Choose a folder to tidy."));
        app.folder_text = (home() / "missing").string();
        run_tidy(app, scheduled);
        EXPECT_EQ(app.status, error("This folder does not exist."));
    }
    // The preview stays as it was set, so a scan error never replaces it with an empty plan.
    EXPECT_EQ(app.preview, (std::expected<Preview, std::string>(std::unexpected("kept"))));
    EXPECT_FALSE(app.last_run);
    // No log file is made when the run cannot even scan.
    EXPECT_FALSE(fs::exists(run_log_path()));
}

// Two junk files both fail because the trash is a symlink to home. The status names only the first
// failure, a.log, while it counts both.
TEST_F(RunTidy, ARunWhereEverythingFailsKeepsThePreviousLog) {
    const RunLog previous{.time = 7, .entries = {{folder / "old.log", std::nullopt, "Junk"}}};
    save_run_log(previous);
    app.last_run = previous;
    add("a.log");
    add("b.bak");
    fs::create_directories(trash().parent_path());
    fs::create_directory_symlink(home(), trash());

    run_tidy(app, false);

    EXPECT_EQ(app.status, error(std::string("Tidied 0 file(s); 2 failed. a.log: ") + NO_TRASH_TEXT));
    // A run that moved nothing must not replace the earlier run's log, either in memory or on
    // disk.
    EXPECT_EQ(app.last_run, previous);
    EXPECT_EQ(load_run_log(), previous);
    EXPECT_EQ(test::read_file(folder / "a.log"), "a.log");
    EXPECT_EQ(test::read_file(folder / "b.bak"), "b.bak");
}

TEST_F(RunTidy, ARelativeFolderMovesFilesButTrashesNone) {
    add("a.txt");
    add("b.log");
    const fs::path working = fs::current_path();
    // "Downloads" is resolved against the working directory, which is set to home here, so this
    // test relies on the fixture's folder being home()/Downloads.
    fs::current_path(home());
    app.folder_text = "Downloads";
    run_tidy(app, false);
    // The working directory is restored before any ASSERT can end the test, so that later tests
    // are not left in home.
    fs::current_path(working);

    EXPECT_EQ(app.status, error(std::string("Tidied 1 file(s); 1 failed. b.log: ") + NO_TRASH_TEXT));
    ASSERT_TRUE(app.last_run);
    // The entry keeps the relative paths as given; only the moved file is logged, because the
    // trashed one failed.
    EXPECT_EQ(app.last_run->entries, (std::vector<Entry>{{"Downloads/a.txt", "Downloads/Documents/a.txt", "Documents"}}));
    EXPECT_TRUE(fs::exists(folder / "Documents" / "a.txt"));
    EXPECT_TRUE(fs::exists(folder / "b.log"));
}

TEST_F(RunTidy, ATrashThatRefusesTheFileGivesItsErrorCodeInHex) {
    add("stuck.log");
    // The trash is made first, so that only the rename out of the folder is refused.
    fs::create_directories(trash() / "files");
    fs::create_directories(trash() / "info");
    bool immutable = false;
    // For root, mode bits do not stop a rename, so the immutable attribute set by chattr is used;
    // when that cannot be set, the test is skipped.
    if (geteuid() == 0) {
        immutable = test::run_command({"chattr", "+i", folder.string()}).exit_code == 0;
        if (!immutable) {
            GTEST_SKIP() << "root needs chattr +i to make a rename fail";
        }
    } else {
        // Taking write permission away from the folder stops a non-root user from renaming the
        // file out of it.
        chmod(folder.c_str(), 0500);
    }
    run_tidy(app, false);
    if (immutable) {
        test::run_command({"chattr", "-i", folder.string()});
    }
    // Both restores come before the checks, so that the fixture can remove the folder afterwards.
    chmod(folder.c_str(), 0700);

    EXPECT_EQ(app.status, error(std::string("Tidied 0 file(s); 1 failed. stuck.log: Recycle Bin refused the file (code ") +
                                (immutable ? "0x1)" : "0xd)")));
    EXPECT_TRUE(fs::exists(folder / "stuck.log"));
    // A refused move leaves no .trashinfo behind for a file that never reached the trash.
    EXPECT_TRUE(names_in(trash() / "info").empty());
}

TEST_F(RunTidy, AFreshNameIsChosenWhenTheDestinationIsTakenUnseen) {
    add("a.txt");
    fs::create_directories(folder / "Documents");
    // stat() sees nothing at a dangling link, so the plan picks its name, yet a rename
    // there fails: the run goes on to the next free name and leaves the links alone.
    fs::create_symlink("nowhere", folder / "Documents" / "a.txt");
    fs::create_symlink("nowhere", folder / "Documents" / "a (1).txt");

    // Neither of the two dangling links can take the file, so the expected name is "a (2).txt".
    run_tidy(app, false);

    EXPECT_EQ(app.status, info("Tidied 1 file(s). You can undo this on the Undo tab."));
    EXPECT_EQ(test::read_file(folder / "Documents" / "a (2).txt"), "a.txt");
    EXPECT_TRUE(fs::is_symlink(folder / "Documents" / "a.txt"));
    EXPECT_TRUE(fs::is_symlink(folder / "Documents" / "a (1).txt"));
    ASSERT_TRUE(app.last_run);
    // The log records the name actually used, not the one the plan picked, so an undo finds the
    // file.
    EXPECT_EQ(app.last_run->entries.at(0).moved_to, folder / "Documents" / "a (2).txt");
}

TEST_F(RunTidy, ALongestNameWhoseDestinationIsTakenGetsANumberedNameThatFits) {
    // 255 bytes: 'x', 125 two-byte letters, ".txt".
    std::string stem = "x";
    for (int i = 0; i < 125; ++i) {
        // 1 + 125 × 2 = 251 bytes of stem; adding ".txt" brings the name to 255 bytes.
        stem += "\xC3\xA9";
    }
    const std::string name = stem + ".txt";
    ASSERT_EQ(name.size(), 255u);
    add(name);
    // add() writes each file's relative path as its contents, so the two copies can be told apart
    // after the run.
    add(fs::path("Documents") / name);
    // Four bytes, two letters, give way to " (1)".
    const fs::path numbered = folder / "Documents" / (stem.substr(0, 247) + " (1).txt");

    // Rescanning makes the preview plan the numbered name ahead of the run, so preview and run can
    // be compared.
    rescan(app);
    ASSERT_TRUE(app.preview && *app.preview);
    ASSERT_EQ((*app.preview)->items.size(), 1u);
    EXPECT_EQ((*app.preview)->items[0].destination(), numbered) << "the Preview shows the name the run will use";

    run_tidy(app, false);

    EXPECT_EQ(app.status, info("Tidied 1 file(s). You can undo this on the Undo tab."));
    EXPECT_EQ(test::read_file(numbered), name);
    // The file that was already in Documents keeps its own contents.
    EXPECT_EQ(test::read_file(folder / "Documents" / name), (fs::path("Documents") / name).string());
}

// Something put in a planned file's place after the run's scan, before its moves.
struct SwapCase {
    std::string name;
    std::string kind;  // what takes the name: "folder", "link" (to the file itself) or "file"
    std::string file;  // "a.txt" is planned to move, "a.log" to the trash
};

// Parameterized on SwapCase, with each case's name used as the test name.
class RunTidySwap : public TidyTest, public testing::WithParamInterface<SwapCase> {};

// TIDY_ONCE runs as a child with SWAP_IN_PRELOAD loaded and SORTBAY_SWAP_IN given as "kind:path".
// Going by the checks, the file ends up at ".name.aside" and something else of the given kind
// takes its name before the move. The run still exits 0 and reports the file as failed, and
// nothing reaches Documents or the trash.
TEST_P(RunTidySwap, WhatTookAPlannedFilesNameIsNeitherMovedNorTrashed) {
    const SwapCase& c = GetParam();
    add(c.file);
    const fs::path name = folder / c.file;
    const fs::path aside = folder / ("." + c.file + ".aside");
    test::EnvOverride preload({{"LD_PRELOAD", SWAP_IN_PRELOAD}, {"SORTBAY_SWAP_IN", c.kind + ":" + name.string()}});

    // The child's output is compared with the status text, with no newline after it.
    const test::CommandResult run = test::run_command({TIDY_ONCE, folder.string()});

    ASSERT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, "Tidied 0 file(s); 1 failed. " + c.file +
                              ": This is no longer the file that was planned, so it was left in place.");
    EXPECT_EQ(test::read_file(aside), c.file) << "the listed file, set aside by the swap";
    if (c.kind == "folder") {
        // symlink_status does not follow a link, so this checks what sits at the name itself.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(name)));
    } else if (c.kind == "link") {
        // A "link" swap points at the aside copy, which means following the name would reach the
        // very file that was planned.
        EXPECT_EQ(fs::read_symlink(name), aside);
    } else {
        EXPECT_EQ(test::read_file(name), "newcomer");
    }
    // symlink_status makes even a dangling link at the destination count as something there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "Documents" / c.file)));
    // The trash folders may never have been made; either absent or empty passes.
    EXPECT_TRUE(!fs::exists(trash() / "files") || fs::is_empty(trash() / "files"));
    EXPECT_TRUE(!fs::exists(trash() / "info") || fs::is_empty(trash() / "info"));
}

// Six cases: each of the three kinds of swap, once for a planned move and once for a planned
// trashing.
INSTANTIATE_TEST_SUITE_P(Swaps, RunTidySwap,
                         testing::Values(SwapCase{"FolderForAMove", "folder", "a.txt"},
                                         SwapCase{"LinkForAMove", "link", "a.txt"},
                                         SwapCase{"OtherFileForAMove", "file", "a.txt"},
                                         SwapCase{"FolderForTheTrash", "folder", "a.log"},
                                         SwapCase{"LinkForTheTrash", "link", "a.log"},
                                         SwapCase{"OtherFileForTheTrash", "file", "a.log"}),
                         [](const auto& info) { return info.param.name; });

// The window started afresh on the same folder: what it knows of the last run is what it
// reads from the disk.
App restarted(const App& before) {
    App fresh;
    fresh.folder_text = before.folder_text;
    fresh.settings = before.settings;
    // last_run comes only from the log on disk, so a run kept only in memory is lost on a restart;
    // the unsaved-run tests rely on that.
    fresh.last_run = load_run_log();
    return fresh;
}

// Two windows on one folder: the second has read an older run's log, or none, and the
// first has run since. A run of the second that handles no file leaves the first's log
// on disk byte for byte, whatever the second holds in memory.
class TwoWindows : public TidyTest, public ::testing::WithParamInterface<bool> {};

// The parameter chooses whether the second window starts out knowing an older run's log or no log
// at all.
TEST_P(TwoWindows, ARunThatHandlesNoFileLeavesTheOtherWindowsLogAsItIs) {
    const RunLog older{.time = 7, .entries = {{folder / "old.txt", folder / "Documents" / "old.txt", "Documents"}}};
    if (GetParam()) {
        ASSERT_TRUE(save_run_log(older));
    }
    App second = restarted(app);
    ASSERT_EQ(second.last_run.has_value(), GetParam());

    add("a.txt");
    run_tidy(app, false);
    ASSERT_EQ(app.status, info("Tidied 1 file(s). You can undo this on the Undo tab."));
    // The first window's log is kept as bytes, so that the check below catches any rewrite, even
    // one with the same contents.
    const std::string first_log = read_text(run_log_path());

    add("b.log");
    fs::create_directories(trash().parent_path());
    fs::create_directory_symlink(home(), trash());
    // The second window's only file fails to go to the trash, so its run handles no file.
    run_tidy(second, false);

    EXPECT_EQ(second.status, error(std::string("Tidied 0 file(s); 1 failed. b.log: ") + NO_TRASH_TEXT));
    EXPECT_EQ(test::read_file(folder / "b.log"), "b.log");
    EXPECT_EQ(read_text(run_log_path()), first_log);
    // A restart of the second window must see the first window's run, not the older one it held in
    // memory.
    EXPECT_EQ(restarted(second).last_run, app.last_run);
}

INSTANTIATE_TEST_SUITE_P(SecondWindow, TwoWindows, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "KnowsAnOlderRun" : "KnowsNoRun");
});

using test::OddName;

class RestartAfterARun : public TidyTest, public ::testing::WithParamInterface<OddName> {};

// The undo runs in a restarted window that has only the log on disk, so each odd name has to come
// back from the log byte for byte.
TEST_P(RestartAfterARun, UndoesThatRunWithEveryNameByteForByte) {
    const std::string name = GetParam().bytes + ".txt";
    add(name);
    add("plain.pdf");
    run_tidy(app, false);
    ASSERT_EQ(app.status, info("Tidied 2 file(s). You can undo this on the Undo tab."));
    ASSERT_EQ(test::read_file(folder / "Documents" / name), name);

    App fresh = restarted(app);
    ASSERT_EQ(fresh.last_run, app.last_run);
    undo_last_run(fresh);

    EXPECT_EQ(fresh.status, info("Restored 2 file(s)."));
    EXPECT_EQ(test::read_file(folder / name), name);
    std::vector<std::string> expected = {name, "plain.pdf"};
    std::sort(expected.begin(), expected.end());
    // Only the two files remain after the undo; the Documents folder the run made is gone too.
    EXPECT_EQ(names_in(folder), expected);
}

// Names cover bytes that are not UTF-8, a cut sequence, percent signs, control characters, quotes
// and backslashes, a leading dash, a long name (240 bytes plus ".txt" makes 244) and a four-byte
// sequence.
INSTANTIATE_TEST_SUITE_P(
    Names, RestartAfterARun,
    ::testing::Values(OddName{"Latin1", "caf\xe9"}, OddName{"NoUtf8AtAll", "\xff\xfe\xfd"},
                      OddName{"CutSequence", "a\xe2\x82"}, OddName{"PercentSigns", "100% %41"},
                      OddName{"ReplacementCharacter", "\xef\xbf\xbd"}, OddName{"LineBreakAndTab", "a\nb\tc"},
                      OddName{"QuotesAndBackslashes", "\"q\\\""}, OddName{"LeadingDash", "-rf"},
                      OddName{"Long", std::string(240, 'x')}, OddName{"Emoji", "\xf0\x9f\x98\x80"}),
    [](const auto& info) { return info.param.name; });

// An earlier run's log that names a file the user has since saved in Documents himself.
RunLog older_run(const fs::path& folder) {
    // Returns equal values on every call, so tests can compare it with == against what is loaded.
    return RunLog{.time = 7, .entries = {{folder / "mine.txt", folder / "Documents" / "mine.txt", "Documents"}}};
}

// A run in a folder whose Documents holds "mine.txt", named by an older run's log, whose
// own log could not be saved: a restart finds no log, so an undo there moves nothing,
// while this window still undoes the run.
class UnsavedRun : public TidyTest {
protected:
    void with_older_run() {
        // A real file sits at the path the older log names as moved_to, so undoing that older log
        // would move the user's own file.
        add("Documents/mine.txt");
        ASSERT_TRUE(save_run_log(older_run(folder)));
        app.last_run = older_run(folder);
    }

    // `undo_status`: what the undo in this window says.
    void expect_undone_in_this_window_only(const Status& undo_status) {
        App fresh = restarted(app);
        // The restarted window finds no log: the older one on disk was not left there for it to
        // mistake for this run.
        EXPECT_EQ(fresh.last_run, std::nullopt);
        undo_last_run(fresh);
        // The undo with no log must leave the user's file where it is, with its contents
        // unchanged.
        EXPECT_EQ(test::read_file(folder / "Documents" / "mine.txt"), "Documents/mine.txt");

        undo_last_run(app);
        EXPECT_EQ(app.status, undo_status);
        // This window's own undo restores the run's files and leaves only the user's mine.txt in
        // Documents.
        EXPECT_EQ(names_in(folder / "Documents"), std::vector<std::string>{"mine.txt"});
    }
};

TEST_F(UnsavedRun, WhenTheLogCannotBeWrittenTheStatusSaysSoAndNoOlderRunIsTakenForIt) {
    with_older_run();
    add("a.txt");
    add("b.pdf");

    // The 16-byte limit makes writing the log fail with "File too large".
    with_file_size_limit(16, [&] { run_tidy(app, false); });

    EXPECT_EQ(app.status, error("Tidied 2 file(s). The record of this run could not be saved (File too large (os error "
                                "27)), so it can be undone only until the window is closed."));
    expect_undone_in_this_window_only(info("Restored 2 file(s)."));
    // Documents stays because it still holds mine.txt.
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"Documents", "a.txt", "b.pdf"}));
}

// The data folder on a tmpfs of its own, so small that it can be filled; private, as a
// data folder others could write to would not be used at all.
class FullDataFolder : public UnsavedRun {
protected:
    void SetUp() override {
        UnsavedRun::SetUp();
        mount_point = data_home() / "Sortbay";
        fs::create_directories(mount_point);
        // Non-root skips without trying to mount. The mount is 64 KiB and mode 0700, so it can be
        // filled, and it is private.
        if (geteuid() != 0 || mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here";
        }
        // mounted is set only after the mount succeeded, so TearDown never unmounts a skipped
        // setup.
        mounted = true;
    }
    void TearDown() override {
        if (mounted) {
            // MNT_DETACH detaches the mount even if something on it is still open.
            umount2(mount_point.c_str(), MNT_DETACH);
        }
        UnsavedRun::TearDown();
    }

    // Fills the file system to its last byte.
    void fill() {
        std::FILE* filler = std::fopen((mount_point / "filler").c_str(), "wb");
        ASSERT_NE(filler, nullptr);
        const std::string block(4096, 'x');
        // Each 4096-byte block is flushed right away, so the full disk shows up at the write that
        // hits it; the loop has no body.
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
        }
        std::fclose(filler);
        std::FILE* last = std::fopen((mount_point / "last").c_str(), "wb");
        if (last != nullptr) {
            // Single bytes in a second file use up what room was too small for a whole block.
            while (std::fputc('x', last) != EOF && std::fflush(last) == 0) {
            }
            std::fclose(last);
        }
    }

    fs::path mount_point;
    bool mounted = false;
};

TEST_F(FullDataFolder, TheStatusSaysSoAndARestartFindsNoOlderRun) {
    with_older_run();
    std::vector<std::string> names;
    for (int index = 0; index < 30; ++index) {
        // Thirty long names make the run's log larger than any room the full file system has left.
        names.push_back("a download with a long name, number " + std::to_string(index) + ".txt");
        add(names.back());
    }
    fill();

    run_tidy(app, false);

    EXPECT_EQ(app.status, error("Tidied 30 file(s). The record of this run could not be saved (No space left on device "
                                "(os error 28)), so it can be undone only until the window is closed."));
    expect_undone_in_this_window_only(
        error("Restored 30 file(s). The record of the last run could not be updated (No space left on device (os "
                  "error 28)), so what is left of it can be undone only until the window is closed."));
    EXPECT_EQ(test::read_file(folder / names.front()), names.front());
}

TEST_F(FullDataFolder, AnUndoWhoseRecordCannotBeUpdatedIsNotOfferedAgainAfterARestart) {
    add("a.txt");
    add("b.pdf");
    run_tidy(app, false);
    ASSERT_EQ(app.status, info("Tidied 2 file(s). You can undo this on the Undo tab."));
    // b.pdf is moved out of reach, so the undo can restore only a.txt and has to leave a record
    // for b.pdf.
    const fs::path parked = home() / "b.pdf";
    fs::rename(folder / "Documents" / "b.pdf", parked);
    fill();

    undo_last_run(app);

    // The record of what the undo was about to put back could not be written, so the log
    // was emptied first; that left room for the log at the end.
    EXPECT_EQ(app.status, error("Restored 1 file(s). 1 could not be restored."));
    EXPECT_EQ(test::read_file(folder / "a.txt"), "a.txt");

    // The user saves a file of his own under the name the restored file had.
    fs::create_directories(folder / "Documents");
    test::write_file(folder / "Documents" / "a.txt", "mine");
    App fresh = restarted(app);
    // After a restart, the log on disk no longer offers a.txt, so the user's new file at that name
    // is not moved.
    undo_last_run(fresh);
    EXPECT_EQ(test::read_file(folder / "Documents" / "a.txt"), "mine");
    EXPECT_EQ(test::read_file(folder / "a.txt"), "a.txt");

    // With b.pdf put back, this window's memory still holds its entry, so a second undo restores
    // it.
    fs::rename(parked, folder / "Documents" / "b.pdf");
    undo_last_run(app);
    EXPECT_EQ(test::read_file(folder / "b.pdf"), "b.pdf") << "this window still undoes what is left";
    EXPECT_EQ(test::read_file(folder / "Documents" / "a.txt"), "mine");
}

// Runs `action` with the data folder read-only: for root, which no mode bits stop, a
// read-only bind mount. Gives the system's text for a refused write; nothing when root
// cannot mount here.
std::optional<std::string> with_read_only_data_folder(const std::function<void()>& action) {
    const fs::path data = run_log_path().parent_path();
    fs::create_directories(data);
    const bool root = geteuid() == 0;
    // Root first bind-mounts the folder onto itself; if that fails, nothing has been changed and
    // action is never run, so the caller skips.
    if (root && mount(data.c_str(), data.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return std::nullopt;
    }
    if (root) {
        // The read-only flag is applied by remounting the bind mount, not by the first bind
        // itself.
        EXPECT_EQ(mount(nullptr, data.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    } else {
        chmod(data.c_str(), 0500);
    }
    action();
    if (root) {
        umount2(data.c_str(), MNT_DETACH);
    }
    // Run for root too, which is harmless, so the folder is writable again in every case.
    chmod(data.c_str(), 0700);
    // The expected system text follows the path that was taken: a read-only file system for root,
    // or permission denied.
    return root ? "Read-only file system (os error 30)" : "Permission denied (os error 13)";
}

// A log exists, and the read-only folder stops it from being either replaced or set aside, so the
// run refuses to move anything.
TEST_F(UnsavedRun, NothingIsMovedWhenThePreviousLogCanNeitherBeReplacedNorSetAside) {
    with_older_run();
    add("a.txt");
    const std::string before = read_text(run_log_path());

    const std::optional<std::string> refused = with_read_only_data_folder([&] { run_tidy(app, false); });

    if (!refused) {
        GTEST_SKIP() << "root needs a read-only mount to refuse a write";
    }
    EXPECT_EQ(app.status, error("Nothing was tidied: this run cannot be recorded, and the record of the last run "
                                "cannot be replaced (" + *refused + ")."));
    EXPECT_EQ(test::read_file(folder / "a.txt"), "a.txt");
    // The older log stays byte for byte, and memory still holds it, so the older run can still be
    // undone.
    EXPECT_EQ(read_text(run_log_path()), before);
    EXPECT_EQ(app.last_run, older_run(folder));
}

// With no log at all there is no last run to mistake for this one: the run goes ahead, and
// says that it can be undone only in this window.
TEST_F(UnsavedRun, WithNoLastRunAReadOnlyDataFolderOnlyKeepsThisRunFromBeingRecorded) {
    add("a.txt");

    const std::optional<std::string> refused = with_read_only_data_folder([&] { run_tidy(app, false); });

    if (!refused) {
        GTEST_SKIP() << "root needs a read-only mount to refuse a write";
    }
    EXPECT_EQ(app.status, error("Tidied 1 file(s). The record of this run could not be saved (" + *refused +
                                "), so it can be undone only until the window is closed."));
    EXPECT_EQ(test::read_file(folder / "Documents" / "a.txt"), "a.txt");
    // The refused write leaves no log file behind at all.
    EXPECT_FALSE(fs::exists(run_log_path()));
    undo_last_run(app);
    // The run kept only in memory is still undone in this window.
    EXPECT_EQ(app.status, info("Restored 1 file(s)."));
    EXPECT_EQ(test::read_file(folder / "a.txt"), "a.txt");
}

// An undo writes what it is about to put back before it moves anything; where neither that
// nor an empty log can be written, the log on disk would still offer every file it put back.
TEST_F(RunTidy, AnUndoWhoseRecordCanNeitherBeUpdatedNorEmptiedMovesNothing) {
    add("a.txt");
    run_tidy(app, false);
    // The log is kept as text to show that the refused undo leaves it byte for byte.
    const std::string record = read_text(run_log_path());

    const std::optional<std::string> refused = with_read_only_data_folder([&] { undo_last_run(app); });

    if (!refused) {
        GTEST_SKIP() << "root needs a read-only mount to refuse a write";
    }
    EXPECT_EQ(app.status,
              error("Nothing was put back: the last run's record cannot be updated (" + *refused + ")."));
    EXPECT_EQ(test::read_file(folder / "Documents" / "a.txt"), "a.txt");
    EXPECT_EQ(read_text(run_log_path()), record);
    // Once the folder is writable again, the same window's undo goes through.
    undo_last_run(app);
    EXPECT_EQ(app.status, info("Restored 1 file(s)."));
}

struct KilledBeforeFirstMoveCase {
    std::string name;
    bool earlier_run;
};

// gtest uses this to print a parameter, so a failure message shows the case's name.
void PrintTo(const KilledBeforeFirstMoveCase& c, std::ostream* out) {
    *out << c.name;
}

class KilledBeforeFirstMove : public TidyTest, public ::testing::WithParamInterface<KilledBeforeFirstMoveCase> {};

// A run killed after it recorded its plan, right before its first move: after a restart the
// last run is the one before it, which can still be undone, or there is none.
TEST_P(KilledBeforeFirstMove, LeavesTheRunBeforeItAsTheLastRun) {
    // run_killed_at_call depends on strace being on the PATH.
    if (!test::on_path("strace")) {
        GTEST_SKIP() << "strace missing";
    }
    std::optional<RunLog> earlier;
    if (GetParam().earlier_run) {
        add("a.txt");
        run_tidy(app, false);
        ASSERT_EQ(app.status, info("Tidied 1 file(s). You can undo this on the Undo tab."));
        earlier = app.last_run;
    }
    add("b.txt");

    // The child is killed at its first renameat2 call; the two asserts after it confirm that this
    // came after the plan was written and before any file moved.
    test::run_killed_at_call({TIDY_ONCE, folder.string()}, "renameat2", 1);

    ASSERT_EQ(test::read_file(folder / "b.txt"), "b.txt") << "killed before the move";
    // The log on disk has a "planned" key, so the killed run did record its plan before it was
    // stopped.
    ASSERT_NE(read_text(run_log_path()).find("\"planned\""), std::string::npos) << "killed after the plan";
    App fresh = restarted(app);
    // A restart still sees the run before the killed one, or no run at all, and does not see the
    // plan that never ran.
    EXPECT_EQ(fresh.last_run, earlier);
    undo_last_run(fresh);
    if (earlier) {
        EXPECT_EQ(fresh.status, info("Restored 1 file(s)."));
        EXPECT_EQ(test::read_file(folder / "a.txt"), "a.txt");
    }
    // The undo does not touch b.txt, which the killed run never moved.
    EXPECT_EQ(test::read_file(folder / "b.txt"), "b.txt");
}

INSTANTIATE_TEST_SUITE_P(Cases, KilledBeforeFirstMove,
                         ::testing::Values(KilledBeforeFirstMoveCase{"AfterAnEarlierRun", true},
                                           KilledBeforeFirstMoveCase{"AsTheFirstRun", false}),
                         [](const auto& info) { return info.param.name; });

TEST(MoveToFreeName, NumbersTheNameWhenItIsTakenAndReplacesNothing) {
    test::TempDir dir;
    fs::create_directories(dir / "to");
    test::write_file(dir / "a.txt", "new");
    test::write_file(dir / "to" / "a.txt", "old");
    test::write_file(dir / "to" / "a (1).txt", "older");

    // "a.txt" and "a (1).txt" are taken, so numbering stops at "a (2).txt", and that path is
    // returned.
    EXPECT_EQ(move_to_free_name(dir / "a.txt", dir / "to" / "a.txt"), dir / "to" / "a (2).txt");
    EXPECT_EQ(test::read_file(dir / "to" / "a (2).txt"), "new");
    EXPECT_EQ(test::read_file(dir / "to" / "a.txt"), "old");
    EXPECT_EQ(test::read_file(dir / "to" / "a (1).txt"), "older");
}

// The x and y folders do not exist until the move makes them.
TEST(MoveToFreeName, MakesTheMissingFolders) {
    test::TempDir dir;
    test::write_file(dir / "a.txt", "a");
    EXPECT_EQ(move_to_free_name(dir / "a.txt", dir / "x" / "y" / "a.txt"), dir / "x" / "y" / "a.txt");
    EXPECT_EQ(test::read_file(dir / "x" / "y" / "a.txt"), "a");
}

TEST(MoveToFreeName, FailsWithTheSystemTextAndLeavesTheFile) {
    test::TempDir dir;
    const auto far = test::temp_dir_on_other_file_system();
    test::write_file(dir / "a.txt", "a");
    test::write_file(dir / "plain", "plain");
    struct Case {
        fs::path source;
        fs::path wanted;
        std::string text;
    };
    // "plain" is a file, so a path through it fails with "Not a directory", and gone.txt does not
    // exist as a source.
    std::vector<Case> cases = {
        {dir / "a.txt", dir / "plain" / "a.txt", "Not a directory (os error 20)"},
        {dir / "gone.txt", dir / "to" / "gone.txt", "No such file or directory (os error 2)"},
    };
    // The cross-device case is added only when a second file system is available; a rename cannot
    // cross file systems, and the expected error shows that no copy is attempted.
    if (far) {
        cases.push_back({dir / "a.txt", *far / "a.txt", "Invalid cross-device link (os error 18)"});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(move_to_free_name(c.source, c.wanted), std::unexpected(c.text)) << c.wanted;
    }
    // A failed move leaves the source file and the blocking file as they were.
    EXPECT_EQ(test::read_file(dir / "a.txt"), "a");
    EXPECT_EQ(test::read_file(dir / "plain"), "plain");
}

}  // namespace
}  // namespace sortbay
