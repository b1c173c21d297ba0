#pragma once

#include <benchmark/benchmark.h>

#include <imgui.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "app/app.hpp"
#include "headless_context.hpp"

namespace sortbay::bench {

// One App per size, each over a fresh temporary folder that `fill(folder, count)` prepares
// and that goes when the program ends; made once per size, so that only the frame is timed.
template <class Fill>
class AppsBySize {
public:
    AppsBySize(const char* folder_prefix, Fill fill) : prefix_(folder_prefix), fill_(std::move(fill)) {}
    AppsBySize(const AppsBySize&) = delete;
    AppsBySize& operator=(const AppsBySize&) = delete;

    ~AppsBySize() {
        for (const auto& [count, entry] : by_count_) {
            std::error_code ignored;
            std::filesystem::remove_all(entry.first, ignored);
        }
    }

    App& app(int count) {
        auto found = by_count_.find(count);
        if (found != by_count_.end()) {
            return found->second.second;
        }
        std::string folder = (std::filesystem::temp_directory_path() / (prefix_ + "-XXXXXX")).string();
        if (mkdtemp(folder.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        App app = fill_(folder, count);
        return by_count_.emplace(count, std::pair{folder, std::move(app)}).first->second.second;
    }

private:
    std::string prefix_;
    Fill fill_;
    std::map<int, std::pair<std::string, App>> by_count_;
};

// One whole frame of the window per iteration: `update`, then the toolkit's render.
inline void time_frames(benchmark::State& state, App& app) {
    static HeadlessContext context;
    for (auto _ : state) {
        ImGui::NewFrame();
        update(app);
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
}

}  // namespace sortbay::bench
