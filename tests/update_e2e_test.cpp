// The whole update road on loopback: the package this build makes, installed into a
// temporary home, updated from a feed served on 127.0.0.1 by the installed program and
// its updater, as separate processes.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/packages.hpp"
#include "support/system.hpp"
#include "update/installation.hpp"

namespace sortbay {
namespace {

using test::ArchiveItem;
using test::Reply;
using Json = nlohmann::json;

extern "C" char** environ;

const std::string BUILD = SORTBAY_BUILD_DIR;
const std::string SOURCE = SORTBAY_SOURCE_DIR;

// Built once per test program: the package from this build tree, and the same package
// carrying a throwaway public key whose secret key signs the test releases.
struct Release01 {
    test::TempDir dir;
    test::KeyPair keys;
    test::KeyPair other;
    std::filesystem::path built;  // as cpack made it
    std::vector<ArchiveItem> items;
    std::filesystem::path package;  // 0.1.0 with the test key
};

Release01& release01() {
    // Destroyed at exit, which removes its folder.
    static const std::unique_ptr<Release01> made = [] {
        auto r = std::make_unique<Release01>();
        const test::CommandResult packed = test::run_command(
            {"cpack", "-G", "TGZ", "--config", BUILD + "/CPackConfig.cmake", "-B", (r->dir / "cpack").string()});
        r->built = r->dir / "cpack" / package_file_name(*parse_semver("0.1.0"));
        if (packed.exit_code != 0 || !std::filesystem::exists(r->built)) {
            throw std::runtime_error("cpack failed: " + packed.output);
        }
        r->keys = test::make_key_pair(r->dir / "keys");
        r->other = test::make_key_pair(r->dir / "other");
        r->items = test::read_tar_gz(r->built);
        test::put_file(r->items, "share/sortbay/minisign.pub", r->keys.public_key_text());
        r->package = r->dir / package_file_name(*parse_semver("0.1.0"));
        test::write_tar_gz(r->package, r->items);
        return r;
    }();
    return *made;
}

class UpdateEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("HOME", home.c_str(), 1);
        for (const char* name : {"XDG_DATA_HOME", "DISPLAY", "WAYLAND_DISPLAY", "SORTBAY_HOOKS_DEBUG",
                                 "SORTBAY_JUST_UPDATED"}) {
            unsetenv(name);
        }
        setenv("SORTBAY_UPDATE_FEED", server.url("/releases").c_str(), 1);
        std::filesystem::create_directories(home);
        const test::CommandResult installed =
            test::run_command({BUILD + "/sortbay-updater", "install", release01().package.string()});
        ASSERT_EQ(installed.exit_code, 0) << installed.output;
    }

    // A release package: the installed one's entries with `version` in its version file,
    // changed further by `change`, signed by `keys`.
    std::filesystem::path make_release(const std::string& version,
                                       const std::function<void(std::vector<ArchiveItem>&)>& change = {},
                                       const test::KeyPair* keys = nullptr) {
        std::vector<ArchiveItem> items = release01().items;
        test::put_file(items, "share/sortbay/version", version + "\n");
        if (change) {
            change(items);
        }
        const std::filesystem::path file = work / package_file_name(*parse_semver(version));
        std::filesystem::create_directories(work);
        test::write_tar_gz(file, items);
        // Signed as a release is: with the project's signing script.
        const test::CommandResult signed_package = test::run_command(
            {"bash", SOURCE + "/scripts/sign-package.sh", (keys ? *keys : release01().keys).secret_key.string(),
             file.string()});
        EXPECT_EQ(signed_package.exit_code, 0) << signed_package.output;
        return file;
    }

    // Serves the package and its signature, and lists it in the feed.
    void publish(const std::filesystem::path& package, bool draft = false, bool prerelease = false) {
        const std::string name = package.filename().string();
        server.set("/download/" + name, Reply{.body = test::read_file(package)});
        server.set("/download/" + name + ".minisig", Reply{.body = test::read_file(package.string() + ".minisig")});
        const std::string version = name.substr(8, name.find("-linux-") - 8);
        feed.push_back(Json{{"tag_name", "v" + version},
                            {"draft", draft},
                            {"prerelease", prerelease},
                            {"assets", Json::array({Json{{"name", name},
                                                         {"browser_download_url", server.url("/download/" + name)}},
                                                    Json{{"name", name + ".minisig"},
                                                         {"browser_download_url",
                                                          server.url("/download/" + name + ".minisig")}}})}});
        server.set("/releases", Reply{.body = feed.dump()});
    }

    int run_installed(const std::vector<std::string>& args) {
        std::vector<std::string> command{(current() / "bin/sortbay").string()};
        command.insert(command.end(), args.begin(), args.end());
        return test::run_command(command).exit_code;
    }

    // The output, standard error included, of an installed program or the updater.
    test::CommandResult run_with_errors(const std::vector<std::string>& args) {
        std::string command;
        for (const std::string& arg : args) {
            command += "'" + arg + "' ";
        }
        return test::run_command({"sh", "-c", command + "2>&1"});
    }

    // The partial downloads in packages/.
    std::vector<std::string> partial_downloads() const {
        std::vector<std::string> names;
        std::error_code missing;
        for (const auto& entry : std::filesystem::directory_iterator(packages_dir(root), missing)) {
            if (entry.path().filename().string().starts_with(".download-")) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }

    std::size_t feed_reads() const { return std::ranges::count(server.requests(), std::string("/releases")); }


    // Puts a release's package and signature in packages/, as a finished download leaves them.
    void leave_package(const std::filesystem::path& package) {
        std::filesystem::create_directories(packages_dir(root));
        std::filesystem::copy_file(package, packages_dir(root) / package.filename());
        std::filesystem::copy_file(package.string() + ".minisig",
                                   packages_dir(root) / (package.filename().string() + ".minisig"));
    }

    std::filesystem::path current() const { return root / "current"; }
    std::string current_target() const { return std::filesystem::read_symlink(current()).string(); }

    bool no_packages_waiting() const {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(packages_dir(root), error)) {
            if (version_of_package_file(entry.path().filename().string())) {
                return false;
            }
        }
        return true;
    }

    // Waits until no package waits and no updater holds the copy.
    void settle() {
        ASSERT_TRUE(test::eventually([&] { return no_packages_waiting(); }));
        ASSERT_TRUE(InstallLock::acquire(root));
    }

    void expect_untouched() {
        EXPECT_EQ(current_target(), "versions/0.1.0");
        EXPECT_EQ(read_install_record(root)->text(), "0.1.0");
        EXPECT_TRUE(std::filesystem::exists(root / "versions/0.1.0/bin/sortbay"));
        for (const auto& entry : std::filesystem::directory_iterator(root / "versions")) {
            EXPECT_EQ(entry.path().filename(), "0.1.0");
        }
        std::error_code missing;
        for (const auto& entry : std::filesystem::directory_iterator(packages_dir(root), missing)) {
            ADD_FAILURE() << "left in packages/: " << entry.path();
        }
    }

    test::TempDir dir;
    std::filesystem::path home = dir / "home";
    std::filesystem::path root = home / ".local/opt/sortbay";
    std::filesystem::path share = home / ".local/share";
    std::filesystem::path work = dir / "releases";
    test::HttpServer server;
    Json feed = Json::array();
};

TEST_F(UpdateEndToEnd, InstallLaysOutTheCopyWithItsEntryAndIcons) {
    EXPECT_EQ(current_target(), "versions/0.1.0");
    EXPECT_EQ(read_install_record(root)->text(), "0.1.0");
    for (const char* file : {"bin/sortbay", "bin/sortbay-updater", "share/sortbay/minisign.pub"}) {
        EXPECT_TRUE(std::filesystem::exists(current() / file)) << file;
    }
    const std::filesystem::path entry = share / "applications/sortbay.desktop";
    EXPECT_EQ(test::run_command({"desktop-file-validate", entry.string()}).exit_code, 0);
    const std::string text = test::read_file(entry);
    EXPECT_NE(text.find("Exec=\"" + (current() / "bin/sortbay").string() + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("StartupWMClass=sortbay\n"), std::string::npos);
    for (const char* size : {"16x16", "32x32", "48x48", "256x256"}) {
        const std::filesystem::path icon = share / "icons/hicolor" / size / "apps/sortbay.png";
        ASSERT_TRUE(std::filesystem::exists(icon)) << icon;
        EXPECT_EQ(test::read_file(icon).substr(1, 3), "PNG");
    }
    // A second install of the same package finds nothing to complete and changes nothing.
    const test::CommandResult again =
        test::run_command({BUILD + "/sortbay-updater", "install", release01().package.string()});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.output, "Completed Sortbay 0.1.0 in " + root.string() + "\n");
    EXPECT_EQ(current_target(), "versions/0.1.0");
    EXPECT_EQ(test::read_file(entry), text);
}

TEST_F(UpdateEndToEnd, TheUpdateModeFetchesAndTheUpdaterAppliesAfterItEnds) {
    publish(make_release("0.2.0"));
    publish(make_release("0.3.0"), false, true);
    publish(make_release("0.4.0"), true, false);

    EXPECT_EQ(run_installed({"--auto-update"}), 0);
    settle();

    EXPECT_EQ(current_target(), "versions/0.2.0");
    EXPECT_EQ(read_install_record(root)->text(), "0.2.0");
    EXPECT_EQ(test::read_file(current() / "share/sortbay/version"), "0.2.0\n");
    EXPECT_FALSE(std::filesystem::exists(root / "versions/0.1.0"));
    EXPECT_TRUE(std::filesystem::is_empty(packages_dir(root)));
    for (const std::string& path : server.requests()) {
        EXPECT_EQ(path.find("0.3.0"), std::string::npos) << path;
        EXPECT_EQ(path.find("0.4.0"), std::string::npos) << path;
    }
    // The desktop entry starts the new version: its Exec goes through `current`.
    const std::filesystem::path program = current() / "bin/sortbay";
    EXPECT_EQ(std::filesystem::canonical(program), std::filesystem::canonical(root / "versions/0.2.0/bin/sortbay"));
    EXPECT_EQ(test::run_command({program.string(), "--sortbay-install", "0.2.0"}).exit_code, 0);

    // The newest release is now the installed one: nothing more happens.
    EXPECT_EQ(run_installed({"--auto-update"}), 0);
    settle();
    EXPECT_EQ(current_target(), "versions/0.2.0");
}

struct RefusalCase {
    const char* name;
    std::function<void(UpdateEndToEnd&)> serve;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class UpdateRefused : public UpdateEndToEnd, public ::testing::WithParamInterface<RefusalCase> {
public:
    using UpdateEndToEnd::make_release;
    using UpdateEndToEnd::publish;
    using UpdateEndToEnd::server;
};

TEST_P(UpdateRefused, LeavesTheInstalledCopyAsItWas) {
    GetParam().serve(*this);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run_installed({"--auto-update"}), 0);
    // The feed's own time limit is 30 s: a feed that never answers takes that long.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(45));
    settle();
    expect_untouched();
}

void add_entry(std::vector<ArchiveItem>& items, ArchiveItem item) { items.push_back(std::move(item)); }

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateRefused,
    ::testing::Values(
        RefusalCase{"TamperedPackage",
                    [](UpdateEndToEnd& t) {
                        auto& self = static_cast<UpdateRefused&>(t);
                        const auto package = self.make_release("0.2.0");
                        self.publish(package);
                        std::string bytes = test::read_file(package);
                        bytes[bytes.size() / 2] ^= 0x01;
                        self.server.set("/download/" + package.filename().string(), Reply{.body = bytes});
                    }},
        RefusalCase{"SignedByAnotherKey",
                    [](UpdateEndToEnd& t) {
                        auto& self = static_cast<UpdateRefused&>(t);
                        self.publish(self.make_release("0.2.0", {}, &release01().other));
                    }},
        RefusalCase{"EntryWithDotDot",
                    [](UpdateEndToEnd& t) {
                        auto& self = static_cast<UpdateRefused&>(t);
                        self.publish(self.make_release("0.2.0", [](auto& items) {
                            add_entry(items, {.path = "../../evil", .content = "x"});
                        }));
                    }},
        RefusalCase{"EntryWithAbsolutePath",
                    [](UpdateEndToEnd& t) {
                        auto& self = static_cast<UpdateRefused&>(t);
                        self.publish(self.make_release("0.2.0", [](auto& items) {
                            add_entry(items, {.path = "/tmp/sortbay-e2e-evil", .content = "x"});
                        }));
                    }},
        RefusalCase{"LinkLeavingTheFolder",
                    [](UpdateEndToEnd& t) {
                        auto& self = static_cast<UpdateRefused&>(t);
                        self.publish(self.make_release("0.2.0", [](auto& items) {
                            add_entry(items, {.path = "share/home", .type = ArchiveItem::Type::Link,
                                              .link_target = "../../../../.."});
                        }));
                    }},
        RefusalCase{"VersionFileDisagrees",
                    [](UpdateEndToEnd& t) {
                        auto& self = static_cast<UpdateRefused&>(t);
                        self.publish(self.make_release("0.2.0", [](auto& items) {
                            test::put_file(items, "share/sortbay/version", "0.9.0\n");
                        }));
                    }},
        RefusalCase{"FeedIsHtml",
                    [](UpdateEndToEnd& t) {
                        static_cast<UpdateRefused&>(t).server.set(
                            "/releases", Reply{.body = "<!DOCTYPE html><html><body>Releases</body></html>"});
                    }},
        RefusalCase{"FeedTruncated",
                    [](UpdateEndToEnd& t) {
                        auto& self = static_cast<UpdateRefused&>(t);
                        self.publish(self.make_release("0.2.0"));
                        self.server.set("/releases", Reply{.kind = Reply::Kind::Truncated, .body = "[{\"tag_name\": \"v0.2.0\""});
                    }},
        RefusalCase{"FeedNotFound",
                    [](UpdateEndToEnd& t) {
                        static_cast<UpdateRefused&>(t).server.set("/releases", Reply{.status = 404, .body = "{}"});
                    }},
        RefusalCase{"FeedNeverAnswers",
                    [](UpdateEndToEnd& t) {
                        static_cast<UpdateRefused&>(t).server.set("/releases",
                                                                  Reply{.kind = Reply::Kind::Silent, .body = ""});
                    }},
        RefusalCase{"FeedOfFiftyMegabytes",
                    [](UpdateEndToEnd& t) {
                        static_cast<UpdateRefused&>(t).server.set(
                            "/releases", Reply{.kind = Reply::Kind::Endless, .body = "", .endless_bytes = 50u << 20});
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateEndToEnd, AStartHandsAWaitingPackageToTheUpdaterAndGoesOnInTheNewVersion) {
    const auto package = make_release("0.2.0");
    publish(package);
    leave_package(package);

    // The start ends before it reads the feed; the start the updater makes afterwards,
    // with the same arguments, is the one that reads it.
    EXPECT_EQ(run_installed({"--auto-update"}), 0);
    settle();
    EXPECT_EQ(current_target(), "versions/0.2.0");
    ASSERT_TRUE(test::eventually([&] { return !server.requests().empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(server.requests(), std::vector<std::string>{"/releases"});
}

TEST_F(UpdateEndToEnd, AWaitingPackageThatFailsItsCheckIsDeletedAndTheStartGoesOn) {
    const auto package = make_release("0.2.0");
    std::filesystem::create_directories(packages_dir(root));
    std::string bytes = test::read_file(package);
    bytes[bytes.size() / 3] ^= 0x01;
    test::write_file(packages_dir(root) / package.filename(), bytes);
    std::filesystem::copy_file(package.string() + ".minisig", packages_dir(root) / (package.filename().string() + ".minisig"));
    server.set("/releases", Reply{.body = "[]"});

    EXPECT_EQ(run_installed({"--auto-update"}), 0);
    settle();
    expect_untouched();
    // The old version was started with the arguments and read the feed.
    EXPECT_TRUE(test::eventually([&] { return !server.requests().empty(); }));
}

// A program left running in the background, stopped and reaped when the object goes.
class Background {
public:
    // `fd3` becomes the program's file descriptor 3 when given.
    Background(const std::vector<std::string>& args, int fd3 = -1) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (fd3 >= 0) {
            posix_spawn_file_actions_adddup2(&actions, fd3, 3);
        }
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Background() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // Waits for the program to end by itself; gives its exit code (-1 when killed).
    int wait() {
        int status = 0;
        if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) {
            return -1;
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
};

// A virtual display (Xvfb, on a display number it picks itself), DISPLAY naming it while
// the object lives.
class VirtualDisplay {
public:
    VirtualDisplay() {
        int display_pipe[2];
        if (pipe(display_pipe) != 0) {
            return;
        }
        xvfb_ = std::make_unique<Background>(
            std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1280x900x24", "-nolisten", "tcp"},
            display_pipe[1]);
        close(display_pipe[1]);
        char c;
        while (read(display_pipe[0], &c, 1) == 1 && c != '\n') {
            display_ += c;
        }
        close(display_pipe[0]);
        if (!display_.empty()) {
            setenv("DISPLAY", (":" + display_).c_str(), 1);
        }
    }
    ~VirtualDisplay() { unsetenv("DISPLAY"); }
    bool started() const { return !display_.empty(); }

private:
    std::unique_ptr<Background> xvfb_;
    std::string display_;
};

// Waits until the program `pid` shows its window.
// --all: by default xdotool takes a window that meets any one of the conditions, so that
// another program's Sortbay window would do.
bool window_shown(pid_t pid) {
    return test::run_command({"timeout", "10", "xdotool", "search", "--all", "--sync", "--pid", std::to_string(pid),
                              "--name", "^Sortbay$"})
               .exit_code == 0;
}

// The updated copy's window in a virtual display; the screenshot is left in the build
// folder (update-window-0.2.0.png) to look at its footer, which should read "v0.2.0".
TEST_F(UpdateEndToEnd, TheWindowOfTheUpdatedCopyRunsTheNewVersion) {
    if (!test::on_path("Xvfb") || !test::on_path("xdotool") || !test::on_path("import")) {
        GTEST_SKIP() << "Xvfb, xdotool or ImageMagick missing";
    }
    publish(make_release("0.2.0"));
    EXPECT_EQ(run_installed({"--auto-update"}), 0);
    settle();
    ASSERT_EQ(current_target(), "versions/0.2.0");
    std::filesystem::create_directories(home / "Downloads");

    const VirtualDisplay display;
    ASSERT_TRUE(display.started()) << "Xvfb did not start";
    const Background window({(current() / "bin/sortbay").string()});
    ASSERT_TRUE(window_shown(window.pid()));
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(window.pid()) + "/exe"),
              std::filesystem::canonical(root / "versions/0.2.0/bin/sortbay"));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(test::run_command({"import", "-window", "root", "-crop", "720x560+0+0",
                                 BUILD + "/update-window-0.2.0.png"})
                  .exit_code,
              0);
}

// A pid that no process has: a child that has ended and been reaped.
pid_t ended_pid() {
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(0);
    }
    waitpid(pid, nullptr, 0);
    return pid;
}

// The system calls by which the updater changes the copy; a kill lands on entry, before
// the call does anything.
constexpr const char* CHANGING_CALLS =
    "rename,renameat,renameat2,symlink,symlinkat,unlink,unlinkat,rmdir,mkdir,mkdirat,fsync";

// One call of an apply as strace wrote it, and which call of that name it was.
struct ApplyStep {
    std::string call;
    int nth = 0;
    std::string line;
};

std::vector<ApplyStep> steps_in_trace(const std::filesystem::path& log) {
    std::vector<ApplyStep> steps;
    std::map<std::string, int> seen;
    std::istringstream lines(test::read_file(log));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t paren = line.find('(');
        if (paren == std::string::npos || line.starts_with("+++") || line.starts_with("---")) {
            continue;
        }
        const std::string call = line.substr(0, paren);
        steps.push_back({call, ++seen[call], line});
    }
    return steps;
}

// Runs `program` under strace, killed on entering the step when one is given; gives the
// trace (written to `log`) and the program's result.
test::CommandResult run_under_strace(const std::vector<std::string>& program, const std::filesystem::path& log,
                                     const ApplyStep* kill_at) {
    std::vector<std::string> command{"strace", "-qq", "-y", "-o", log.string(), "-e",
                                     std::string("trace=") + CHANGING_CALLS};
    if (kill_at) {
        command.insert(command.end(),
                       {"-e", "inject=" + kill_at->call + ":signal=SIGKILL:when=" + std::to_string(kill_at->nth)});
    }
    command.insert(command.end(), program.begin(), program.end());
    return test::run_command(command);
}

// Runs the updater of the copy's first version to apply `version` under strace, killed
// on entering the step when one is given; gives the trace.
std::filesystem::path apply_under_strace(const std::filesystem::path& copy, const std::string& version,
                                         const ApplyStep* kill_at) {
    const std::filesystem::path log = copy.parent_path() / "trace.log";
    run_under_strace({(copy / "versions/0.1.0" / UPDATER_FILE).string(), "apply", "--wait",
                      std::to_string(ended_pid()), version},
                     log, kill_at);
    return log;
}

// A step as a table line shows it, with `root` written ROOT.
std::string shown_step(const ApplyStep& step, const std::filesystem::path& root) {
    std::string shown = step.line.substr(0, step.line.find(" = "));
    for (std::size_t at; (at = shown.find(root.string())) != std::string::npos;) {
        shown.replace(at, root.string().size(), "ROOT");
    }
    return shown;
}

std::string version_of_copy(const std::filesystem::path& copy) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(copy / "current", error);
    return error ? "(no current)" : target.filename().string();
}

// Every file of the package is in the folder as the package holds it.
bool holds_package(const std::filesystem::path& folder, const std::filesystem::path& package) {
    for (const ArchiveItem& item : test::read_tar_gz(package)) {
        std::error_code error;
        if (item.type == ArchiveItem::Type::File &&
            (!std::filesystem::is_regular_file(folder / item.path, error) ||
             test::read_file(folder / item.path) != item.content)) {
            return false;
        }
    }
    return true;
}

// What the copy holds, for messages.
std::string describe_copy(const std::filesystem::path& copy) {
    std::string text = "current -> " + version_of_copy(copy) + ", install.json: ";
    const auto recorded = read_install_record(copy);
    text += recorded ? recorded->text() : recorded.error();
    std::error_code error;
    for (const char* folder : {"", "versions", "packages"}) {
        text += std::string(", in ") + (*folder ? folder : "the root") + ":";
        for (const auto& entry : std::filesystem::directory_iterator(copy / folder, error)) {
            text += ' ';
            text += entry.path().filename().string();
        }
    }
    return text;
}

// Done with the update to `version`: `current` and install.json name it, no other version
// and no package wait.
bool fully_on(const std::filesystem::path& copy, const std::string& version) {
    std::error_code error;
    std::vector<std::string> versions;
    for (const auto& entry : std::filesystem::directory_iterator(copy / "versions", error)) {
        versions.push_back(entry.path().filename().string());
    }
    for (const auto& entry : std::filesystem::directory_iterator(copy / "packages", error)) {
        if (version_of_package_file(entry.path().filename().string())) {
            return false;
        }
    }
    const auto recorded = read_install_record(copy);
    return version_of_copy(copy) == version && recorded && recorded->text() == version &&
           versions == std::vector<std::string>{version} && InstallLock::acquire(copy);
}

// The apply cut off at each step that changes the copy, one fresh copy per step: the copy
// is left whole on the old version up to the switch of `current` and on the new one from
// then on, it runs, and its next start or check completes the update.
TEST_F(UpdateEndToEnd, AnApplyKilledAtAnyStepLeavesAWholeCopyThatTheNextStartCompletes) {
    if (!test::on_path("strace")) {
        GTEST_SKIP() << "strace missing";
    }
    const auto package = make_release("0.2.0");
    publish(package);
    leave_package(package);
    const auto copy_of_root = [&](const std::string& name) {
        const std::filesystem::path copy = dir / name / "sortbay";
        std::filesystem::create_directories(copy.parent_path());
        std::filesystem::copy(root, copy,
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
        return copy;
    };

    const std::filesystem::path whole = copy_of_root("whole");
    const std::vector<ApplyStep> steps = steps_in_trace(apply_under_strace(whole, "0.2.0", nullptr));
    ASSERT_TRUE(fully_on(whole, "0.2.0"));
    const auto switch_step = std::find_if(steps.begin(), steps.end(), [](const ApplyStep& step) {
        return step.call.starts_with("rename") && step.line.find("/current\"") != std::string::npos;
    });
    ASSERT_NE(switch_step, steps.end());

    std::string table = "step -> version the copy is left on\n";
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const ApplyStep& step = steps[i];
        const std::filesystem::path copy = copy_of_root("kill-" + std::to_string(i));
        apply_under_strace(copy, "0.2.0", &step);
        const std::string expected = steps.begin() + static_cast<std::ptrdiff_t>(i) > switch_step ? "0.2.0" : "0.1.0";
        const std::string left_on = version_of_copy(copy);
        table += std::to_string(i + 1) + ". " + shown_step(step, whole) + " -> " + left_on + "\n";
        EXPECT_EQ(left_on, expected) << "killed at " << step.line;
        EXPECT_TRUE(holds_package(copy / "current", expected == "0.2.0" ? package : release01().package))
            << "killed at " << step.line;
        EXPECT_EQ(test::run_command({(copy / "current/bin/sortbay").string(), "--auto-update"}).exit_code, 0);
        EXPECT_TRUE(test::eventually([&] { return fully_on(copy, "0.2.0"); }, std::chrono::seconds(20)))
            << "killed at " << step.line << ": " << describe_copy(copy);
        std::filesystem::remove_all(copy.parent_path());
    }
    std::cout << table;
}

// Whether the program `pid` runs from files that are all still there: its executable and
// the window module it loaded.
bool runs_from_files_in_place(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    const std::string exe = std::filesystem::read_symlink(proc + "/exe", error).string();
    const std::string maps = test::read_file(proc + "/maps");
    return !error && !exe.ends_with(" (deleted)") && maps.find("sortbay-window.so") != std::string::npos &&
           maps.find("sortbay-window.so (deleted)") == std::string::npos;
}

// A window open on 0.1.0 while an update to 0.2.0 is applied keeps its version folder: it
// goes on running from its files, a window started from that version meanwhile opens, and
// the folder goes at the first check after both have closed.
TEST_F(UpdateEndToEnd, AVersionAWindowRunsFromStaysUntilTheWindowHasClosed) {
    if (!test::on_path("Xvfb") || !test::on_path("xdotool")) {
        GTEST_SKIP() << "Xvfb or xdotool missing";
    }
    std::filesystem::create_directories(home / "Downloads");
    server.set("/releases", Reply{.body = "[]"});
    const VirtualDisplay display;
    ASSERT_TRUE(display.started()) << "Xvfb did not start";
    const std::filesystem::path old_program = root / "versions/0.1.0/bin/sortbay";
    Background first({(current() / "bin/sortbay").string()});
    ASSERT_TRUE(window_shown(first.pid()));

    publish(make_release("0.2.0"));
    EXPECT_EQ(test::run_command({old_program.string(), "--auto-update"}).exit_code, 0);
    settle();
    ASSERT_EQ(current_target(), "versions/0.2.0");
    EXPECT_TRUE(std::filesystem::exists(old_program));
    EXPECT_TRUE(runs_from_files_in_place(first.pid()));

    Background second({old_program.string()});
    ASSERT_TRUE(window_shown(second.pid()));
    EXPECT_TRUE(runs_from_files_in_place(second.pid()));
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(second.pid()) + "/exe"), old_program);

    // A check while one of them still runs leaves the folder; the first after both is rid of it.
    kill(first.pid(), SIGTERM);
    first.wait();
    EXPECT_EQ(run_installed({"--auto-update"}), 0);
    EXPECT_TRUE(std::filesystem::exists(old_program));
    kill(second.pid(), SIGTERM);
    second.wait();
    EXPECT_EQ(run_installed({"--auto-update"}), 0);
    EXPECT_TRUE(test::eventually([&] { return fully_on(root, "0.2.0"); })) << describe_copy(root);
}

struct HandMadeCase {
    const char* name;
    std::function<void(const std::filesystem::path& root, const std::filesystem::path& outside)> change;
    bool repairable;  // a later update can bring the copy to the new version
};

void PrintTo(const HandMadeCase& c, std::ostream* out) { *out << c.name; }

class HandMadeChange : public UpdateEndToEnd, public ::testing::WithParamInterface<HandMadeCase> {};

// A copy changed by hand still starts its window and its update mode ends quietly; the
// next update repairs it when one of `current` and install.json still names the version in
// place, and never takes the version, or its key, from outside versions/.
TEST_P(HandMadeChange, TheWindowStartsTheUpdateModeEndsQuietlyAndTheNextUpdateRepairs) {
    const std::filesystem::path outside = dir / "outside";
    std::filesystem::copy(root / "versions/0.1.0", outside, std::filesystem::copy_options::recursive);
    test::write_file(outside / PUBLIC_KEY_FILE, release01().other.public_key_text());
    GetParam().change(root, outside);
    server.set("/releases", Reply{.body = "[]"});
    const std::string program = (root / "versions/0.1.0/bin/sortbay").string();

    // The window road: the daily check, being due, stores its time (no display here, so
    // the window itself ends with its one line on standard error).
    const std::filesystem::path settings = share / "Sortbay/settings.json";
    EXPECT_EQ(test::run_command({program}).exit_code, 0);
    EXPECT_TRUE(std::filesystem::exists(settings));

    const test::CommandResult update_mode = test::run_command({program, "--auto-update"});
    EXPECT_EQ(update_mode.exit_code, 0);
    EXPECT_EQ(update_mode.output, "");

    publish(make_release("0.2.0"));
    EXPECT_EQ(test::run_command({program, "--auto-update"}).exit_code, 0);
    if (GetParam().repairable) {
        EXPECT_TRUE(test::eventually([&] { return fully_on(root, "0.2.0"); })) << describe_copy(root);
        EXPECT_EQ(test::run_command({(current() / "bin/sortbay").string(), "--auto-update"}).exit_code, 0);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_TRUE(InstallLock::acquire(root));
        EXPECT_TRUE(std::filesystem::exists(root / "versions/0.1.0/bin/sortbay"));
        EXPECT_FALSE(std::filesystem::exists(root / "versions/0.2.0"));
    }
    EXPECT_EQ(test::read_file(outside / PUBLIC_KEY_FILE), release01().other.public_key_text());
}

void point_current_at(const std::filesystem::path& root, const std::filesystem::path& target) {
    std::filesystem::remove(root / "current");
    std::filesystem::create_directory_symlink(target, root / "current");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandMadeChange,
    ::testing::Values(
        HandMadeCase{"CurrentMissing", [](const auto& root, const auto&) { std::filesystem::remove(root / "current"); },
                     true},
        HandMadeCase{"CurrentOutsideVersions",
                     [](const auto& root, const auto& outside) { point_current_at(root, outside); }, true},
        HandMadeCase{"CurrentUpAndOut",
                     [](const auto& root, const auto& outside) {
                         point_current_at(root, "../../../../outside");
                         ASSERT_TRUE(std::filesystem::equivalent(root / "current", outside));
                     },
                     true},
        HandMadeCase{"CurrentAtAVersionThatIsNotThere",
                     [](const auto& root, const auto&) { point_current_at(root, "versions/0.9.0"); }, true},
        HandMadeCase{"CurrentNotALink",
                     [](const auto& root, const auto&) {
                         std::filesystem::remove(root / "current");
                         std::filesystem::create_directory(root / "current");
                     },
                     true},
        HandMadeCase{"CurrentAFolderWithAFile",
                     [](const auto& root, const auto&) {
                         std::filesystem::remove(root / "current");
                         std::filesystem::create_directory(root / "current");
                         test::write_file(root / "current/notes.txt", "mine");
                     },
                     false},
        HandMadeCase{"InstallRecordDoesNotParse",
                     [](const auto& root, const auto&) { test::write_file(root / "install.json", "{\"version\": "); },
                     true},
        HandMadeCase{"InstallRecordMissing",
                     [](const auto& root, const auto&) { std::filesystem::remove(root / "install.json"); }, true},
        HandMadeCase{"InstallRecordNamesAnotherVersion",
                     [](const auto& root, const auto&) {
                         test::write_file(root / "install.json", "{\"version\": \"0.3.0\"}");
                     },
                     true},
        HandMadeCase{"NeitherNamesTheVersion",
                     [](const auto& root, const auto& outside) {
                         point_current_at(root, outside);
                         test::write_file(root / "install.json", "[");
                     },
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

// The fsync calls of a trace in order, by the path of what they flushed.
std::vector<std::pair<std::size_t, std::string>> flushes(const std::vector<ApplyStep>& steps) {
    std::vector<std::pair<std::size_t, std::string>> flushed;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::string& line = steps[i].line;
        const std::size_t open = line.find('<');
        const std::size_t close = line.find(">)");
        if (steps[i].call == "fsync" && open != std::string::npos && close != std::string::npos) {
            flushed.emplace_back(i, line.substr(open + 1, close - open - 1));
        }
    }
    return flushed;
}

// The first quoted argument of a traced call.
std::string first_path(const std::string& line) {
    const std::size_t open = line.find('"');
    return open == std::string::npos ? "" : line.substr(open + 1, line.find('"', open + 1) - open - 1);
}

// Every file and folder of the new version is written to the disk before `current` is
// switched to it, and so is the switch itself, with the root folder, afterwards.
TEST_F(UpdateEndToEnd, TheNewVersionIsOnTheDiskBeforeTheSwitchAndTheSwitchAfterIt) {
    if (!test::on_path("strace")) {
        GTEST_SKIP() << "strace missing";
    }
    const auto package = make_release("0.2.0");
    leave_package(package);
    const std::vector<ApplyStep> steps = steps_in_trace(apply_under_strace(root, "0.2.0", nullptr));
    ASSERT_EQ(current_target(), "versions/0.2.0");
    std::size_t placed = steps.size();  // the unpacked folder renamed into versions/
    std::size_t switched = steps.size();
    std::string staging;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::string& line = steps[i].line;
        if (!steps[i].call.starts_with("rename")) {
            continue;
        }
        if (first_path(line).find("/versions/.unpack-") != std::string::npos) {
            placed = i;
            staging = first_path(line);
        } else if (line.find("/current\"") != std::string::npos) {
            switched = i;
        }
    }
    ASSERT_LT(placed, switched);
    std::set<std::string> before_placing;
    bool versions_before_switch = false;
    bool root_after_switch = false;
    for (const auto& [at, path] : flushes(steps)) {
        if (at < placed) {
            before_placing.insert(path);
        }
        versions_before_switch |= at > placed && at < switched && path == (root / "versions").string();
        root_after_switch |= at > switched && path == root.string();
    }
    EXPECT_TRUE(before_placing.contains(staging)) << staging;
    for (const ArchiveItem& item : test::read_tar_gz(package)) {
        std::string path = item.path;
        while (path.ends_with("/")) {
            path.pop_back();
        }
        if (item.type == ArchiveItem::Type::File || item.type == ArchiveItem::Type::Folder) {
            EXPECT_TRUE(before_placing.contains(staging + "/" + path)) << path << " is not flushed before the switch";
        }
    }
    EXPECT_TRUE(versions_before_switch);
    EXPECT_TRUE(root_after_switch);
}

// The fields of /proc/PID/stat after the program's name: state first, then the parent.
std::string stat_after_name(pid_t pid) {
    const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() ? "" : stat.substr(end + 2);
}

char process_state(pid_t pid) {
    const std::string fields = stat_after_name(pid);
    return fields.empty() ? '?' : fields[0];
}

// Whether `pid` is stopped and stays so over a few samples: a traced process passes through
// brief stops at each traced call before an injected SIGSTOP stops it for good.
bool stays_stopped(pid_t pid) {
    for (int sample = 0; sample < 4; ++sample) {
        if (process_state(pid) != 't' && process_state(pid) != 'T') {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A process whose parent is `parent`; 0 when there is none.
pid_t child_of(pid_t parent) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
        const std::string fields = pid > 0 ? stat_after_name(pid) : "";
        if (fields.size() > 2 && std::atoi(fields.c_str() + 2) == parent) {
            return pid;
        }
    }
    return 0;
}

// A package put in place of the checked one while the updater is between its check and its
// unpacking is never unpacked: what is unpacked is what was checked.
TEST_F(UpdateEndToEnd, APackageSwappedAfterItsCheckIsNotWhatGetsUnpacked) {
    if (!test::on_path("strace")) {
        GTEST_SKIP() << "strace missing";
    }
    const auto package = make_release("0.2.0");
    leave_package(package);
    std::vector<ArchiveItem> planted = test::read_tar_gz(package);
    test::put_file(planted, "share/sortbay/planted", "not signed\n");
    const std::filesystem::path swapped = dir / "swapped.tar.gz";
    test::write_tar_gz(swapped, planted);

    // The updater stops once it has made its first folder after the check: the unpacking's own.
    const Background traced({"strace", "-qq", "-o", "/dev/null", "-e", "trace=mkdir,mkdirat",
                             "-e", "inject=mkdir,mkdirat:signal=SIGSTOP:when=1",
                             (root / "versions/0.1.0" / UPDATER_FILE).string(), "apply", "--wait",
                             std::to_string(ended_pid()), "0.2.0"});
    pid_t updater = 0;
    ASSERT_TRUE(test::eventually([&] {
        updater = child_of(traced.pid());
        return updater > 0 && stays_stopped(updater);
    }));
    EXPECT_FALSE(std::filesystem::exists(root / "versions/0.2.0/bin"));
    std::filesystem::rename(swapped, packages_dir(root) / package.filename());
    kill(updater, SIGCONT);
    settle();

    EXPECT_EQ(current_target(), "versions/0.2.0");
    EXPECT_TRUE(holds_package(current(), package));
    EXPECT_FALSE(std::filesystem::exists(current() / "share/sortbay/planted"));
}

TEST_F(UpdateEndToEnd, UninstallRemovesTheCopyButNotTheUsersData) {
    const std::filesystem::path settings = share / "Sortbay/settings.json";
    std::filesystem::create_directories(settings.parent_path());
    test::write_file(settings, "{}");
    const test::CommandResult removed = test::run_command({BUILD + "/sortbay-updater", "uninstall"});
    EXPECT_EQ(removed.exit_code, 0);
    EXPECT_FALSE(std::filesystem::exists(root));
    EXPECT_FALSE(std::filesystem::exists(share / "applications/sortbay.desktop"));
    EXPECT_FALSE(std::filesystem::exists(share / "icons/hicolor/48x48/apps/sortbay.png"));
    EXPECT_EQ(test::read_file(settings), "{}");
}

TEST_F(UpdateEndToEnd, ADownloadEndedByASignalIsClearedByTheNextUpdateButALiveOneIsNot) {
    const auto package = make_release("0.2.0");
    publish(package);
    // The package never comes: each update mode waits in its download until it is ended.
    server.set("/download/" + package.filename().string(), Reply{.kind = Reply::Kind::Silent, .body = ""});
    const std::vector<std::string> update_mode{(current() / "bin/sortbay").string(), "--auto-update"};

    std::vector<std::string> cut_off;
    {
        const Background first(update_mode);
        ASSERT_TRUE(test::eventually([&] { return partial_downloads().size() == 1; }, std::chrono::seconds(10)));
        cut_off = partial_downloads();
        kill(first.pid(), SIGTERM);  // as at logout
    }
    EXPECT_EQ(partial_downloads(), cut_off);

    const Background second(update_mode);
    ASSERT_TRUE(test::eventually([&] {
        const auto now = partial_downloads();
        return now.size() == 1 && now != cut_off;
    }, std::chrono::seconds(10))) << "the cut-off download was not cleared";
    const std::vector<std::string> live = partial_downloads();

    // A third update mode starts while the second still downloads: it finds nothing new to
    // fetch, and leaves the live download alone.
    server.set("/releases", Reply{.body = "[]"});
    EXPECT_EQ(run_installed({"--auto-update"}), 0);
    EXPECT_EQ(partial_downloads(), live);

    kill(second.pid(), SIGKILL);
    siginfo_t ended{};
    waitid(P_PID, static_cast<id_t>(second.pid()), &ended, WEXITED | WNOWAIT);  // reaped when `second` goes
    EXPECT_EQ(partial_downloads(), live);
    EXPECT_EQ(run_installed({"--auto-update"}), 0);
    EXPECT_TRUE(partial_downloads().empty());
    expect_untouched();
}

TEST_F(UpdateEndToEnd, AnOldReleaseOfferedUnderANewerNameIsNeverFetched) {
    // 0.1.0 as it was released, validly signed, served under 0.2.0's asset names.
    const auto old_package = make_release("0.1.0");
    const std::filesystem::path offered = work / package_file_name(*parse_semver("0.2.0"));
    std::filesystem::copy_file(old_package, offered);
    std::filesystem::copy_file(old_package.string() + ".minisig", offered.string() + ".minisig");
    publish(offered);

    EXPECT_EQ(run_installed({"--auto-update"}), 0);
    settle();
    expect_untouched();
    for (const std::string& path : server.requests()) {
        EXPECT_NE(path, "/download/" + offered.filename().string());
    }
}

TEST_F(UpdateEndToEnd, TheHooksGetNoneOfTheProjectsVariables) {
    publish(make_release("0.2.0"));
    setenv("SORTBAY_HOOKS_DEBUG", "1", 1);
    const test::CommandResult updated = run_with_errors({(current() / "bin/sortbay").string(), "--auto-update"});
    unsetenv("SORTBAY_HOOKS_DEBUG");
    EXPECT_EQ(updated.exit_code, 0);
    settle();
    EXPECT_EQ(current_target(), "versions/0.2.0");
    // A hook on the window road would have saved the settings, started another update child
    // (a second read of the feed) and written its failure to open a window.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(std::filesystem::exists(share / "Sortbay/settings.json"));
    EXPECT_EQ(feed_reads(), 1u);
    EXPECT_EQ(updated.output, "");
}

TEST_F(UpdateEndToEnd, ACopyOthersCanWriteIsLeftAloneSilentlyAndInstallSaysWhy) {
    publish(make_release("0.2.0"));
    std::filesystem::permissions(root, std::filesystem::perms::others_write, std::filesystem::perm_options::add);
    const test::CommandResult updated = run_with_errors({(current() / "bin/sortbay").string(), "--auto-update"});
    EXPECT_EQ(updated.exit_code, 0);
    EXPECT_EQ(updated.output, "");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(current_target(), "versions/0.1.0");

    const std::filesystem::path other_home = dir / "other-home";
    std::filesystem::create_directories(other_home / ".local/opt/sortbay");
    std::filesystem::permissions(other_home / ".local/opt/sortbay", std::filesystem::perms::all);
    setenv("HOME", other_home.c_str(), 1);
    const test::CommandResult installed =
        run_with_errors({BUILD + "/sortbay-updater", "install", release01().package.string()});
    setenv("HOME", home.c_str(), 1);
    EXPECT_NE(installed.exit_code, 0);
    EXPECT_EQ(installed.output, "sortbay-updater: " + (other_home / ".local/opt/sortbay").string() +
                                    " can be written by other users. Sortbay installs only into folders no one "
                                    "else can change.\n");
    EXPECT_TRUE(std::filesystem::is_empty(other_home / ".local/opt/sortbay"));
}

TEST_F(UpdateEndToEnd, UnderUmask000EveryFolderOfTheCopyIsPrivate) {
    const std::filesystem::path fresh_home = dir / "fresh-home";
    std::filesystem::create_directories(fresh_home);
    setenv("HOME", fresh_home.c_str(), 1);
    root = fresh_home / ".local/opt/sortbay";
    publish(make_release("0.2.0"));
    const mode_t saved = umask(0);
    const test::CommandResult installed =
        test::run_command({BUILD + "/sortbay-updater", "install", release01().package.string()});
    const int updated = run_installed({"--auto-update"});
    umask(saved);
    ASSERT_EQ(installed.exit_code, 0);
    EXPECT_EQ(updated, 0);
    settle();
    EXPECT_EQ(current_target(), "versions/0.2.0");
    for (const char* folder : {".local", ".local/opt", ".local/opt/sortbay", ".local/opt/sortbay/versions",
                               ".local/opt/sortbay/versions/0.2.0", ".local/opt/sortbay/packages",
                               ".local/share/applications"}) {
        EXPECT_EQ(std::filesystem::status(fresh_home / folder).permissions(), std::filesystem::perms::owner_all)
            << folder;
    }
}

// The README's sh block that holds `marker`; empty when there is none.
std::string readme_block(std::string_view marker) {
    const std::string readme = test::read_file(SOURCE + "/README.md");
    for (std::size_t start = readme.find("```sh\n"); start != std::string::npos;
         start = readme.find("```sh\n", start + 1)) {
        const std::size_t end = readme.find("\n```", start);
        const std::string block = readme.substr(start + 6, end - start - 6);
        if (block.find(marker) != std::string::npos) {
            return block;
        }
    }
    return {};
}

// The README's install steps, with the package they name replaced by `package`, run as a
// user would paste them, from `work` as the repository's folder (given the key
// packaging/release.pub that `key` holds). Standard error is in the output.
test::CommandResult run_readme_install(const std::filesystem::path& package, const std::filesystem::path& work,
                                       const test::KeyPair& key = release01().keys) {
    std::string steps = readme_block("install \"$package\"");
    const std::size_t line = steps.starts_with("package=") ? 0 : steps.find("\npackage=");
    if (steps.empty() || line == std::string::npos) {
        ADD_FAILURE() << "the README gives no install steps that set package=";
        return {};
    }
    const std::size_t from = line == 0 ? 0 : line + 1;
    steps.replace(from, steps.find('\n', from) - from, "package='" + package.string() + "'");
    std::filesystem::create_directories(work / "packaging");
    test::write_file(work / "packaging/release.pub", key.public_key_text());
    return test::run_command({"bash", "-c", "cd \"$0\" || exit 1\n{\n" + steps + "\n} 2>&1", work.string()});
}

// A release package of the 0.1.0 entries with `version` in its version file, signed as the
// release script signs, in `folder`.
std::filesystem::path signed_release(const std::string& version, const std::filesystem::path& folder,
                                     const test::KeyPair& keys = release01().keys) {
    std::vector<ArchiveItem> items = release01().items;
    test::put_file(items, "share/sortbay/version", version + "\n");
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / package_file_name(*parse_semver(version));
    test::write_tar_gz(file, items);
    const test::CommandResult signed_package =
        test::run_command({"bash", SOURCE + "/scripts/sign-package.sh", keys.secret_key.string(), file.string()});
    EXPECT_EQ(signed_package.exit_code, 0) << signed_package.output;
    return file;
}

// The install steps the README gives, run as a user would paste them, with the package and
// its signature in a download folder and the project's public key in the repository.
struct ReadmeCase {
    const char* name;
    bool foreign_signature;
};

void PrintTo(const ReadmeCase& c, std::ostream* out) { *out << c.name; }

// A home of its own, a download folder and the repository's folder for the README's steps.
class ReadmeSteps : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("HOME", home.c_str(), 1);
        for (const char* name : {"XDG_DATA_HOME", "DISPLAY", "WAYLAND_DISPLAY", "SORTBAY_HOOKS_DEBUG",
                                 "SORTBAY_JUST_UPDATED", "SORTBAY_UPDATE_FEED"}) {
            unsetenv(name);
        }
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(work);
        std::filesystem::create_directories(temp);
    }

    test::TempDir dir;
    std::filesystem::path home = dir / "home";
    std::filesystem::path work = dir / "work";
    std::filesystem::path downloads = dir / "Downloads";
    std::filesystem::path temp = dir / "tmp";
};

class ReadmeInstall : public ReadmeSteps, public ::testing::WithParamInterface<ReadmeCase> {};

TEST_P(ReadmeInstall, InstallsOnlyAPackageWithTheProjectsSignatureAndUnpacksIntoAPrivateFolder) {
    const std::filesystem::path package =
        signed_release("0.1.0", downloads, GetParam().foreign_signature ? release01().other : release01().keys);

    // tar, as the steps call it, notes the folder it unpacks into: its owner, mode and path.
    const std::filesystem::path wrappers = dir / "bin";
    std::filesystem::create_directories(wrappers);
    const std::string real_tar = test::run_command({"sh", "-c", "command -v tar"}).output;
    test::write_file(wrappers / "tar",
                     "#!/bin/sh\nprev=\nfor arg in \"$@\"; do\n"
                     "  [ \"$prev\" = -C ] && stat -c '%u %a %n' \"$arg\" >> \"" + (dir / "tar.log").string() + "\"\n"
                     "  prev=$arg\ndone\nexec " + real_tar.substr(0, real_tar.find('\n')) + " \"$@\"\n");
    std::filesystem::permissions(wrappers / "tar", std::filesystem::perms::owner_all);
    const test::EnvOverride environment{{"PATH", wrappers.string() + ":" + std::getenv("PATH")},
                                        {"TMPDIR", temp.string()}};

    const test::CommandResult ran = run_readme_install(package, work);
    const std::filesystem::path root = home / ".local/opt/sortbay";
    if (GetParam().foreign_signature) {
        EXPECT_NE(ran.exit_code, 0);
        EXPECT_FALSE(std::filesystem::exists(root));
        return;
    }
    EXPECT_EQ(ran.exit_code, 0) << ran.output;
    EXPECT_EQ(std::filesystem::read_symlink(root / "current"), "versions/0.1.0");
    std::istringstream noted(test::read_file(dir / "tar.log"));
    unsigned owner = 0;
    std::string mode;
    std::string folder;
    noted >> owner >> mode >> folder;
    EXPECT_EQ(owner, geteuid());
    EXPECT_EQ(mode, "700");
    EXPECT_TRUE(folder.starts_with(temp.string() + "/")) << folder;
    EXPECT_TRUE(std::filesystem::is_empty(temp)) << "the unpacking folder is left behind";
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadmeInstall,
                         ::testing::Values(ReadmeCase{"SignedWithTheProjectKey", false},
                                           ReadmeCase{"SignedWithAnotherKey", true}),
                         [](const auto& info) { return std::string(info.param.name); });


std::filesystem::path root_in(const std::filesystem::path& home) { return home / ".local/opt/sortbay"; }
std::filesystem::path share_in(const std::filesystem::path& home) { return home / ".local/share"; }

// The menu's files for the program under `home` that are there.
std::vector<std::string> menu_files_in(const std::filesystem::path& home) {
    std::vector<std::string> files;
    std::vector<std::filesystem::path> all{share_in(home) / "applications/sortbay.desktop"};
    for (const char* size : {"16x16", "32x32", "48x48", "256x256"}) {
        all.push_back(share_in(home) / "icons/hicolor" / size / "apps/sortbay.png");
    }
    for (const auto& file : all) {
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::symlink_status(file, error))) {
            files.push_back(file.string());
        }
    }
    return files;
}

// The copy under `home` is `package` installed whole: `current` and install.json on its
// version, no other version and nothing left over, the menu entry and all four icons.
::testing::AssertionResult installed_whole(const std::filesystem::path& home, const std::filesystem::path& package) {
    const std::filesystem::path root = root_in(home);
    const std::string name = package.filename().string();
    const std::string version = name.substr(8, name.find("-linux-") - 8);
    std::vector<std::string> entries;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
        entries.push_back(entry.path().filename().string());
    }
    std::ranges::sort(entries);
    const bool nothing_else = entries == std::vector<std::string>{"current", "install.json", "update.lock", "versions"};
    if (!fully_on(root, version) || !nothing_else) {
        return ::testing::AssertionFailure() << describe_copy(root);
    }
    if (!holds_package(root / "current", package) || menu_files_in(home).size() != 5) {
        return ::testing::AssertionFailure() << "the copy or the menu is not whole: " << describe_copy(root);
    }
    const std::string entry = test::read_file(share_in(home) / "applications/sortbay.desktop");
    if (entry.find("Exec=\"" + (root / "current/bin/sortbay").string() + "\"\n") == std::string::npos) {
        return ::testing::AssertionFailure() << entry;
    }
    return ::testing::AssertionSuccess();
}

// Whatever an install or an uninstall was cut off at, a menu entry starts a program that is there.
::testing::AssertionResult no_entry_without_its_program(const std::filesystem::path& home) {
    const bool entry = std::filesystem::exists(share_in(home) / "applications/sortbay.desktop");
    if (entry && access((root_in(home) / "current/bin/sortbay").c_str(), X_OK) != 0) {
        return ::testing::AssertionFailure() << "a menu entry for a program that is gone: "
                                             << describe_copy(root_in(home));
    }
    return ::testing::AssertionSuccess();
}

TEST_F(ReadmeSteps, UpdateAnOlderCopyAndRefuseAnOlderPackage) {
    const std::filesystem::path first = signed_release("0.1.0", downloads);
    const std::filesystem::path newer = signed_release("0.2.0", downloads);
    const std::filesystem::path root = root_in(home);
    const test::CommandResult installed = run_readme_install(first, work);
    ASSERT_EQ(installed.exit_code, 0) << installed.output;
    EXPECT_TRUE(installed.output.ends_with("\nInstalled Sortbay 0.1.0 in " + root.string() + "\n")) << installed.output;

    const test::CommandResult updated = run_readme_install(newer, work);
    EXPECT_EQ(updated.exit_code, 0) << updated.output;
    EXPECT_TRUE(updated.output.ends_with("\nUpdated Sortbay to 0.2.0 in " + root.string() + "\n")) << updated.output;
    EXPECT_TRUE(installed_whole(home, newer));
    EXPECT_EQ(test::read_file(root / "current" / VERSION_FILE), "0.2.0\n");

    const test::CommandResult refused = run_readme_install(first, work);
    EXPECT_NE(refused.exit_code, 0);
    EXPECT_TRUE(refused.output.ends_with("\nsortbay-updater: Sortbay 0.2.0 is installed in " + root.string() +
                                         "; this package holds 0.1.0, which is not newer. To go back to it, "
                                         "uninstall Sortbay first.\n"))
        << refused.output;
    EXPECT_TRUE(installed_whole(home, newer));
}

// The install cut off at each step that changes anything, one fresh home per step: no menu
// entry ever starts a program that is not there, and the README's steps run again make the
// copy whole.
TEST_F(ReadmeSteps, AnInstallKilledAtAnyStepIsCompletedByTheInstallStepsRunAgain) {
    if (!test::on_path("strace")) {
        GTEST_SKIP() << "strace missing";
    }
    const std::filesystem::path package = signed_release("0.1.0", downloads);
    const std::vector<std::string> install{BUILD + "/sortbay-updater", "install", package.string()};
    {
        const test::EnvOverride whole_home{{"HOME", (dir / "whole").string()}};
        run_under_strace(install, dir / "install-trace.log", nullptr);
        ASSERT_TRUE(installed_whole(dir / "whole", package));
    }
    const std::vector<ApplyStep> steps = steps_in_trace(dir / "install-trace.log");
    ASSERT_GT(steps.size(), 10u);
    std::string table = "step -> left behind\n";
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::filesystem::path cut = dir / ("kill-" + std::to_string(i));
        const test::EnvOverride cut_home{{"HOME", cut.string()}};
        run_under_strace(install, dir / "kill.log", &steps[i]);
        table += std::to_string(i + 1) + ". " + shown_step(steps[i], root_in(dir / "whole")) + " -> " +
                 (std::filesystem::exists(root_in(cut) / "current") ? version_of_copy(root_in(cut)) : "no copy") +
                 ", " + std::to_string(menu_files_in(cut).size()) + " of 5 menu files\n";
        EXPECT_TRUE(no_entry_without_its_program(cut)) << "killed at " << steps[i].line;
        const test::CommandResult again = run_readme_install(package, work);
        EXPECT_EQ(again.exit_code, 0) << "killed at " << steps[i].line << ": " << again.output;
        EXPECT_TRUE(installed_whole(cut, package)) << "killed at " << steps[i].line;
        std::filesystem::remove_all(cut);
    }
    std::cout << table;
}

// What is left of a copy once the uninstall command itself is gone: empty folders, empty
// files (the lock) and the link `current`.
::testing::AssertionResult only_empty_leftovers(const std::filesystem::path& root) {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const auto status = it->symlink_status();
        const bool empty_file = std::filesystem::is_regular_file(status) && it->file_size() == 0;
        const bool link = std::filesystem::is_symlink(status) && it->path().filename() == "current";
        if (!std::filesystem::is_directory(status) && !empty_file && !link) {
            return ::testing::AssertionFailure() << it->path() << " is left";
        }
    }
    return ::testing::AssertionSuccess();
}

// The README's uninstall command, run as a user would paste it.
test::CommandResult run_readme_uninstall() {
    const std::string command = readme_block("sortbay-updater uninstall");
    EXPECT_FALSE(command.empty()) << "the README gives no uninstall command";
    return test::run_command({"bash", "-c", "{\n" + command + "\n} 2>&1"});
}

// The uninstall cut off at each step that changes anything, one fresh copy per step: no
// menu entry ever starts a program that is not there, and the README's command run again
// removes the rest (or, once it is gone itself, the README's last resort does), leaving the
// user's settings.
TEST_F(ReadmeSteps, AnUninstallKilledAtAnyStepIsFinishedByTheReadmesCommand) {
    if (!test::on_path("strace")) {
        GTEST_SKIP() << "strace missing";
    }
    const std::filesystem::path package = signed_release("0.1.0", downloads);
    const std::string readme = test::read_file(SOURCE + "/README.md");
    const std::string last_resort = "rm -r ~/.local/opt/sortbay";
    ASSERT_NE(readme.find("`" + last_resort + "`"), std::string::npos);
    // A fresh installed copy in `at`, with the user's settings beside it.
    const auto install_into = [&](const std::filesystem::path& at) {
        const test::EnvOverride in_home{{"HOME", at.string()}};
        ASSERT_EQ(test::run_command({BUILD + "/sortbay-updater", "install", package.string()}).exit_code, 0);
        std::filesystem::create_directories(share_in(at) / "Sortbay");
        test::write_file(share_in(at) / "Sortbay/settings.json", "{}");
    };
    const auto uninstall_command = [](const std::filesystem::path& at) {
        return std::vector<std::string>{(root_in(at) / "current/bin/sortbay-updater").string(), "uninstall"};
    };

    const std::filesystem::path whole = dir / "whole";
    install_into(whole);
    {
        const test::EnvOverride whole_home{{"HOME", whole.string()}};
        ASSERT_EQ(run_under_strace(uninstall_command(whole), dir / "uninstall-trace.log", nullptr).exit_code, 0);
        ASSERT_FALSE(std::filesystem::exists(root_in(whole)));
    }
    const std::vector<ApplyStep> steps = steps_in_trace(dir / "uninstall-trace.log");
    ASSERT_GT(steps.size(), 5u);

    std::string table = "step -> what the README's command found\n";
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::filesystem::path cut = dir / ("kill-" + std::to_string(i));
        install_into(cut);
        const test::EnvOverride cut_home{{"HOME", cut.string()}};
        run_under_strace(uninstall_command(cut), dir / "kill.log", &steps[i]);
        EXPECT_TRUE(no_entry_without_its_program(cut)) << "killed at " << steps[i].line;
        const test::CommandResult again = run_readme_uninstall();
        const bool command_gone = again.exit_code == 127;
        table += std::to_string(i + 1) + ". " + shown_step(steps[i], root_in(whole)) + " -> " +
                 (command_gone ? "the command gone, empty folders left" : "the command") + "\n";
        if (command_gone) {
            EXPECT_TRUE(only_empty_leftovers(root_in(cut))) << "killed at " << steps[i].line;
            EXPECT_EQ(test::run_command({"bash", "-c", last_resort}).exit_code, 0);
        } else {
            EXPECT_EQ(again.exit_code, 0) << "killed at " << steps[i].line << ": " << again.output;
        }
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root_in(cut))))
            << "killed at " << steps[i].line << ": " << describe_copy(root_in(cut));
        EXPECT_TRUE(menu_files_in(cut).empty()) << "killed at " << steps[i].line;
        EXPECT_EQ(test::read_file(share_in(cut) / "Sortbay/settings.json"), "{}");
        std::filesystem::remove_all(cut);
    }
    std::cout << table;
}

// A menu entry that cannot be removed (made immutable) stops the uninstall before the
// program goes: it says so and fails, and the same command succeeds once it can.
TEST_F(ReadmeSteps, AnUninstallThatCannotRemoveTheMenuEntrySaysSoAndKeepsTheProgram) {
    if (geteuid() != 0 || !test::on_path("chattr")) {
        GTEST_SKIP() << "making a file immutable needs root and chattr";
    }
    const std::filesystem::path package = signed_release("0.1.0", downloads);
    ASSERT_EQ(run_readme_install(package, work).exit_code, 0);
    const std::filesystem::path entry = share_in(home) / "applications/sortbay.desktop";
    if (test::run_command({"chattr", "+i", entry.string()}).exit_code != 0) {
        GTEST_SKIP() << "this file system has no immutable files";
    }
    const test::CommandResult refused = run_readme_uninstall();
    test::run_command({"chattr", "-i", entry.string()});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.output, "sortbay-updater: Cannot remove " + entry.string() + ": Operation not permitted\n");
    EXPECT_TRUE(std::filesystem::exists(root_in(home) / "current/bin/sortbay"));
    EXPECT_EQ(version_of_copy(root_in(home)), "0.1.0");

    const test::CommandResult removed = run_readme_uninstall();
    EXPECT_EQ(removed.exit_code, 0) << removed.output;
    EXPECT_FALSE(std::filesystem::exists(root_in(home)));
    EXPECT_TRUE(menu_files_in(home).empty());
}

// An apply that starts while an uninstall is under way waits for it, and then finds
// nothing to update: it rebuilds nothing.
TEST_F(ReadmeSteps, AnApplyBesideAnUninstallWaitsAndRebuildsNothing) {
    if (!test::on_path("strace")) {
        GTEST_SKIP() << "strace missing";
    }
    const std::filesystem::path first = signed_release("0.1.0", downloads);
    const std::filesystem::path newer = signed_release("0.2.0", downloads);
    ASSERT_EQ(run_readme_install(first, work).exit_code, 0);
    const std::filesystem::path root = root_in(home);
    std::filesystem::create_directories(packages_dir(root));
    std::filesystem::copy_file(newer, packages_dir(root) / newer.filename());
    std::filesystem::copy_file(newer.string() + ".minisig", packages_dir(root) / (newer.filename().string() + ".minisig"));
    const std::filesystem::path updater = root / "versions/0.1.0" / UPDATER_FILE;

    // The uninstall stops at its first removal: the menu entry's.
    Background uninstalling({"strace", "-qq", "-o", "/dev/null", "-e", "trace=unlink", "-e",
                             "inject=unlink:signal=SIGSTOP:when=1", updater.string(), "uninstall"});
    pid_t stopped = 0;
    ASSERT_TRUE(test::eventually([&] {
        stopped = child_of(uninstalling.pid());
        return stopped > 0 && stays_stopped(stopped);
    }));
    Background applying({updater.string(), "apply", "--wait", std::to_string(ended_pid()), "0.2.0"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(version_of_copy(root), "0.1.0");
    EXPECT_FALSE(std::filesystem::exists(root / "versions/0.2.0"));

    kill(stopped, SIGCONT);
    EXPECT_EQ(uninstalling.wait(), 0);
    EXPECT_NE(applying.wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root)));
    EXPECT_TRUE(menu_files_in(home).empty());
}

// A start that handed a package over which then failed its check goes on with the program
// of the version in use, never with whatever else `current` names.
TEST_F(UpdateEndToEnd, AfterAFailedHandOverOnlyAProgramOfTheCopysVersionsStarts) {
    const std::filesystem::path outside = dir / "outside";
    std::filesystem::copy(root / "versions/0.1.0", outside, std::filesystem::copy_options::recursive);
    const std::filesystem::path marker = dir / "outside-ran";
    test::write_file(outside / PROGRAM_FILE, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    point_current_at(root, outside);
    const auto package = make_release("0.2.0");
    std::filesystem::create_directories(packages_dir(root));
    std::string bytes = test::read_file(package);
    bytes[bytes.size() / 2] ^= 0x01;
    test::write_file(packages_dir(root) / package.filename(), bytes);
    std::filesystem::copy_file(package.string() + ".minisig",
                               packages_dir(root) / (package.filename().string() + ".minisig"));
    server.set("/releases", Reply{.body = "[]"});

    // No display: the window road of the program that goes on stores its check time, then ends.
    EXPECT_EQ(test::run_command({(root / "versions/0.1.0/bin/sortbay").string()}).exit_code, 0);
    EXPECT_TRUE(test::eventually([&] { return std::filesystem::exists(share / "Sortbay/settings.json"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_FALSE(std::filesystem::exists(packages_dir(root) / package.filename()));
}

TEST_F(UpdateEndToEnd, FinishSaysWhatItCouldNotDoAndFailsWhenItRefuses) {
    const std::string finish = (root / "versions/0.1.0" / UPDATER_FILE).string();
    const test::CommandResult finished = run_with_errors({finish, "finish"});
    EXPECT_EQ(finished.exit_code, 0);
    EXPECT_EQ(finished.output, "");

    std::filesystem::permissions(root, std::filesystem::perms::others_write, std::filesystem::perm_options::add);
    const test::CommandResult refused = run_with_errors({finish, "finish"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.output, "sortbay-updater: " + root.string() + " can be written by other users.\n");
}

// The updater names what it could not do, but not from the background check, which shows
// nothing: here finishing cannot record the version, install.json being a folder.
TEST_F(UpdateEndToEnd, TheBackgroundCheckShowsNothingOfWhatTheUpdaterCouldNotDo) {
    std::filesystem::remove(root / "install.json");
    std::filesystem::create_directories(root / "install.json/kept");
    server.set("/releases", Reply{.body = "[]"});
    const test::CommandResult checked = run_with_errors({(current() / "bin/sortbay").string(), "--auto-update"});
    EXPECT_EQ(checked.exit_code, 0);
    EXPECT_EQ(checked.output, "");
    EXPECT_EQ(feed_reads(), 1u);

    const test::CommandResult finished = run_with_errors({(root / "versions/0.1.0" / UPDATER_FILE).string(), "finish"});
    EXPECT_EQ(finished.exit_code, 1);
    EXPECT_TRUE(finished.output.starts_with("sortbay-updater: Cannot write " + (root / "install.json").string()))
        << finished.output;
}

// A program whose version folder a clear-up removes between its start and its hold on the
// folder starts the version in use in its place, with the same arguments.
TEST_F(UpdateEndToEnd, AStartWhoseVersionWasJustRemovedGoesOnInTheVersionInUse) {
    if (!test::on_path("strace")) {
        GTEST_SKIP() << "strace missing";
    }
    std::filesystem::copy(root / "versions/0.1.0", root / "versions/0.2.0", std::filesystem::copy_options::recursive);
    test::write_file(root / "versions/0.2.0" / VERSION_FILE, "0.2.0\n");
    point_current_at(root, "versions/0.2.0");
    test::write_file(root / "install.json", "{\"version\": \"0.2.0\"}");
    server.set("/releases", Reply{.body = "[]"});
    const std::filesystem::path errors = dir / "errors.txt";

    // The program stops on its way to its first lock, the one on its version folder.
    Background starting({"sh", "-c",
                         "exec strace -qq -o /dev/null -e trace=flock -e inject=flock:signal=SIGSTOP:when=1 "
                         "\"$0\" 2> \"$1\"",
                         (root / "versions/0.1.0/bin/sortbay").string(), errors.string()});
    pid_t program = 0;
    ASSERT_TRUE(test::eventually([&] {
        program = child_of(starting.pid());
        return program > 0 && stays_stopped(program);
    }));
    std::filesystem::remove_all(root / "versions/0.1.0");
    kill(program, SIGCONT);
    EXPECT_EQ(starting.wait(), 0);
    // Without a display the window road ends with its one line; from the removed version it
    // would have been that its window module is missing.
    EXPECT_EQ(test::read_file(errors), "Sortbay: the window could not be opened: X11: The DISPLAY environment "
                                       "variable is missing\n");
}

}  // namespace
}  // namespace sortbay
