#pragma once

#include <memory>

#include "support/frame_harness.hpp"
#include "support/tidy_fixture.hpp"

namespace sortbay {

// The tidy fixture's App in a headless window, scanned once as the window's constructor
// would have done.
class WindowTest : public TidyTest {
protected:
    void SetUp() override;
    void TearDown() override;

    void frame() { window->frame(app); }
    void click(std::string_view text) { window->click(app, text); }
    // The frame's drawn texts, in drawing order.
    std::vector<std::string> texts() const;

    std::unique_ptr<test::FrameHarness> window;
};

}  // namespace sortbay
