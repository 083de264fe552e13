#pragma once

#include "util/gui/DefaultLookAndFeel.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <cstdlib>

namespace tovlin::test {

/** A test of windows shown on the X server that xvfb-run started: skipped without a display; X
    errors of the bare server (no window manager) are ignored; the program's look and feel is the
    desktop's default while it runs. */
class ShownWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "no X display (run under xvfb-run)";
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        juce::LookAndFeel::setDefaultLookAndFeel(&m_lookAndFeel);
    }
    void TearDown() override { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }

    velk::util::gui::DefaultLookAndFeel m_lookAndFeel;
};

} // namespace tovlin::test
