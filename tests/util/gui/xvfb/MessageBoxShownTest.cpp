// The look and feel's message box shown on an X server (run under xvfb-run by ctest): a message box
// is a desktop window from its construction.

#include "gui/xvfb/ShownWindowTest.h"
#include "support/WarningIcon.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tovlin::test {
namespace {

class MessageBoxShownTest : public ShownWindowTest {};

// The message box that says what OpenGL is missing draws its warning icon whole: inside the box
// clear of its edges, as wide as tall, in the column left of the text.
TEST_F(MessageBoxShownTest, TheWarningIconIsDrawnWhole)
{
    juce::AlertWindow alert("Tovlin",
                            "The user interface could not be set up: OpenGL 4.1 core or newer is needed; this system "
                            "offers OpenGL 3.3 (Compatibility Profile) Mesa 22.3.6.",
                            juce::MessageBoxIconType::WarningIcon);
    alert.addButton("OK", 0);
    const juce::Image picture = alert.createComponentSnapshot(alert.getLocalBounds());

    const juce::Rectangle<int> icon = warningIconBounds(picture);
    ASSERT_FALSE(icon.isEmpty());
    constexpr int kMargin = 8;
    EXPECT_GE(icon.getX(), kMargin);
    EXPECT_GE(icon.getY(), kMargin);
    EXPECT_LE(icon.getRight(), std::min(80, picture.getWidth() - kMargin));
    EXPECT_LE(icon.getBottom(), picture.getHeight() - kMargin);
    EXPECT_GE(icon.getWidth(), 32);
    EXPECT_NEAR(icon.getWidth(), icon.getHeight(), 6);
}

} // namespace
} // namespace tovlin::test
