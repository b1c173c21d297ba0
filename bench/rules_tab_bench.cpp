#include <benchmark/benchmark.h>
#include <imgui.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/app.hpp"
#include "app/ui.hpp"
#include "headless_context.hpp"

// One headless frame of the window on the Rules tab with 50 and with 1,000 rules and no
// change: about three cards are in view either way, so what grows with the list is what
// each card out of view still costs.
namespace {

class Window {
public:
    Window() {
        std::string pattern = (std::filesystem::temp_directory_path() / "sortbay-bench-XXXXXX").native();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        folder_ = pattern;
        setenv("XDG_DATA_HOME", pattern.c_str(), 1);
    }
    ~Window() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    sortbay::App app_with_rules(int count) const {
        sortbay::App app;
        app.folder_text = folder_.string();
        app.tab = sortbay::Tab::Rules;
        app.settings.rules.clear();
        for (int index = 0; index < count; ++index) {
            sortbay::Rule rule = sortbay::Rule::make("Rule " + std::to_string(index), "pdf, doc, docx, txt, rtf",
                                                     "Sorted/Folder " + std::to_string(index));
            rule.min_age_days = static_cast<std::uint32_t>(index % 3650);
            rule.min_size_mb = static_cast<std::uint64_t>(index) * 3;
            if (index % 4 == 0) {
                rule.action = sortbay::Recycle{};
            }
            app.settings.rules.push_back(std::move(rule));
        }
        sortbay::rescan(app);
        return app;
    }

    static void frame(sortbay::App& app) {
        ImGui::NewFrame();
        sortbay::update(app);
        ImGui::Render();
    }

private:
    std::filesystem::path folder_;
    sortbay::bench::HeadlessContext context_;
};

void BM_RulesTabFrame(benchmark::State& state) {
    const Window window;
    sortbay::App app = window.app_with_rules(static_cast<int>(state.range(0)));
    // The first frames create the toolkit's state for every widget.
    Window::frame(app);
    Window::frame(app);
    const std::uint64_t serial = app.plan_serial;
    const sortbay::Settings settings = app.settings;
    for (auto _ : state) {
        Window::frame(app);
    }
    if (app.plan_serial != serial || app.settings != settings) {
        state.SkipWithError("a frame changed the rules");
    }
    state.counters["rules"] = static_cast<double>(state.range(0));
}

BENCHMARK(BM_RulesTabFrame)->Arg(50)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
