#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_program.hpp"
#include "support/files.hpp"
#include "support/system.hpp"

namespace sortbay {
namespace {

namespace fs = std::filesystem;

// Nothing of this process is left to reap: no child, running or ended.
bool has_no_children() {
    errno = 0;
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Runs `sh -c script` detached with `args` after it; the script writes its output to
// "$0.tmp" and renames that to "$0", so a complete output is all that can be read.
std::optional<std::string> output_of_detached_shell(const std::string& script, const std::vector<std::string>& args,
                                                    SpawnOptions options) {
    const test::TempDir dir;
    const fs::path out = dir / "out";
    std::vector<std::string> argv{"sh", "-c", script, out.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    options.program = "/bin/sh";
    if (!spawn_detached(argv, options) ||
        !test::eventually([&] { return fs::exists(out); }, std::chrono::seconds(5))) {
        return std::nullopt;
    }
    return test::read_file(out);
}

TEST(SpawnDetached, ReturnsBeforeTheProgramEndsAndLeavesNoChildBehind) {
    const test::FakeProgram program("xdg-open", /*gated=*/true);
    const test::EnvOverride path({{"PATH", program.search_path()}});

    ASSERT_TRUE(spawn_detached({"xdg-open", "trash:///"}));

    EXPECT_TRUE(has_no_children());
    EXPECT_FALSE(program.wait_for_record(0.2)) << "the program ran to its end before the call returned";
    program.open_gate();
    const auto record = program.wait_for_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->args, (std::vector<std::string>{"trash:///"}));
    EXPECT_TRUE(has_no_children());
}

TEST(SpawnDetached, PassesEachArgumentAsItStandsWithoutAShell) {
    const test::TempDir dir;
    const test::FakeProgram program("record");
    const std::string marker = (dir / "made-by-a-shell").string();
    const std::vector<std::string> argv{
        (program.folder() / "record").string(), "two words", "", "$(touch " + marker + ")", "a;b|c", "*"};

    ASSERT_TRUE(spawn_detached(argv));

    const auto record = program.wait_for_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->args, std::vector<std::string>(argv.begin() + 1, argv.end()));
    EXPECT_FALSE(fs::exists(marker));
}

TEST(SpawnDetached, ANewSessionOnlyWhenAskedFor) {
    for (const bool new_session : {false, true}) {
        SCOPED_TRACE(new_session ? "new session" : "same session");
        const test::FakeProgram program("record");

        ASSERT_TRUE(spawn_detached({(program.folder() / "record").string()}, {.new_session = new_session}));

        const auto record = program.wait_for_record();
        ASSERT_TRUE(record);
        // The new session is led by the short-lived middle process, so the program itself
        // can never take a controlling terminal.
        EXPECT_EQ(record->session != getsid(0), new_session);
        EXPECT_NE(record->session, record->pid);
    }
}

struct FailureCase {
    const char* name;
    std::vector<std::string> argv;  // "{dir}" stands for a temporary folder
    std::string path;               // PATH while spawning; "{dir}" likewise
    int error;
    std::string program;  // SpawnOptions::program; "{dir}" likewise
    friend void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }
};

class SpawnDetachedFailure : public ::testing::TestWithParam<FailureCase> {};

std::string in_dir(std::string text, const fs::path& dir) {
    if (const auto at = text.find("{dir}"); at != std::string::npos) {
        text.replace(at, 5, dir.string());
    }
    return text;
}

TEST_P(SpawnDetachedFailure, ReportsTheErrorAndStartsNothing) {
    const test::TempDir dir;
    test::write_file(dir / "not-executable", "#!/bin/sh\ntouch ran\n");
    test::write_file(dir / "bad-interpreter", "#!/no/such/shell\n");
    fs::permissions(dir / "bad-interpreter", fs::perms::owner_all);
    test::write_file(dir / "runnable", "#!/bin/sh\n");
    fs::permissions(dir / "runnable", fs::perms::owner_all);
    fs::create_directory(dir / "folder");
    std::vector<std::string> argv;
    for (const std::string& argument : GetParam().argv) {
        argv.push_back(in_dir(argument, dir.path()));
    }
    const test::EnvOverride path({{"PATH", in_dir(GetParam().path, dir.path())}});

    const auto started = spawn_detached(argv, {.program = in_dir(GetParam().program, dir.path())});

    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), GetParam().error);
    EXPECT_TRUE(has_no_children());
}

INSTANTIATE_TEST_SUITE_P(
    Programs, SpawnDetachedFailure,
    ::testing::Values(FailureCase{"NoArguments", {}, "/usr/bin:/bin", EINVAL},
                      FailureCase{"EmptyName", {""}, "/usr/bin:/bin", ENOENT},
                      FailureCase{"NotOnPath", {"sortbay-no-such-program"}, "{dir}", ENOENT},
                      FailureCase{"MissingPath", {"{dir}/missing"}, "/usr/bin:/bin", ENOENT},
                      FailureCase{"NotExecutableOnPath", {"not-executable"}, "{dir}", EACCES},
                      FailureCase{"NotExecutableByPath", {"{dir}/not-executable"}, "/usr/bin:/bin", EACCES},
                      FailureCase{"AFolder", {"{dir}/folder"}, "/usr/bin:/bin", EACCES},
                      // Found, but the exec itself fails in the started process.
                      FailureCase{"BadInterpreter", {"bad-interpreter"}, "{dir}", ENOENT},
                      FailureCase{"NoArgumentsForAGivenProgram", {}, "/usr/bin:/bin", EINVAL, "/bin/sh"},
                      // argv[0] names a program that PATH holds: the given one is what runs.
                      FailureCase{"GivenProgramMissing", {"sh"}, "/usr/bin:/bin", ENOENT, "{dir}/missing"},
                      FailureCase{"GivenProgramNotExecutable", {"sh"}, "/usr/bin:/bin", EACCES,
                                  "{dir}/not-executable"},
                      // A given name without '/' is a file in the working folder, as for exec.
                      FailureCase{"GivenProgramIsNotLookedUpOnPath", {"runnable"}, "{dir}", ENOENT, "runnable"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SpawnDetached, AFolderOnPathIsPassedOverForALaterMatch) {
    const test::TempDir dir;
    fs::create_directory(dir / "record");
    const test::FakeProgram program("record");
    const test::EnvOverride path({{"PATH", dir.path().string() + ":" + program.search_path()}});

    ASSERT_TRUE(spawn_detached({"record", "x"}));

    const auto record = program.wait_for_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->args, std::vector<std::string>{"x"});
}

TEST(SpawnDetached, AGivenProgramRunsUnderTheNameInArgvInItsOwnSessionAndLeavesNoZombie) {
    // The program records its /proc stat line and its argument, then ends at once.
    const auto text = output_of_detached_shell(
        "cat /proc/$$/stat > \"$0.tmp\"; echo \"$1\" >> \"$0.tmp\"; mv \"$0.tmp\" \"$0\"", {"arg with blanks"},
        {.new_session = true});
    ASSERT_TRUE(text);
    // After the name: state, parent, process group, session.
    std::istringstream fields(text->substr(text->rfind(')') + 2));
    char state;
    long parent, group, session;
    fields >> state >> parent >> group >> session;
    EXPECT_EQ(session, group);
    EXPECT_NE(session, static_cast<long>(getsid(0)));
    EXPECT_NE(parent, static_cast<long>(getpid()));
    EXPECT_NE(text->find("arg with blanks"), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(has_no_children());
}

struct EnvironmentCase {
    const char* name;
    EnvChanges changes;
    // SORTBAY_TEST_MARK, SORTBAY_TEST_KEPT, SORTBAY_TEST_REPLACED, and how many entries the
    // program was started with for the last (a shell would show only one of them)
    std::string seen;
    friend void PrintTo(const EnvironmentCase& c, std::ostream* out) { *out << c.name; }
};

class SpawnDetachedEnvironment : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(SpawnDetachedEnvironment, AppliesTheChangesToThisProcesssEnvironment) {
    const test::EnvOverride inherited({{"SORTBAY_TEST_KEPT", "kept"}, {"SORTBAY_TEST_REPLACED", "old"}});
    ASSERT_EQ(std::getenv("SORTBAY_TEST_MARK"), nullptr);

    const auto seen = output_of_detached_shell(
        "printf '%s %s %s %s\\n' \"${SORTBAY_TEST_MARK-unset}\" \"$SORTBAY_TEST_KEPT\" \"$SORTBAY_TEST_REPLACED\" "
        "\"$(tr '\\0' '\\n' < /proc/$$/environ | grep -c '^SORTBAY_TEST_REPLACED=')\" > \"$0.tmp\"; "
        "mv \"$0.tmp\" \"$0\"",
        {}, {.environment = GetParam().changes});

    EXPECT_EQ(seen, GetParam().seen + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SpawnDetachedEnvironment,
    ::testing::Values(EnvironmentCase{"None", {}, "unset kept old 1"},
                      EnvironmentCase{"AddsAnEntry", {{"SORTBAY_TEST_MARK", "marked"}}, "marked kept old 1"},
                      // Replaced, not added a second time, which would leave the choice to the program.
                      EnvironmentCase{"ReplacesAnEntry", {{"SORTBAY_TEST_REPLACED", "new"}}, "unset kept new 1"}),
    [](const auto& info) { return std::string(info.param.name); });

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
