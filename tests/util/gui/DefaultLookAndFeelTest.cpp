#include "util/gui/DefaultLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using velk::util::gui::DefaultLookAndFeel;

juce::Image transparentImage(int width, int height)
{
    return juce::Image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}

/** The colour (not premultiplied) of the most opaque pixel: the inside of a glyph's stroke. */
juce::Colour mostOpaquePixel(const juce::Image& image)
{
    juce::Colour best = juce::Colours::transparentBlack;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (const auto pixel = image.getPixelAt(x, y); pixel.getAlpha() > best.getAlpha())
                best = pixel;
    return best;
}

bool sameImages(const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

/** Makes the look and feel the desktop's default for one test, so fonts resolve through it. */
class DefaultLookAndFeelTest : public ::testing::Test {
protected:
    DefaultLookAndFeelTest() { juce::LookAndFeel::setDefaultLookAndFeel(&m_lookAndFeel); }
    ~DefaultLookAndFeelTest() override { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }

    DefaultLookAndFeel m_lookAndFeel;
};

TEST_F(DefaultLookAndFeelTest, ColourSchemeAndSizes)
{
    const std::pair<int, juce::uint32> colours[] = {
        {juce::ResizableWindow::backgroundColourId, 0xFF000000},
        {juce::PopupMenu::backgroundColourId, 0xFF202020},
        {juce::TextButton::buttonColourId, 0xFF0F0F0F},
        {juce::ComboBox::outlineColourId, 0xFF343434}, // the later of its two entries
        {juce::Label::backgroundColourId, 0x00FFFFFF},
        {DefaultLookAndFeel::kWebBrowserBackgroundColourId, 0xFFFFFFFF},
        {DefaultLookAndFeel::kBarSliderBackgroundColourId, 0xFFFFFFFF},
        {DefaultLookAndFeel::kSliderTextBoxEditingTextColourId, 0xFF343434},
        {3, 0xFFFF0000},
    };
    for (const auto& [id, argb] : colours)
        EXPECT_EQ(m_lookAndFeel.findColour(id).getARGB(), argb) << std::hex << id;

    EXPECT_EQ(m_lookAndFeel.getPopupMenuBorderSize(), 6);
    EXPECT_EQ(m_lookAndFeel.getDefaultMenuBarHeight(), 24);
    int width = 0;
    int height = 0;
    m_lookAndFeel.getIdealPopupMenuItemSize("Refresh Products", false, 17, width, height);
    EXPECT_EQ(height, 24);
    EXPECT_EQ(width, static_cast<int>(std::ceil(m_lookAndFeel.getPopupMenuFont().getStringWidthFloat(
                         "Refresh Products"))) + 48);
}

TEST_F(DefaultLookAndFeelTest, OneInterTypefaceForEveryFont)
{
    const auto first = m_lookAndFeel.getTypefaceForFont(juce::Font("Arial", 12.0f, juce::Font::plain));
    const auto second = m_lookAndFeel.getTypefaceForFont(juce::Font("Courier New", 20.0f, juce::Font::bold));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(first->getName(), "Inter");
    // Text drawn with any font name goes through that face.
    EXPECT_EQ(juce::Font("Some Other Face", 13.0f, juce::Font::plain).getTypefacePtr()->getName(), "Inter");
}

TEST_F(DefaultLookAndFeelTest, ASeparatorIsTwentyFourHighWithAFaintLineFromSeventeen)
{
    int width = 0;
    int height = 0;
    m_lookAndFeel.getIdealPopupMenuItemSize({}, true, 17, width, height);
    EXPECT_EQ(width, 10);
    EXPECT_EQ(height, 24);

    auto image = transparentImage(100, 24);
    {
        juce::Graphics g(image);
        m_lookAndFeel.drawPopupMenuItem(g, {0, 0, 100, 24}, true, true, false, false, false, {}, {}, nullptr,
                                        nullptr);
    }
    // 24 * 0.5 - 0.5 = 11.5 rounds to the even 12; the line runs from x = 17 for 100 - 26 pixels.
    EXPECT_EQ(image.getPixelAt(17, 12).getAlpha(), 76);
    EXPECT_NEAR(image.getPixelAt(17, 12).getRed(), 0xFC, 1); // the popup text colour, stored premultiplied
    EXPECT_EQ(image.getPixelAt(90, 12).getAlpha(), 76);
    EXPECT_EQ(image.getPixelAt(16, 12).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(91, 12).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(50, 11).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(50, 13).getAlpha(), 0);
}

TEST_F(DefaultLookAndFeelTest, ATickedItemDrawsNoTick)
{
    auto draw = [this](bool ticked) {
        auto image = transparentImage(200, 24);
        juce::Graphics g(image);
        m_lookAndFeel.drawPopupMenuItem(g, {0, 0, 200, 24}, false, true, false, ticked, false, "Refresh Products",
                                        "Ctrl+R", nullptr, nullptr);
        return image;
    };
    const auto ticked = draw(true);
    EXPECT_GT(mostOpaquePixel(ticked).getAlpha(), 200); // the text is there
    EXPECT_TRUE(sameImages(ticked, draw(false)));
}

TEST_F(DefaultLookAndFeelTest, MenuBarBackgroundAndItemColours)
{
    juce::MenuBarComponent menuBar;
    auto background = transparentImage(100, 24);
    {
        juce::Graphics g(background);
        m_lookAndFeel.drawMenuBarBackground(g, 100, 24, false, menuBar);
    }
    EXPECT_EQ(background.getPixelAt(50, 0).getARGB(), 0xFF0F0F0Fu);
    EXPECT_EQ(background.getPixelAt(50, 22).getARGB(), 0xFF0F0F0Fu);
    EXPECT_EQ(background.getPixelAt(50, 23).getARGB(), 0xFF252525u);

    auto textColour = [&] {
        auto image = transparentImage(60, 24);
        juce::Graphics g(image);
        m_lookAndFeel.drawMenuBarItem(g, 60, 24, 0, "File", false, false, false, menuBar);
        return mostOpaquePixel(image);
    };
    const auto enabled = textColour();
    EXPECT_GT(enabled.getAlpha(), 200);
    EXPECT_NEAR(enabled.getRed(), 0xA3, 1);

    // Disabled: a fixed grey, whatever the colour scheme says.
    menuBar.setColour(juce::TextButton::textColourOffId, juce::Colours::red);
    menuBar.setEnabled(false);
    const auto disabled = textColour();
    EXPECT_GT(disabled.getAlpha(), 200);
    EXPECT_NEAR(disabled.getRed(), 0x52, 1);
    EXPECT_NEAR(disabled.getGreen(), 0x52, 1);
    EXPECT_NEAR(disabled.getBlue(), 0x52, 1);
}

/** Whether the colour is light enough to read as white or near it on a dark screen. */
bool isLight(juce::Colour colour)
{
    return colour.getPerceivedBrightness() > 0.6f;
}

// The framework's own folder chooser (used where the system has no chooser of its own) is dark to
// its edges: its frame and title area take the dialog background, its title and labels read on it.
TEST_F(DefaultLookAndFeelTest, TheFrameworksFolderChooserIsDarkToItsEdgesAndItsTextsRead)
{
    juce::Component parent; // keeps the dialog off the desktop: no display needed
    parent.setSize(640, 520);
    juce::FileBrowserComponent browser(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                       juce::File::getSpecialLocation(juce::File::tempDirectory), nullptr, nullptr);
    // As the chooser makes it: the dialog's background is the alert window's.
    juce::FileChooserDialogBox dialog("Find product", {}, browser, false,
                                      browser.findColour(juce::AlertWindow::backgroundColourId), &parent);
    dialog.setBounds(0, 0, 600, 500);
    const juce::Image picture = dialog.createComponentSnapshot(dialog.getLocalBounds());

    // The frame: the outer rows and columns, but for the resize grip's light lines in the bottom
    // right corner.
    const auto grip = juce::Rectangle<int>(picture.getWidth() - 20, picture.getHeight() - 20, 20, 20);
    int lightFramePixels = 0;
    const auto count = [&](int x, int y) {
        lightFramePixels += !grip.contains(x, y) && isLight(picture.getPixelAt(x, y)) ? 1 : 0;
    };
    for (int x = 0; x < picture.getWidth(); ++x)
        for (int y : {0, 1, 2, picture.getHeight() - 1, picture.getHeight() - 2})
            count(x, y);
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x : {0, 1, 2, picture.getWidth() - 1, picture.getWidth() - 2})
            count(x, y);
    EXPECT_EQ(lightFramePixels, 0);
    EXPECT_FALSE(isLight(dialog.getBackgroundColour()));

    // The title, the browser's labels and the buttons' texts stand out from that background.
    const auto background = dialog.getBackgroundColour();
    const auto contrast = [&](juce::Colour text) {
        return std::abs(text.getPerceivedBrightness() - background.getPerceivedBrightness());
    };
    EXPECT_GT(contrast(dialog.findColour(juce::FileChooserDialogBox::titleTextColourId)), 0.5f);
    EXPECT_GT(contrast(browser.findColour(juce::Label::textColourId)), 0.4f);
    EXPECT_GT(contrast(browser.findColour(juce::TextButton::textColourOffId)), 0.4f);
}

} // namespace
