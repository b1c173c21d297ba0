#pragma once

#include "app/ui.hpp"

namespace sortbay::bench {

// Dear ImGui without a backend, at the window's opening size, with its theme and fonts, so
// that a frame of `update` can be timed on its own.
struct HeadlessContext {
    HeadlessContext() { ui::begin_headless(720, 560); }
    ~HeadlessContext() { ui::end_headless(); }
    HeadlessContext(const HeadlessContext&) = delete;
    HeadlessContext& operator=(const HeadlessContext&) = delete;
};

}  // namespace sortbay::bench
