#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "sortbay.hpp"
#include "support/files.hpp"
#include "support/system.hpp"
#include "support/tidy_fixture.hpp"

namespace sortbay {
namespace {

namespace fs = std::filesystem;

const Status CHANGED_ELSEWHERE =
    error("Nothing was put back: another window changed the last run's record. Check it below.");

// Windows on one folder and one data folder, as the user opens them.
class Windows : public TidyTest {
protected:
    // A window opened now: it reads the last run as it stands.
    App open_window() const {
        App window;
        window.folder_text = app.folder_text;
        window.settings = app.settings;
        load_last_run(window);
        return window;
    }

    // `count` files named "download N.txt" in the folder, old enough to be tidied.
    std::vector<std::string> add_downloads(int count) {
        std::vector<std::string> names;
        for (int index = 0; index < count; ++index) {
            names.push_back("download " + std::to_string(index) + ".txt");
            test::write_file(folder / names.back(), names.back());
            test::set_age(folder / names.back(), 3600);
        }
        return names;
    }

    // A run in `window` that starts and handles no file: its rules take only a file that
    // cannot go to the trash.
    void run_that_handles_nothing(App& window) {
        const std::vector<Rule> rules = window.settings.rules;
        window.settings.rules = {Rule{.name = "Junk", .extensions = "log", .action = Recycle{}}};
        add("e.log");
        fs::create_directories(trash().parent_path());
        fs::create_directory_symlink(home(), trash());
        run_tidy(window, false);
        EXPECT_EQ(window.status, error(std::string("Tidied 0 file(s); 1 failed. e.log: ") + NO_TRASH_TEXT));
        fs::remove(trash());
        fs::remove(folder / "e.log");
        window.settings.rules = rules;
    }

    // Every name lies in the folder itself, with its own content.
    void expect_all_back(const std::vector<std::string>& names) {
        const std::map<std::string, fs::path> found = contents();
        for (const std::string& name : names) {
            const auto at = found.find(name);
            ASSERT_NE(at, found.end()) << name;
            EXPECT_EQ(at->second, folder / name);
        }
    }
};

// What the other window did after this one read the record.
enum class Elsewhere { Ran, UndidAll, RestoredOne };
// What this window then does.
enum class Here { UndoWholeRun, Restore, RunThatHandlesNothing };

struct StaleCase {
    std::string name;
    Elsewhere elsewhere;
    Here here;
    Status follow_up;  // this window's undo once it has taken up the record
};

void PrintTo(const StaleCase& c, std::ostream* out) {
    *out << c.name;
}

class StaleWindow : public Windows, public ::testing::WithParamInterface<StaleCase> {};

// Window B read the record of a run; then window A ran again, undid or restored. B's undo,
// restore or run takes up A's record, shows it and moves nothing; B's next undo undoes what
// A's record still holds, and never a file the user has saved since under a restored name.
TEST_P(StaleWindow, TakesUpTheOtherWindowsRecordAndMovesNothing) {
    const StaleCase& c = GetParam();
    add("a.txt");
    add("b.txt");
    run_tidy(app, false);
    ASSERT_EQ(app.status, info("Tidied 2 file(s). You can undo this on the Undo tab."));
    App stale = open_window();

    switch (c.elsewhere) {
    case Elsewhere::Ran:
        add("c.txt");
        add("d.pdf");
        run_tidy(app, false);
        ASSERT_EQ(app.status, info("Tidied 2 file(s). You can undo this on the Undo tab."));
        break;
    case Elsewhere::UndidAll:
        undo_last_run(app);
        ASSERT_EQ(app.status, info("Restored 2 file(s)."));
        break;
    case Elsewhere::RestoredOne:
        restore_one(app, 0);
        ASSERT_EQ(app.status, info("Restored to " + (folder / "a.txt").string()));
        break;
    }
    // The user saves a file of his own under the name a restored file had.
    if (!fs::exists(folder / "Documents" / "a.txt")) {
        fs::create_directories(folder / "Documents");
        test::write_file(folder / "Documents" / "a.txt", "mine");
    }
    const std::map<std::string, fs::path> before = contents();
    const std::string record = read_text(run_log_path());

    switch (c.here) {
    case Here::UndoWholeRun:
        undo_last_run(stale);
        EXPECT_EQ(stale.status, CHANGED_ELSEWHERE);
        EXPECT_EQ(stale.tab, Tab::Undo);
        break;
    case Here::Restore:
        restore_one(stale, 0);
        EXPECT_EQ(stale.status, CHANGED_ELSEWHERE);
        EXPECT_EQ(stale.tab, Tab::Undo);
        break;
    case Here::RunThatHandlesNothing:
        run_that_handles_nothing(stale);
        break;
    }

    EXPECT_EQ(contents(), before) << "nothing moved";
    EXPECT_EQ(read_text(run_log_path()), record) << "the other window's record is left as it was";
    EXPECT_EQ(stale.last_run, app.last_run);

    undo_last_run(stale);
    EXPECT_EQ(stale.status, c.follow_up);
    EXPECT_EQ(test::read_file(folder / "Documents" / "a.txt"), c.elsewhere == Elsewhere::Ran ? "a.txt" : "mine");
    EXPECT_EQ(open_window().last_run, stale.last_run);
}

const StaleCase STALE_CASES[] = {
    {"OtherRanThenUndo", Elsewhere::Ran, Here::UndoWholeRun, info("Restored 2 file(s).")},
    {"OtherRanThenRestore", Elsewhere::Ran, Here::Restore, info("Restored 2 file(s).")},
    {"OtherRanThenRun", Elsewhere::Ran, Here::RunThatHandlesNothing, info("Restored 2 file(s).")},
    {"OtherUndidAllThenUndo", Elsewhere::UndidAll, Here::UndoWholeRun, info("Restored 0 file(s).")},
    {"OtherUndidAllThenRestore", Elsewhere::UndidAll, Here::Restore, info("Restored 0 file(s).")},
    {"OtherUndidAllThenRun", Elsewhere::UndidAll, Here::RunThatHandlesNothing, info("Restored 0 file(s).")},
    {"OtherRestoredOneThenUndo", Elsewhere::RestoredOne, Here::UndoWholeRun, info("Restored 1 file(s).")},
    {"OtherRestoredOneThenRestore", Elsewhere::RestoredOne, Here::Restore, info("Restored 1 file(s).")},
    {"OtherRestoredOneThenRun", Elsewhere::RestoredOne, Here::RunThatHandlesNothing, info("Restored 1 file(s).")},
};

INSTANTIATE_TEST_SUITE_P(Cases, StaleWindow, ::testing::ValuesIn(STALE_CASES),
                         [](const auto& test_case) { return test_case.param.name; });

TEST_F(Windows, CtrlZInAWindowThatKnewNoRunShowsTheRunAnotherWindowMade) {
    App stale = open_window();
    ASSERT_FALSE(stale.last_run);
    add("a.txt");
    run_tidy(app, false);

    undo_last_run(stale);

    EXPECT_EQ(stale.status, CHANGED_ELSEWHERE);
    EXPECT_EQ(stale.last_run, app.last_run);
    EXPECT_EQ(test::read_file(folder / "Documents" / "a.txt"), "a.txt");
}

// A window that read the plan of a run before its first move knows no run; the run then
// moves its file and is killed. Ctrl+Z shows what the run did and moves nothing.
TEST_F(Windows, CtrlZInAWindowThatReadAPlanBeforeItsFirstMoveShowsWhatTheRunDidSince) {
    const fs::path a = add("a.txt");
    const fs::path moved = folder / "Documents" / "a.txt";
    const std::vector<std::optional<FileId>> files{regular_file_id(a)};
    ASSERT_TRUE(save_run_plan(RunLog{.time = 5, .entries = {Entry{a, moved, "Documents"}}}, files, std::nullopt));
    App opened = open_window();
    ASSERT_FALSE(opened.last_run);
    fs::create_directories(moved.parent_path());
    fs::rename(a, moved);

    undo_last_run(opened);

    EXPECT_EQ(opened.status, CHANGED_ELSEWHERE);
    EXPECT_EQ(opened.last_run, (RunLog{.time = 5, .entries = {Entry{a, moved, "Documents"}}}));
    EXPECT_EQ(test::read_file(moved), "a.txt");
}

// Another window emptied the log: its undo could not save what it put back.
TEST_F(Windows, AnUndoAfterAnotherWindowEmptiedTheLogSaysThatNoRunIsLeft) {
    add("a.txt");
    run_tidy(app, false);
    App stale = open_window();
    ASSERT_TRUE(discard_run_log());

    undo_last_run(stale);

    EXPECT_EQ(stale.status,
              error("Nothing was put back: another window changed the last run's record; no run is left to undo."));
    EXPECT_FALSE(stale.last_run);
    EXPECT_EQ(test::read_file(folder / "Documents" / "a.txt"), "a.txt");
}

TEST_F(Windows, ARecordWrittenAnewWithTheSameContentIsActedOn) {
    add("a.txt");
    run_tidy(app, false);
    App other = open_window();
    ASSERT_TRUE(save_run_log(*app.last_run));

    undo_last_run(other);

    EXPECT_EQ(other.status, info("Restored 1 file(s)."));
    EXPECT_EQ(test::read_file(folder / "a.txt"), "a.txt");
}

// Two windows with the schedule on, on one folder: the second one's run starts while the
// first one's is moving files. The second window's rules take only the few PDF files, which
// the first run reaches last, so that its plan is made at once. It waits for the first run,
// then finds nothing left to do, and the record holds every file the first one moved.
TEST_F(Windows, ARunStartedDuringAnotherLeavesTheOthersRecordWhole) {
    std::vector<std::string> names = add_downloads(20'000);
    for (int index = 0; index < 10; ++index) {
        names.push_back("zz " + std::to_string(index) + ".pdf");
        add(names.back());
    }
    App second = app;
    second.settings.rules = {Rule{.name = "Documents", .extensions = "pdf", .action = MoveTo{"Documents"}}};
    std::vector<pid_t> runs;
    for (App* window : {&app, &second}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            run_tidy(*window, true);
            _exit(0);
        }
        runs.push_back(child);
        while (window == &app && test::files_in(folder / "Documents") < 100) {
            ASSERT_EQ(waitpid(child, nullptr, WNOHANG), 0) << "the first run ended before the second began";
        }
    }
    for (const pid_t child : runs) {
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
    }
    ASSERT_EQ(test::files_in(folder / "Documents"), names.size());

    App later = open_window();
    ASSERT_TRUE(later.last_run);
    EXPECT_EQ(later.last_run->entries.size(), names.size());
    undo_last_run(later);

    EXPECT_EQ(later.status, info("Restored " + std::to_string(names.size()) + " file(s)."));
    expect_all_back(names);
}

// A window opened while another runs reads the plan as far as the run has got. Its undo
// waits for the run to end, takes up the run's record and moves nothing; the undo after it
// puts back the whole run.
TEST_F(Windows, AWindowOpenedDuringARunUndoesNothingUntilItHasSeenTheRunsRecord) {
    const std::vector<std::string> names = add_downloads(30'000);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        run_tidy(app, false);
        _exit(0);
    }
    while (test::files_in(folder / "Documents") < 1'000) {
        ASSERT_EQ(waitpid(child, nullptr, WNOHANG), 0) << "the run ended before the window opened";
    }
    // Held while the window reads, as a busy machine may hold it, so that it goes on after.
    kill(child, SIGSTOP);
    App opened = open_window();
    kill(child, SIGCONT);
    ASSERT_TRUE(opened.last_run);
    ASSERT_LT(opened.last_run->entries.size(), names.size());

    undo_last_run(opened);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));

    EXPECT_EQ(opened.status, CHANGED_ELSEWHERE);
    EXPECT_EQ(test::files_in(folder / "Documents"), names.size()) << "nothing put back";
    ASSERT_TRUE(opened.last_run);
    EXPECT_EQ(opened.last_run->entries.size(), names.size());

    undo_last_run(opened);
    EXPECT_EQ(opened.status, info("Restored " + std::to_string(names.size()) + " file(s)."));
    expect_all_back(names);
}

// What another window was doing when it was killed.
enum class Work { Run, Undo };

class KilledElsewhere : public Windows, public ::testing::WithParamInterface<std::tuple<Work, Here>> {};

// A window opened while another runs or undoes reads the record as far as that work has got;
// the work goes on and is killed. The window's undo or restore takes up all that was done,
// shows it and moves nothing, and so does its run that handles no file; the undo after it puts
// back every file still away.
TEST_P(KilledElsewhere, AWindowOpenedMeanwhileUndoesNothingUntilItHasSeenAllThatWasDone) {
    const auto& [work, here] = GetParam();
    const std::vector<std::string> names = add_downloads(10'000);
    if (work == Work::Undo) {
        run_tidy(app, false);
        ASSERT_EQ(test::files_in(folder / "Documents"), names.size());
    }
    // The run's files still in Documents, and how many files the killed work has handled.
    const auto away = [this] { return test::files_in(folder / "Documents"); };
    const auto done = [&] { return work == Work::Run ? away() : names.size() - away(); };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        App window = open_window();
        if (work == Work::Run) {
            run_tidy(window, false);
        } else {
            undo_last_run(window);
        }
        _exit(0);
    }
    while (done() < 1'000) {
        ASSERT_EQ(waitpid(child, nullptr, WNOHANG), 0) << "the work ended before the window opened";
    }
    // Held while the window reads, as a busy machine may hold it, so that it goes on after.
    kill(child, SIGSTOP);
    App opened = open_window();
    const std::size_t seen = done();
    kill(child, SIGCONT);
    while (done() < seen + 1'000) {
        ASSERT_EQ(waitpid(child, nullptr, WNOHANG), 0) << "the work ended before it was killed";
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    const std::size_t still_away = away();
    ASSERT_GT(still_away, 0u) << "killed part-way";
    ASSERT_LT(still_away, names.size()) << "killed part-way";

    switch (here) {
    case Here::UndoWholeRun:
        undo_last_run(opened);
        EXPECT_EQ(opened.status, CHANGED_ELSEWHERE);
        break;
    case Here::Restore:
        restore_one(opened, 0);
        EXPECT_EQ(opened.status, CHANGED_ELSEWHERE);
        break;
    case Here::RunThatHandlesNothing:
        run_that_handles_nothing(opened);
        break;
    }
    EXPECT_EQ(away(), still_away) << "nothing put back";

    undo_last_run(opened);
    EXPECT_EQ(opened.status, info("Restored " + std::to_string(still_away) + " file(s)."));
    expect_all_back(names);
}

INSTANTIATE_TEST_SUITE_P(Cases, KilledElsewhere,
                         ::testing::Combine(::testing::Values(Work::Run, Work::Undo),
                                            ::testing::Values(Here::UndoWholeRun, Here::Restore,
                                                              Here::RunThatHandlesNothing)),
                         [](const auto& test_case) {
                             const Work work = std::get<0>(test_case.param);
                             const Here here = std::get<1>(test_case.param);
                             return std::string(work == Work::Run ? "RunKilled" : "UndoKilled") +
                                    (here == Here::UndoWholeRun ? "ThenUndo"
                                     : here == Here::Restore    ? "ThenRestore"
                                                                : "ThenRun");
                         });

class KilledUndo : public Windows, public ::testing::WithParamInterface<int> {};

// An undo of many files killed part-way, then a file the user saves under the name of a
// file that was already put back, then the window started afresh: its undo puts back the
// rest, and leaves the user's file alone.
TEST_P(KilledUndo, LeavesARecordThatKnowsWhichFilesAreBack) {
    const std::size_t kill_after = static_cast<std::size_t>(GetParam());
    const std::vector<std::string> names = add_downloads(20'000);
    run_tidy(app, false);
    ASSERT_EQ(app.status, info("Tidied 20000 file(s). You can undo this on the Undo tab."));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        App window = open_window();
        undo_last_run(window);
        _exit(0);
    }
    // The folder holds Documents besides the files put back.
    while (test::files_in(folder) < kill_after + 1) {
        ASSERT_EQ(waitpid(child, nullptr, WNOHANG), 0) << "the undo ended before it was killed";
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    const std::size_t back = test::files_in(folder) - 1;
    ASSERT_LT(back, names.size()) << "killed part-way";

    std::string restored_name;
    for (const std::string& name : names) {
        if (fs::exists(folder / name)) {
            restored_name = name;
            break;
        }
    }
    ASSERT_FALSE(restored_name.empty());
    test::write_file(folder / "Documents" / restored_name, "mine");

    App restarted = open_window();
    undo_last_run(restarted);

    EXPECT_EQ(restarted.status, info("Restored " + std::to_string(names.size() - back) + " file(s)."));
    EXPECT_EQ(test::read_file(folder / "Documents" / restored_name), "mine");
    expect_all_back(names);
    EXPECT_EQ(names_in(folder / "Documents"), std::vector<std::string>{restored_name});
}

INSTANTIATE_TEST_SUITE_P(Points, KilledUndo, ::testing::Values(1, 10'000),
                         [](const auto& test_case) { return "After" + std::to_string(test_case.param) + "Restores"; });

class RestoreKilled : public Windows, public ::testing::WithParamInterface<bool> {};

// A restore of one file killed after its move, right before its record is written; the user
// may then save the file put back with an editor that writes a new file. After a restart the
// file counts as restored, and the undo leaves alone a file the user has since saved under
// its old name.
TEST_P(RestoreKilled, BeforeItsRecordIsWrittenCountsAsDone) {
    if (!test::on_path("strace")) {
        GTEST_SKIP() << "strace missing";
    }
    const bool saved_anew = GetParam();
    add("a.txt");
    add("b.txt");
    run_tidy(app, false);
    // The record is written last, by the restore's last rename; a first restore counts them.
    const std::size_t renames = test::calls_made({UNDO_ONCE, "0"}, "rename");
    ASSERT_EQ(test::read_file(folder / "a.txt"), "a.txt");
    ASSERT_GE(renames, 1u);
    run_tidy(app, false);
    ASSERT_EQ(app.status, info("Tidied 1 file(s). You can undo this on the Undo tab."));

    test::run_killed_at_call({UNDO_ONCE, "0"}, "rename", static_cast<int>(renames));
    ASSERT_EQ(test::read_file(folder / "a.txt"), "a.txt") << "moved before the kill";
    if (saved_anew) {
        test::write_file(folder / ".a.txt.new", "a.txt, edited");
        fs::rename(folder / ".a.txt.new", folder / "a.txt");
    }
    test::write_file(folder / "Documents" / "a.txt", "mine");

    App restarted = open_window();
    ASSERT_TRUE(restarted.last_run);
    EXPECT_TRUE(restarted.last_run->entries.at(0).restored);
    undo_last_run(restarted);

    EXPECT_EQ(restarted.status, info("Restored 0 file(s)."));
    EXPECT_EQ(test::read_file(folder / "Documents" / "a.txt"), "mine");
    EXPECT_EQ(test::read_file(folder / "a.txt"), saved_anew ? "a.txt, edited" : "a.txt");
}

INSTANTIATE_TEST_SUITE_P(Cases, RestoreKilled, ::testing::Bool(), [](const auto& test_case) {
    return std::string(test_case.param ? "ThenTheFileSavedAnew" : "ThenTheFileLeftAsItWas");
});

class TurnFile : public Windows, public ::testing::WithParamInterface<mode_t> {};

TEST_P(TurnFile, IsAPrivateFileOfTheDataFolderWhateverTheUmask) {
    // Made beforehand: under the strictest umask a folder the run makes could not take files.
    fs::create_directories(run_log_path().parent_path());
    fs::create_directories(folder / "Documents");
    add("a.txt");
    const mode_t saved = umask(GetParam());
    run_tidy(app, false);
    umask(saved);

    ASSERT_EQ(app.status, info("Tidied 1 file(s). You can undo this on the Undo tab."));
    struct stat info;
    ASSERT_EQ(lstat((run_log_path().parent_path() / "last_run.lock").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

INSTANTIATE_TEST_SUITE_P(Umasks, TurnFile, ::testing::Values(0000, 0277),
                         [](const auto& test_case) { return test::umask_name(test_case.param); });

// What the window does while a file that another user left in the data folder stands there.
enum class Step { Run, Undo };

class ForeignFile : public Windows, public ::testing::WithParamInterface<std::tuple<std::string, Step>> {};

// The data folder was once open to all, and another user put a file of his own in it under a
// name the record uses; the user has since made the folder his alone. The other user still
// holds that file open and locked. A run or an undo neither waits for him nor moves anything:
// the status names the file.
TEST_P(ForeignFile, LeftInTheDataFolderStopsARunOrUndoAtOnce) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    const auto& [name, step] = GetParam();
    add("a.txt");
    run_tidy(app, false);
    ASSERT_EQ(app.status, info("Tidied 1 file(s). You can undo this on the Undo tab."));
    add("b.txt");
    const fs::path planted = run_log_path().parent_path() / name;
    fs::remove(planted);
    test::write_file(planted, "");
    ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(planted.c_str(), 0644), 0);
    const int held = open(planted.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const std::map<std::string, fs::path> before = contents();
    const std::string record = read_text(run_log_path());

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (step == Step::Run) {
            run_tidy(app, false);
        } else {
            undo_last_run(app);
        }
        const std::string text = app.status ? app.status->text : "";
        (void)!write(out[1], text.data(), text.size());
        _exit(0);
    }
    close(out[1]);
    const bool ended = test::eventually([child] { return waitpid(child, nullptr, WNOHANG) == child; },
                                        std::chrono::seconds(10));
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    std::string status;
    char buffer[512];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) {
        status.append(buffer, static_cast<std::size_t>(got));
    }
    close(out[0]);
    close(held);

    ASSERT_TRUE(ended) << "waited for another user's lock";
    const std::string why = planted.string() + " belongs to another user.";
    EXPECT_EQ(status, step == Step::Run
                          ? "Nothing was tidied: " + why
                          : "Nothing was put back: the last run's record cannot be updated (" + why + ").");
    EXPECT_EQ(contents(), before);
    EXPECT_EQ(read_text(run_log_path()), record);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignFile,
    ::testing::Combine(::testing::Values("last_run.lock", "last_run.before.json"),
                       ::testing::Values(Step::Run, Step::Undo)),
    [](const auto& test_case) {
        std::string name = std::get<0>(test_case.param) == "last_run.lock" ? "TurnFile" : "KeptLog";
        return name + (std::get<1>(test_case.param) == Step::Run ? "ThenRun" : "ThenUndo");
    });

}  // namespace
}  // namespace sortbay
