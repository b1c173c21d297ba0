#include "update/process.hpp"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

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
        if (!std::getline(stat, line)) {
            continue;
        }
        // pid (comm) state ppid ...: the name may hold blanks, so read after the last ')'.
        const std::string rest = line.substr(line.rfind(')') + 2);
        char state = rest[0];
        const long parent = std::stol(rest.substr(2));
        zombies += state == 'Z' && parent == getpid();
    }
    closedir(proc);
    return zombies;
}

bool wait_for_file(const std::filesystem::path& path) {
    return test::eventually([&] { return std::filesystem::exists(path); }, std::chrono::seconds(5));
}

TEST(SpawnDetached, StartsTheProgramInItsOwnSessionAndLeavesNoZombie) {
    test::TempDir dir;
    const std::filesystem::path out = dir / "out";
    // The program records its /proc stat line and its argument, then ends at once.
    ASSERT_TRUE(spawn_detached("/bin/sh", {"sh", "-c", "cat /proc/$$/stat > \"$0.tmp\"; echo \"$1\" >> \"$0.tmp\"; mv \"$0.tmp\" \"$0\"",
                                           out.string(), "arg with blanks"}));
    ASSERT_TRUE(wait_for_file(out));
    const std::string text = test::read_file(out);
    // After the name: state, parent, process group, session.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    char state;
    long parent, group, session;
    fields >> state >> parent >> group >> session;
    EXPECT_EQ(session, group);
    EXPECT_NE(session, static_cast<long>(getsid(0)));
    EXPECT_NE(parent, static_cast<long>(getpid()));
    EXPECT_NE(text.find("arg with blanks"), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(zombie_children(), 0);
}

TEST(SpawnDetached, AddsEnvironmentEntries) {
    test::TempDir dir;
    const std::filesystem::path out = dir / "out";
    ASSERT_TRUE(spawn_detached("/bin/sh", {"sh", "-c", "echo \"$SORTBAY_TEST_MARK\" > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"", out.string()},
                               {{"SORTBAY_TEST_MARK", "marked"}}));
    ASSERT_TRUE(wait_for_file(out));
    EXPECT_EQ(test::read_file(out), "marked\n");
}

TEST(SpawnDetached, ReportsAProgramThatCannotStart) {
    test::TempDir dir;
    const auto spawned = spawn_detached(dir / "missing", {"missing"});
    ASSERT_FALSE(spawned);
    EXPECT_NE(spawned.error().find("No such file or directory"), std::string::npos) << spawned.error();
    EXPECT_EQ(zombie_children(), 0);
}

TEST(RunAndWait, GivesTheExitCodeAndStopsAProgramThatHangs) {
    EXPECT_EQ(run_and_wait("/bin/sh", {"sh", "-c", "exit 3"}, std::chrono::seconds(5)), 3);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(run_and_wait("/bin/sleep", {"sleep", "30"}, std::chrono::milliseconds(200)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(WaitForExit, SeesAProcessEndAndGivesUpAtTheBound) {
    const pid_t child = fork();
    if (child == 0) {
        usleep(200'000);
        _exit(0);
    }
    EXPECT_FALSE(wait_for_exit(child, std::chrono::milliseconds(10)));
    EXPECT_TRUE(wait_for_exit(child, std::chrono::seconds(5)));
    waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace sortbay
