/*
 * Gives each WindowTest a fresh headless FrameHarness, scans the App once and draws a first frame;
 * TearDown drops the window before the base teardown runs.
 */
#include "support/window_fixture.hpp"

namespace sortbay {

void WindowTest::SetUp() {
    TidyTest::SetUp();
    window = std::make_unique<test::FrameHarness>();
    rescan(app);
    frame();
}

void WindowTest::TearDown() {
    window.reset();
    TidyTest::TearDown();
}

std::vector<std::string> WindowTest::texts() const {
    std::vector<std::string> drawn;
    for (const ui::ProbeItem& item : window->probe.items) {
        drawn.push_back(item.text);
    }
    return drawn;
}

}  // namespace sortbay
