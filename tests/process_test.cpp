#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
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

        ASSERT_TRUE(spawn_detached({(program.folder() / "record").string()}, new_session));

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
    fs::create_directory(dir / "folder");
    std::vector<std::string> argv;
    for (const std::string& argument : GetParam().argv) {
        argv.push_back(in_dir(argument, dir.path()));
    }
    const test::EnvOverride path({{"PATH", in_dir(GetParam().path, dir.path())}});

    const auto started = spawn_detached(argv);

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
                      FailureCase{"BadInterpreter", {"bad-interpreter"}, "{dir}", ENOENT}),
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

}  // namespace
}  // namespace sortbay
