#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace velk::util::gui {

/** The dark, flat look of the few widgets the framework draws itself (window background, menu bar,
    popup menus): the program's colour scheme and the embedded Inter typeface for every font.
    Message thread, like every look and feel. */
class DefaultLookAndFeel : public juce::LookAndFeel_V4 {
public:
    /** The look and feel's own colour ids (the framework's ids are far above them). */
    enum OwnColourId : int {
        kWebBrowserBackgroundColourId = 100,
        kBarSliderBackgroundColourId = 300,
        kSliderTextBoxEditingTextColourId = 301,
    };

    DefaultLookAndFeel();

    /** The embedded Inter face for every font, one object for the whole process. */
    juce::Typeface::Ptr getTypefaceForFont(const juce::Font& font) override;

    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool highlighted, bool down) override;
    juce::Font getTextButtonFont(juce::TextButton& button, int buttonHeight) override;
    void drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down) override;

    void drawPopupMenuBackground(juce::Graphics& g, int width, int height) override;
    void drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                   int& idealWidth, int& idealHeight) override;
    void drawMenuBarBackground(juce::Graphics& g, int width, int height, bool isMouseOverBar,
                               juce::MenuBarComponent& menuBar) override;
    juce::Font getMenuBarFont(juce::MenuBarComponent& menuBar, int itemIndex, const juce::String& itemText) override;
    void drawMenuBarItem(juce::Graphics& g, int width, int height, int itemIndex, const juce::String& itemText,
                         bool isMouseOverItem, bool isMenuOpen, bool isMouseOverBar,
                         juce::MenuBarComponent& menuBar) override;
    int getPopupMenuBorderSize() override;

    void drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                          juce::Slider& slider) override;
    juce::Label* createSliderTextBox(juce::Slider& slider) override;

    void drawPropertyComponentLabel(juce::Graphics& g, int width, int height,
                                    juce::PropertyComponent& component) override;

    /** A message box: the icon whole in its column left of the text (the framework's look draws a
        large one that the box's corner cuts). */
    void drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                      juce::TextLayout& textLayout) override;
};

} // namespace velk::util::gui
