/*
 * Filesystem and process helpers for tests: self-removing scratch folders, whole-file reads and
 * writes, a check for a second file system, scoped environment changes, running a program and
 * capturing its output, and a child process that keeps a file open. Each owning type undoes its
 * effect in its destructor, so the object's lifetime is the scope of the change.
 */
#include "support/scratch.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace sortbay::testing {

ScratchDir::ScratchDir(const std::filesystem::path& base) {
    std::string pattern = (base / "sortbay-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX inside the buffer itself, which is why the path is read
    // back from pattern afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // Tests may leave read-only folders behind; give write access back before removing.
    std::error_code error;
    // An error ends the walk quietly and removal is still attempted; the error_code overloads keep
    // the destructor from throwing.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // Symlinks to folders are skipped so that chmod never reaches outside the scratch folder.
        if (it->is_directory(error) && !it->is_symlink(error)) {
            chmod(it->path().c_str(), 0700);
        }
    }
    std::filesystem::remove_all(path_, error);
}

std::optional<std::filesystem::path> other_file_system() {
    const std::filesystem::path shm = "/dev/shm";
    struct stat shm_info;
    struct stat tmp_info;
    // Equal st_dev values mean the same file system, so /dev/shm is refused in that case, as it is
    // when it is missing or not writable.
    if (stat(shm.c_str(), &shm_info) != 0 || stat(std::filesystem::temp_directory_path().c_str(), &tmp_info) != 0 ||
        shm_info.st_dev == tmp_info.st_dev || access(shm.c_str(), W_OK) != 0) {
        return std::nullopt;
    }
    return shm;
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    // The stream is checked after the write, so both a failed open and a failed write throw.
    if (!file) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    // A missing file gives an empty string, because the unopened stream yields no characters.
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> folder_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // A missing or unreadable folder sets the error and leaves the result empty. Names are sorted
    // because directory order is unspecified.
    for (auto it = std::filesystem::directory_iterator(folder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

EnvOverride::EnvOverride(std::initializer_list<std::pair<const char*, std::string>> values) {
    for (const auto& [name, value] : values) {
        const char* old = std::getenv(name);
        // nullopt records that the variable was unset, so the destructor unsets it rather than
        // setting it to an empty string.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name, value.c_str(), 1);
    }
}

EnvOverride::~EnvOverride() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
}

CommandResult run_command(const std::vector<std::string>& argv) {
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the child, except the copy dup2 places on its standard
    // output.
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so that read sees end of file once the child side closes
    // stdout.
    close(out[1]);
    CommandResult result;
    if (spawned != 0) {
        close(out[0]);
        // A program that cannot be started gives exit_code -1 and empty output.
        return result;
    }
    char buffer[4096];
    // All output is drained before waitpid; waiting first could hang once the child fills the
    // pipe.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A death by signal also gives -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

HeldOpen::HeldOpen(const std::filesystem::path& path) {
    int ready[2];
    if (pipe(ready) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    child_ = fork();
    if (child_ == 0) {
        close(ready[0]);
        // The child opens the file itself, so the open descriptor belongs to another process. It
        // reports success as one byte on the pipe.
        const int fd = open(path.c_str(), O_RDONLY);
        const char state = fd >= 0 ? '1' : '0';
        (void)!write(ready[1], &state, 1);
        close(ready[1]);
        // pause waits for a signal, and the destructor's SIGKILL ends it.
        pause();
        _exit(0);
    }
    close(ready[1]);
    char state = '0';
    (void)!read(ready[0], &state, 1);
    close(ready[0]);
    if (state != '1') {
        throw std::runtime_error("the child could not open " + path.string());
    }
}

HeldOpen::~HeldOpen() {
    if (child_ > 0) {
        // SIGKILL cannot be caught; waitpid then reaps the child so no zombie is left.
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }
}

}  // namespace sortbay::testing
