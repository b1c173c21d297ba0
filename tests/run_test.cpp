#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "sortbay.hpp"
#include "support/files.hpp"
#include "support/system.hpp"
#include "support/tidy_fixture.hpp"

namespace sortbay {
namespace {

namespace fs = std::filesystem;

using RunTidy = TidyTest;

TEST_F(RunTidy, MovesAndTrashesThePlanLogsItAndRescans) {
    add("b.pdf");
    add("A.txt");
    add("c.jpg");
    add("d.log");
    add("keep.zip");
    app.preview = std::unexpected("stale");

    run_tidy(app, false);

    EXPECT_EQ(app.status, info("Tidied 4 file(s). You can undo this on the Undo tab."));
    EXPECT_EQ(test::read_file(folder / "Documents" / "A.txt"), "A.txt");
    EXPECT_EQ(test::read_file(folder / "Documents" / "b.pdf"), "b.pdf");
    EXPECT_EQ(test::read_file(folder / "Pictures" / "2024" / "c.jpg"), "c.jpg");
    EXPECT_EQ(test::read_file(trash() / "files" / "d.log"), "d.log");
    EXPECT_TRUE(fs::exists(trash() / "info" / "d.log.trashinfo"));
    EXPECT_EQ(test::read_file(folder / "keep.zip"), "keep.zip");

    ASSERT_TRUE(app.last_run);
    EXPECT_EQ(app.last_run->entries,
              (std::vector<Entry>{
                  {folder / "A.txt", folder / "Documents" / "A.txt", "Documents", false},
                  {folder / "b.pdf", folder / "Documents" / "b.pdf", "Documents", false},
                  {folder / "c.jpg", folder / "Pictures" / "2024" / "c.jpg", "Pictures", false},
                  {folder / "d.log", std::nullopt, "Junk", false},
              }));
    EXPECT_LE(app.last_run->time, unix_now());
    EXPECT_GE(app.last_run->time + 60, unix_now());
    EXPECT_EQ(load_run_log(), app.last_run);
    EXPECT_EQ(app.preview, (Preview{.items = {}, .skipped = 0, .unmatched = 1}));
}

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
    fs::create_directories(trash().parent_path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::remove_all(trash());
        if (c.trash_is_a_link) {
            fs::create_directory_symlink(home(), trash());
        }
        if (c.file != nullptr) {
            add(c.file);
        }
        app.status = info("before");
        run_tidy(app, c.scheduled);
        EXPECT_EQ(app.status, c.expected);
        ASSERT_TRUE(app.preview && *app.preview);
        EXPECT_EQ((*app.preview)->items.size(), c.trash_is_a_link ? 1u : 0u) << "the preview is planned afresh";
    }
}

TEST_F(RunTidy, NothingToDoKeepsTheLastRunAndItsFile) {
    const RunLog previous{.time = 7, .entries = {{folder / "old.txt", folder / "Documents" / "old.txt", "Documents"}}};
    save_run_log(previous);
    app.last_run = previous;
    add("unmatched.zip");

    run_tidy(app, false);

    EXPECT_EQ(app.status, info("Nothing to do."));
    EXPECT_EQ(app.last_run, previous);
    EXPECT_EQ(load_run_log(), previous);
    EXPECT_EQ(app.preview, (Preview{.items = {}, .skipped = 0, .unmatched = 1}));
}

TEST_F(RunTidy, AScanErrorIsTheStatusAndNothingElseChanges) {
    app.preview = std::unexpected("kept");
    for (const bool scheduled : {false, true}) {
        app.folder_text = "  ";
        run_tidy(app, scheduled);
        EXPECT_EQ(app.status, error("Choose a folder to tidy."));
        app.folder_text = (home() / "missing").string();
        run_tidy(app, scheduled);
        EXPECT_EQ(app.status, error("This folder does not exist."));
    }
    EXPECT_EQ(app.preview, (std::expected<Preview, std::string>(std::unexpected("kept"))));
    EXPECT_FALSE(app.last_run);
    EXPECT_FALSE(fs::exists(run_log_path()));
}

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
    EXPECT_EQ(app.last_run, previous);
    EXPECT_EQ(load_run_log(), previous);
    EXPECT_EQ(test::read_file(folder / "a.log"), "a.log");
    EXPECT_EQ(test::read_file(folder / "b.bak"), "b.bak");
}

TEST_F(RunTidy, ARelativeFolderMovesFilesButTrashesNone) {
    add("a.txt");
    add("b.log");
    const fs::path working = fs::current_path();
    fs::current_path(home());
    app.folder_text = "Downloads";
    run_tidy(app, false);
    fs::current_path(working);

    EXPECT_EQ(app.status, error(std::string("Tidied 1 file(s); 1 failed. b.log: ") + NO_TRASH_TEXT));
    ASSERT_TRUE(app.last_run);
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
    if (geteuid() == 0) {
        immutable = test::run_command({"chattr", "+i", folder.string()}).exit_code == 0;
        if (!immutable) {
            GTEST_SKIP() << "root needs chattr +i to make a rename fail";
        }
    } else {
        chmod(folder.c_str(), 0500);
    }
    run_tidy(app, false);
    if (immutable) {
        test::run_command({"chattr", "-i", folder.string()});
    }
    chmod(folder.c_str(), 0700);

    EXPECT_EQ(app.status, error(std::string("Tidied 0 file(s); 1 failed. stuck.log: Recycle Bin refused the file (code ") +
                                (immutable ? "0x1)" : "0xd)")));
    EXPECT_TRUE(fs::exists(folder / "stuck.log"));
    EXPECT_TRUE(names_in(trash() / "info").empty());
}

TEST_F(RunTidy, AFreshNameIsChosenWhenTheDestinationIsTakenUnseen) {
    add("a.txt");
    fs::create_directories(folder / "Documents");
    // stat() sees nothing at a dangling link, so the plan picks its name, yet a rename
    // there fails: the run goes on to the next free name and leaves the links alone.
    fs::create_symlink("nowhere", folder / "Documents" / "a.txt");
    fs::create_symlink("nowhere", folder / "Documents" / "a (1).txt");

    run_tidy(app, false);

    EXPECT_EQ(app.status, info("Tidied 1 file(s). You can undo this on the Undo tab."));
    EXPECT_EQ(test::read_file(folder / "Documents" / "a (2).txt"), "a.txt");
    EXPECT_TRUE(fs::is_symlink(folder / "Documents" / "a.txt"));
    EXPECT_TRUE(fs::is_symlink(folder / "Documents" / "a (1).txt"));
    ASSERT_TRUE(app.last_run);
    EXPECT_EQ(app.last_run->entries.at(0).moved_to, folder / "Documents" / "a (2).txt");
}

TEST_F(RunTidy, ALongestNameWhoseDestinationIsTakenGetsANumberedNameThatFits) {
    // 255 bytes: 'x', 125 two-byte letters, ".txt".
    std::string stem = "x";
    for (int i = 0; i < 125; ++i) {
        stem += "\xC3\xA9";
    }
    const std::string name = stem + ".txt";
    ASSERT_EQ(name.size(), 255u);
    add(name);
    add(fs::path("Documents") / name);
    // Four bytes, two letters, give way to " (1)".
    const fs::path numbered = folder / "Documents" / (stem.substr(0, 247) + " (1).txt");

    rescan(app);
    ASSERT_TRUE(app.preview && *app.preview);
    ASSERT_EQ((*app.preview)->items.size(), 1u);
    EXPECT_EQ((*app.preview)->items[0].destination(), numbered) << "the Preview shows the name the run will use";

    run_tidy(app, false);

    EXPECT_EQ(app.status, info("Tidied 1 file(s). You can undo this on the Undo tab."));
    EXPECT_EQ(test::read_file(numbered), name);
    EXPECT_EQ(test::read_file(folder / "Documents" / name), (fs::path("Documents") / name).string());
}

// Something put in a planned file's place after the run's scan, before its moves.
struct SwapCase {
    std::string name;
    std::string kind;  // what takes the name: "folder", "link" (to the file itself) or "file"
    std::string file;  // "a.txt" is planned to move, "a.log" to the trash
};

class RunTidySwap : public TidyTest, public testing::WithParamInterface<SwapCase> {};

TEST_P(RunTidySwap, WhatTookAPlannedFilesNameIsNeitherMovedNorTrashed) {
    const SwapCase& c = GetParam();
    add(c.file);
    const fs::path name = folder / c.file;
    const fs::path aside = folder / ("." + c.file + ".aside");
    test::EnvOverride preload({{"LD_PRELOAD", SWAP_IN_PRELOAD}, {"SORTBAY_SWAP_IN", c.kind + ":" + name.string()}});

    const test::CommandResult run = test::run_command({TIDY_ONCE, folder.string()});

    ASSERT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, "Tidied 0 file(s); 1 failed. " + c.file +
                              ": This is no longer the file that was planned, so it was left in place.");
    EXPECT_EQ(test::read_file(aside), c.file) << "the listed file, set aside by the swap";
    if (c.kind == "folder") {
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(name)));
    } else if (c.kind == "link") {
        EXPECT_EQ(fs::read_symlink(name), aside);
    } else {
        EXPECT_EQ(test::read_file(name), "newcomer");
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "Documents" / c.file)));
    EXPECT_TRUE(!fs::exists(trash() / "files") || fs::is_empty(trash() / "files"));
    EXPECT_TRUE(!fs::exists(trash() / "info") || fs::is_empty(trash() / "info"));
}

INSTANTIATE_TEST_SUITE_P(Swaps, RunTidySwap,
                         testing::Values(SwapCase{"FolderForAMove", "folder", "a.txt"},
                                         SwapCase{"LinkForAMove", "link", "a.txt"},
                                         SwapCase{"OtherFileForAMove", "file", "a.txt"},
                                         SwapCase{"FolderForTheTrash", "folder", "a.log"},
                                         SwapCase{"LinkForTheTrash", "link", "a.log"},
                                         SwapCase{"OtherFileForTheTrash", "file", "a.log"}),
                         [](const auto& info) { return info.param.name; });

TEST(MoveToFreeName, NumbersTheNameWhenItIsTakenAndReplacesNothing) {
    test::TempDir dir;
    fs::create_directories(dir / "to");
    test::write_file(dir / "a.txt", "new");
    test::write_file(dir / "to" / "a.txt", "old");
    test::write_file(dir / "to" / "a (1).txt", "older");

    EXPECT_EQ(move_to_free_name(dir / "a.txt", dir / "to" / "a.txt"), dir / "to" / "a (2).txt");
    EXPECT_EQ(test::read_file(dir / "to" / "a (2).txt"), "new");
    EXPECT_EQ(test::read_file(dir / "to" / "a.txt"), "old");
    EXPECT_EQ(test::read_file(dir / "to" / "a (1).txt"), "older");
}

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
    std::vector<Case> cases = {
        {dir / "a.txt", dir / "plain" / "a.txt", "Not a directory (os error 20)"},
        {dir / "gone.txt", dir / "to" / "gone.txt", "No such file or directory (os error 2)"},
    };
    if (far) {
        cases.push_back({dir / "a.txt", *far / "a.txt", "Invalid cross-device link (os error 18)"});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(move_to_free_name(c.source, c.wanted), std::unexpected(c.text)) << c.wanted;
    }
    EXPECT_EQ(test::read_file(dir / "a.txt"), "a");
    EXPECT_EQ(test::read_file(dir / "plain"), "plain");
}

}  // namespace
}  // namespace sortbay
