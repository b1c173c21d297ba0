// Running a plan against the system's own tools, on the same files in one run:
// run_tidy moving files into subfolders vs mv, and run_tidy sending files to the trash
// vs gio trash. Prints each pair's ratio at the end.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ratio_reporter.hpp"
#include "sortbay.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int FILES = 2000;
constexpr int ITERATIONS = 10;
constexpr int REPETITIONS = 3;  // the ratios use the medians

// Four rules, each taking a quarter of the files into its own subfolder.
const std::vector<std::pair<std::string, std::string>> MOVE_GROUPS = {
    {"txt", "Documents"}, {"jpg", "Pictures"}, {"zip", "Archives"}, {"mp3", "Media"}};

fs::path scratch_root() {
    std::string pattern = (fs::temp_directory_path() / "sortbay-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return pattern;
}

const fs::path& root() {
    static const fs::path path = scratch_root();
    return path;
}

// A fresh folder of FILES small files with the given extensions in turn.
fs::path make_folder(const std::vector<std::string>& extensions) {
    static int serial = 0;
    const fs::path folder = root() / ("folder-" + std::to_string(serial++));
    fs::create_directories(folder);
    for (int i = 0; i < FILES; ++i) {
        const std::string& extension = extensions[static_cast<std::size_t>(i) % extensions.size()];
        std::ofstream(folder / ("file " + std::to_string(i) + "." + extension)) << "some content " << i;
    }
    // Both sides start from files already on disk, not from the writeback of their making.
    sync();
    return folder;
}

std::vector<std::string> files_with(const fs::path& folder, const std::string& extension) {
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == "." + extension) {
            paths.push_back(entry.path().string());
        }
    }
    return paths;
}

void run(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (std::string& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    pid_t child = -1;
    int status = -1;
    if (posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), environ) != 0 ||
        waitpid(child, &status, 0) < 0 || status != 0) {
        std::fprintf(stderr, "%s failed\n", args[0]);
        std::exit(1);
    }
}

void clear_trash() {
    const fs::path trash = root() / "data" / "Trash";
    fs::remove_all(trash / "files");
    fs::remove_all(trash / "info");
}

sortbay::App app_for(const fs::path& folder, const std::vector<sortbay::Rule>& rules) {
    sortbay::App app;
    app.folder_text = folder.string();
    app.settings.quiet_minutes = 0;
    app.settings.rules = rules;
    return app;
}

std::vector<std::string> move_extensions() {
    std::vector<std::string> extensions;
    for (const auto& [extension, subfolder] : MOVE_GROUPS) {
        extensions.push_back(extension);
    }
    return extensions;
}

// run_tidy on a fresh folder of files with these extensions, taken by these rules.
void time_run_tidy(benchmark::State& state, const std::vector<std::string>& extensions,
                   const std::vector<sortbay::Rule>& rules) {
    for (auto _ : state) {
        state.PauseTiming();
        clear_trash();
        sortbay::App app = app_for(make_folder(extensions), rules);
        state.ResumeTiming();
        sortbay::run_tidy(app, false);
        state.PauseTiming();
        if (app.status->kind != sortbay::Status::Kind::Info) {
            state.SkipWithError(app.status->text.c_str());
        }
        fs::remove_all(app.folder_text);
        state.ResumeTiming();
    }
}

void move_run_tidy(benchmark::State& state) {
    std::vector<sortbay::Rule> rules;
    for (const auto& [extension, subfolder] : MOVE_GROUPS) {
        rules.push_back(sortbay::Rule::make(subfolder, extension, subfolder));
    }
    time_run_tidy(state, move_extensions(), rules);
}

// mv -t SUBFOLDER FILES... once for each subfolder; the subfolders are made untimed.
void move_mv(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path folder = make_folder(move_extensions());
        std::vector<std::vector<std::string>> commands;
        for (const auto& [extension, subfolder] : MOVE_GROUPS) {
            fs::create_directory(folder / subfolder);
            std::vector<std::string> argv = {"mv", "-n", "-t", (folder / subfolder).string()};
            for (std::string& path : files_with(folder, extension)) {
                argv.push_back(std::move(path));
            }
            commands.push_back(std::move(argv));
        }
        state.ResumeTiming();
        for (const auto& argv : commands) {
            run(argv);
        }
        state.PauseTiming();
        fs::remove_all(folder);
        state.ResumeTiming();
    }
}

void trash_run_tidy(benchmark::State& state) {
    time_run_tidy(state, {"log"}, {sortbay::Rule{.name = "Junk", .extensions = "log", .action = sortbay::Recycle{}}});
}

void trash_gio(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        clear_trash();
        const fs::path folder = make_folder({"log"});
        std::vector<std::string> argv = {"gio", "trash"};
        for (std::string& path : files_with(folder, "log")) {
            argv.push_back(std::move(path));
        }
        state.ResumeTiming();
        run(argv);
        state.PauseTiming();
        fs::remove_all(folder);
        state.ResumeTiming();
    }
}

BENCHMARK(move_run_tidy)->Name("move 2000 files/run_tidy")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(ITERATIONS)->Repetitions(REPETITIONS);
BENCHMARK(move_mv)->Name("move 2000 files/mv")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(ITERATIONS)->Repetitions(REPETITIONS);
BENCHMARK(trash_run_tidy)->Name("trash 2000 files/run_tidy")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(ITERATIONS)->Repetitions(REPETITIONS);
BENCHMARK(trash_gio)->Name("trash 2000 files/gio trash")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(ITERATIONS)->Repetitions(REPETITIONS);

}  // namespace

int main(int argc, char** argv) {
    // The trash and the data folder live in the scratch folder, on the files' own file system.
    setenv("HOME", root().c_str(), 1);
    setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    reporter.print_ratio("move 2000 files/run_tidy", "move 2000 files/mv", 1.5);
    reporter.print_ratio("trash 2000 files/run_tidy", "trash 2000 files/gio trash", 1.0);
    fs::remove_all(root());
    return 0;
}
