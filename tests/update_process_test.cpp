/*
 * Checks the two ways of starting a program: detached, in its own session with a changed
 * environment, and run to completion under a time limit. Each case runs /bin/sh, which looks at
 * /proc or its own environment and answers through its exit status or an output file. Detached
 * children write a temporary file and rename it, so polling sees only finished output.
 */
#include "update/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "support/files.hpp"
#include "support/system.hpp"

namespace sortbay {
namespace {

// Children of this process that have ended but were never reaped.
int zombie_children() {
    int zombies = 0;
    DIR* proc = opendir("/proc");
    while (const dirent* entry = readdir(proc)) {
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        // Entries with no readable stat file are skipped.
        if (!std::getline(stat, line)) {
            continue;
        }
        // pid (comm) state ppid ...: the name may hold blanks, so read after the last ')'.
        const std::string rest = line.substr(line.rfind(')') + 2);
        // rest starts with the state letter, and the parent pid follows two characters on, where
        // std::stol stops at the next blank. For '12 (a b) Z 40 ...', rest is 'Z 40 ...', giving
        // state Z and parent 40.
        char state = rest[0];
        const long parent = std::stol(rest.substr(2));
        zombies += state == 'Z' && parent == getpid();
    }
    closedir(proc);
    return zombies;
}

// The update layer's form always leaves the session and applies the changes it is given.
TEST(SpawnDetached, StartsTheProgramInANewSessionWithTheEnvironmentChanges) {
    test::TempDir dir;
    const std::filesystem::path out = dir / "out";
    // With sh -c the argument after the script becomes $0, the output path, and set -- makes $6
    // the session id read from /proc/$$/stat.
    ASSERT_TRUE(spawn_detached("/bin/sh",
                               {"sh", "-c",
                                "read -r stat < /proc/$$/stat; set -- $stat; "
                                "echo \"$6 $SORTBAY_TEST_MARK\" > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"",
                                out.string()},
                               {{"SORTBAY_TEST_MARK", "marked"}}));
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(out); }, std::chrono::seconds(5)));
    std::istringstream fields(test::read_file(out));
    long session = 0;
    std::string mark;
    fields >> session >> mark;
    // A session id unlike the test's own shows the child runs in a new session.
    EXPECT_NE(session, static_cast<long>(getsid(0)));
    EXPECT_EQ(mark, "marked");
}

TEST(SpawnDetached, ReportsAProgramThatCannotStart) {
    test::TempDir dir;
    const auto spawned = spawn_detached(dir / "missing", {"missing"});
    ASSERT_FALSE(spawned);
    EXPECT_NE(spawned.error().find("No such file or directory"), std::string::npos) << spawned.error();
    // The child that failed to start must have been reaped, not left as a zombie.
    EXPECT_EQ(zombie_children(), 0);
}

TEST(RunAndWait, GivesTheHookNoneOfTheProjectsVariables) {
    const test::EnvOverride environment{{"SORTBAY_HOOKS_DEBUG", "1"}, {"SORTBAY_UPDATE_FEED", "http://127.0.0.1:1/"},
                                        {"SORTBAY_TEST_KEPT", "kept"}};
    // Exit 1 means a SORTBAY_ variable got through; otherwise the status is that of test -n on
    // HOME, so a wholly emptied environment fails too.
    EXPECT_EQ(run_and_wait("/bin/sh", {"sh", "-c", "env | grep -q '^SORTBAY_' && exit 1; test -n \"$HOME\""},
                           std::chrono::seconds(5)),
              0);
}

TEST(SpawnDetached, LeavesOutTheVariablesItIsToldTo) {
    test::TempDir dir;
    const std::filesystem::path out = dir / "out";
    const test::EnvOverride environment{{"SORTBAY_HOOKS_DEBUG", "1"}, {"SORTBAY_TEST_OTHER", "x"}};
    // Given the names to keep, project_variables yields the names to leave out, and
    // SORTBAY_TEST_OTHER must be one of them.
    const std::vector<std::string> names = project_variables(std::vector<std::string_view>{"SORTBAY_HOOKS_DEBUG"});
    ASSERT_TRUE(std::ranges::find(names, "SORTBAY_TEST_OTHER") != names.end());
    ASSERT_TRUE(spawn_detached("/bin/sh",
                               {"sh", "-c", "env | grep '^SORTBAY_' | sort > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"",
                                out.string()},
                               {{"SORTBAY_JUST_UPDATED", "1"}}, names));
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(out); }, std::chrono::seconds(5)));
    // The kept variable stays, the added one appears and the other is gone; sort fixes the order
    // of the lines.
    EXPECT_EQ(test::read_file(out), "SORTBAY_HOOKS_DEBUG=1\nSORTBAY_JUST_UPDATED=1\n");
}

// A descriptor this process holds open without O_CLOEXEC (a lock, a package being read)
// is none of the hook's business: it would keep it for as long as the hook runs.
TEST(RunAndWait, PassesOnNoDescriptorButTheStandardOnes) {
    test::TempDir dir;
    test::write_file(dir / "held");
    const int opened = open((dir / "held").c_str(), O_RDONLY);
    ASSERT_GE(opened, 0);
    // Neither open without O_CLOEXEC nor dup2 sets close-on-exec, so slot 57 would pass through a
    // plain exec.
    const int held = dup2(opened, 57);
    close(opened);
    ASSERT_EQ(held, 57);
    const auto ran = run_and_wait("/bin/sh", {"sh", "-c", "test -e /proc/$$/fd/57 && exit 1; exit 0"},
                                  std::chrono::seconds(5));
    // The descriptor is held open until the run ends, so the child's check happens while it
    // exists.
    close(held);
    EXPECT_EQ(ran, 0);
}

TEST(RunAndWait, GivesTheExitCodeAndStopsAProgramThatHangs) {
    EXPECT_EQ(run_and_wait("/bin/sh", {"sh", "-c", "exit 3"}, std::chrono::seconds(5)), 3);
    const auto started = std::chrono::steady_clock::now();
    // The 200 ms limit yields no exit code, and the elapsed-time bound shows the sleeper was
    // stopped rather than waited for.
    EXPECT_FALSE(run_and_wait("/bin/sleep", {"sleep", "30"}, std::chrono::milliseconds(200)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
}  // namespace sortbay
