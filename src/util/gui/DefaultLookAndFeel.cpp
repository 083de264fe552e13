/*
 * Draws the interface's buttons, menus, bar sliders and alert windows in a flat style on top of
 * the framework's LookAndFeel_V4. The constructor loads a colour table into the look, and the
 * drawing methods then read most of their colours back by id, while a few shades are written
 * straight into the code. Fonts asked for through this look resolve to one embedded typeface held
 * in a process-wide singleton, with the base class as fallback when it cannot be made. The popup
 * menu methods belong together: the size method and the item painter share the same font, row
 * height and margins. Several overrides only prepare a colour or a font and leave the rest to the
 * base class.
 */
#include "util/gui/DefaultLookAndFeel.h"

#include "resources/EmbeddedResources.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>

namespace velk::util::gui {

namespace {

/** The colour table, in the order it is applied (a later entry for the same id wins). */
constexpr std::pair<int, std::uint32_t> kColours[] = {
    {juce::ResizableWindow::backgroundColourId, 0xFF000000},
    {juce::TextEditor::backgroundColourId, 0xFFF9F9F9},
    {juce::TextEditor::textColourId, 0xFF9E9E9E},
    {juce::TextEditor::highlightColourId, 0xFFBBD5E4},
    {juce::TextEditor::highlightedTextColourId, 0xFFFFFFFF},
    {juce::TextEditor::outlineColourId, 0xFFEAEAEA},
    {juce::TextEditor::focusedOutlineColourId, 0xFF90979A},
    {juce::PopupMenu::backgroundColourId, 0xFF202020},
    {juce::PopupMenu::textColourId, 0xFFFCFCFC},
    {juce::PopupMenu::highlightedBackgroundColourId, 0xFF424242},
    {juce::PopupMenu::highlightedTextColourId, 0xFFFCFCFC},
    {juce::PopupMenu::headerTextColourId, 0xFF000000},
    {juce::ComboBox::outlineColourId, 0xFF90979A},
    {juce::TextButton::buttonColourId, 0xFF0F0F0F},
    {juce::TextButton::buttonOnColourId, 0xFF202020},
    {juce::TextButton::textColourOffId, 0xFFA3A3A3},
    {juce::TextButton::textColourOnId, 0xFFA3A3A3},
    {juce::Label::backgroundColourId, 0x00FFFFFF},
    {juce::Label::textColourId, 0xFFC9CED8},
    {juce::Label::outlineColourId, 0x00FFFFFF},
    {juce::Label::backgroundWhenEditingColourId, 0x00FFFFFF},
    {juce::Label::textWhenEditingColourId, 0xFF9E9E9E},
    {juce::Label::outlineWhenEditingColourId, 0x00FFFFFF},
    {juce::ToggleButton::textColourId, 0xFF343434},
    {juce::ToggleButton::tickColourId, 0xFF343434},
    {juce::ToggleButton::tickDisabledColourId, 0xFF343434},
    {juce::ScrollBar::thumbColourId, 0xFFCDCDCD},
    {juce::ComboBox::backgroundColourId, 0xFFF9F9F9},
    {juce::ComboBox::textColourId, 0xFF343434},
    {juce::ComboBox::outlineColourId, 0xFF343434},
    {juce::ComboBox::buttonColourId, 0xFF343434},
    {juce::ComboBox::arrowColourId, 0xFF343434},
    {juce::ComboBox::focusedOutlineColourId, 0xFF343434},
    {juce::TextPropertyComponent::backgroundColourId, 0xFFF9F9F9},
    {juce::TextPropertyComponent::textColourId, 0xFF9E9E9E},
    {juce::TextPropertyComponent::outlineColourId, 0xFFEAEAEA},
    {juce::Slider::backgroundColourId, 0xFFFFFFFF},
    {juce::Slider::thumbColourId, 0xFF343434},
    {juce::Slider::trackColourId, 0xFFE5E5E5},
    {juce::Slider::rotarySliderFillColourId, 0xFF9E9E9E},
    {juce::Slider::rotarySliderOutlineColourId, 0xFF343434},
    {DefaultLookAndFeel::kBarSliderBackgroundColourId, 0xFFFFFFFF},
    {DefaultLookAndFeel::kSliderTextBoxEditingTextColourId, 0xFF343434},
    {juce::Slider::textBoxTextColourId, 0xFF343434},
    {juce::Slider::textBoxBackgroundColourId, 0xFF343434},
    {juce::Slider::textBoxHighlightColourId, 0xFFBBD5E4},
    {juce::Slider::textBoxOutlineColourId, 0xFF343434},
    {juce::PropertyComponent::backgroundColourId, 0xFFEBEBEB},
    {juce::PropertyComponent::labelTextColourId, 0xFF343434},
    {juce::TabbedComponent::backgroundColourId, 0xFFFFFFFF},
    {juce::TabbedComponent::outlineColourId, 0x00FFFFFF},
    {juce::TabbedButtonBar::tabTextColourId, 0xFF656565},
    {juce::TabbedButtonBar::frontTextColourId, 0xFFFF0000},
    {juce::TabbedButtonBar::tabOutlineColourId, 0xFF656565},
    {juce::TabbedButtonBar::frontOutlineColourId, 0xFFE8E8E8},
    // The framework's own dialogs (its folder chooser takes the alert window's background) are
    // dark like the rest of the interface: a light frame would stand around their dark lists.
    {juce::AlertWindow::backgroundColourId, 0xFF1B1E24},
    {juce::AlertWindow::textColourId, 0xFFE8E8EC},
    {juce::AlertWindow::outlineColourId, 0xFF3A404C},
    {0, 0xFF343434},
    {1, 0xFF656565},
    {2, 0xFFAAAAAA},
    {3, 0xFFFF0000},
    {DefaultLookAndFeel::kWebBrowserBackgroundColourId, 0xFFFFFFFF},
    {101, 0xFFFFFFFF},
    {102, 0xFFFFFFFF},
    {200, 0xFFE8E8E8},
    {201, 0xFFE8E8E8},
};

// The lookup compares this key with the whole resource name, so it must match the embedded name
// exactly, folder part included.
constexpr std::string_view kInterResourceName = "fonts/inter.ttf";
constexpr float kPlainFontHeight = 13.0f;
constexpr float kMenuKerning = 0.02f;
// Row height reported for items and separators alike; the cap on the measuring font is derived
// from it too.
constexpr int kMenuItemHeight = 24;
// Left margin shared by item text and the separator line, so that both begin at the same x.
constexpr int kMenuTextIndent = 17;
/** The alert window keeps a column this wide left of its text for the icon. */
constexpr int kAlertIconColumn = 80;
// The icon's largest side. In a low window it shrinks to keep kAlertIconTop free above and below:
// a window 92 pixels high has inner bounds of 90, which leaves 90 - 2 * 28 = 34. At an inner
// height of 56 or less the size is 0 and no icon shows.
constexpr int kAlertIconSize = 48;
constexpr int kAlertIconTop = 28;

// Builds the typeface from the font bytes embedded in the program. The result is null when the
// resource is not found, and getTypefaceForFont relies on that to choose its fallback.
juce::Typeface::Ptr makeInterTypeface()
{
    const auto resources = resources::embeddedResources();
    const auto inter = std::find_if(resources.begin(), resources.end(), [](const resources::EmbeddedResource& r) {
        // The name is taken with its stored length, so the comparison does not depend on a
        // terminating NUL.
        return std::string_view(r.name, r.nameLength) == kInterResourceName;
    });
    if (inter == resources.end())
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor(inter->data, static_cast<std::size_t>(inter->size));
}

/** The process's one Inter typeface, made on first use (thread-safe) and released with the
    framework's other singletons when it shuts down, before its leak checks run. */
class InterTypeface final : public juce::DeletedAtShutdown {
public:
    // Resets the singleton's pointer as the object goes, so that a later getInstance cannot return
    // the deleted object.
    ~InterTypeface() override { clearSingletonInstance(); }

    // Made once, with the object. A null result is kept as well, so a failed lookup is not
    // repeated for each font request.
    const juce::Typeface::Ptr typeface = makeInterTypeface();

    // The false allows the instance to be created again if it is asked for after deletion.
    JUCE_DECLARE_SINGLETON(InterTypeface, false)
};

JUCE_IMPLEMENT_SINGLETON(InterTypeface)

juce::Font menuFont(float height)
{
    // Popup menus and the menu bar both get their font here, so they share the kerning and differ
    // only in height.
    juce::Font font(height);
    font.setExtraKerningFactor(kMenuKerning);
    return font;
}

} // namespace

DefaultLookAndFeel::DefaultLookAndFeel()
{
    // Values are ARGB, and setColour replaces an earlier value for the same id.
    // ComboBox::outlineColourId stands twice in the table: 0xFF90979A is set first and 0xFF343434
    // remains, which is also the default outline that drawButtonBackground looks up.
    for (const auto& [id, argb] : kColours)
        setColour(id, juce::Colour(argb));
}

// Ignores the requested family name and style as long as the embedded typeface exists, so a bold
// request gets the same typeface as a plain one.
juce::Typeface::Ptr DefaultLookAndFeel::getTypefaceForFont(const juce::Font& font)
{
    auto inter = InterTypeface::getInstance()->typeface;
    if (inter == nullptr)
        return LookAndFeel_V4::getTypefaceForFont(font);
    return inter;
}

// Derives the fill from the button's state, then draws the fill and a one-pixel outline over the
// same shape. Sides joined to a neighbouring button lose their rounded corners, so that a group
// reads as one strip.
void DefaultLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                              const juce::Colour& backgroundColour, bool highlighted, bool down)
{
    constexpr float cornerSize = 3.0f;
    // The half-pixel inset puts the centre of the one-pixel outline on pixel centres: an 80 by 24
    // button gets a shape from 0.5 to 79.5 across, and its stroke covers exactly 0 to 80. Without
    // it half the stroke would fall outside the button.
    const auto bounds = button.getLocalBounds().toFloat().reduced(0.5f, 0.5f);

    auto baseColour = backgroundColour.withMultipliedSaturation(button.hasKeyboardFocus(true) ? 1.3f : 0.9f)
                          .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f);
    // Pressed wins over hovered: a button that is both shifts by 0.2, not 0.05.
    if (down || highlighted)
        baseColour = baseColour.contrasting(down ? 0.2f : 0.05f);
    g.setColour(baseColour);

    const bool flatOnLeft = button.isConnectedOnLeft();
    const bool flatOnRight = button.isConnectedOnRight();
    const bool flatOnTop = button.isConnectedOnTop();
    const bool flatOnBottom = button.isConnectedOnBottom();
    const auto outline = button.findColour(juce::ComboBox::outlineColourId);

    if (flatOnLeft || flatOnRight || flatOnTop || flatOnBottom) {
        juce::Path path;
        // The four flags are the curved corners in the order top left, top right, bottom left,
        // bottom right. A corner stays round only if neither side that meets there is connected: a
        // button joined only on its left has square left corners and round right ones.
        path.addRoundedRectangle(bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(), cornerSize,
                                 cornerSize, !(flatOnLeft || flatOnTop), !(flatOnRight || flatOnTop),
                                 !(flatOnLeft || flatOnBottom), !(flatOnRight || flatOnBottom));
        g.fillPath(path);
        g.setColour(outline);
        g.strokePath(path, juce::PathStrokeType(1.0f));
    } else {
        g.fillRoundedRectangle(bounds, cornerSize);
        g.setColour(outline);
        g.drawRoundedRectangle(bounds, cornerSize, 1.0f);
    }
}

juce::Font DefaultLookAndFeel::getTextButtonFont(juce::TextButton&, int)
{
    return juce::Font(kPlainFontHeight);
}

void DefaultLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    g.setFont(juce::Font(kPlainFontHeight));
    LookAndFeel_V4::drawToggleButton(g, button, highlighted, down);
}

void DefaultLookAndFeel::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    // The whole area is filled with the border shade first; the rounded rectangle on top leaves
    // one pixel of it showing on each side. A 200 by 100 menu gets an inner area of 198 by 98. The
    // max calls keep a menu narrower or lower than two pixels from producing a negative size.
    g.fillAll(juce::Colour(0xFF424242));
    g.setColour(findColour(juce::PopupMenu::backgroundColourId));
    g.fillRoundedRectangle(1.0f, 1.0f, static_cast<float>(std::max(0, width - 2)),
                           static_cast<float>(std::max(0, height - 2)), 2.0f);
}

// Paints one row by cutting margins off a rectangle step by step: the left indent, then the
// submenu arrow, then the right margin. What remains holds the text, so the order of these cuts
// decides where everything lands.
void DefaultLookAndFeel::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                           bool isActive, bool isHighlighted, bool /*isTicked*/, bool hasSubMenu,
                                           const juce::String& text, const juce::String& shortcutKeyText,
                                           const juce::Drawable* /*icon*/, const juce::Colour* textColour)
{
    if (isSeparator) {
        // Half-way down, a half rounded to the even neighbour (the current rounding mode).
        const auto middle = static_cast<int>(std::nearbyint(area.getHeight() * 0.5 - 0.5));
        g.setColour(findColour(juce::PopupMenu::textColourId).withAlpha(0.3f));
        // In a row of 24 pixels the middle is 11.5, which rounds to 12 in the default mode. The
        // width takes off 26, the left indent of 17 plus the 9 that item text also keeps free on
        // the right.
        g.fillRect(kMenuTextIndent, area.getY() + std::min(area.getHeight(), middle), area.getWidth() - 26, 1);
        return;
    }

    // A colour passed by the caller replaces the palette's text colour, but a highlighted active
    // row overrides both below.
    auto colour = textColour != nullptr ? *textColour : findColour(juce::PopupMenu::textColourId);
    auto row = area.reduced(0, 1);
    // An inactive row is only dimmed; since the highlight is the else branch, it gets no highlight
    // even under the mouse.
    if (!isActive) {
        colour = colour.withMultipliedAlpha(0.5f);
    } else if (isHighlighted) {
        g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRoundedRectangle(juce::Rectangle<int>(row.getX() + 5, row.getY(), std::max(0, row.getWidth() - 10),
                                                    row.getHeight())
                                   .toFloat(),
                               2.0f);
        colour = findColour(juce::PopupMenu::highlightedTextColourId);
    }
    g.setColour(colour);

    const auto font = getPopupMenuFont();
    row.removeFromLeft(kMenuTextIndent);

    if (hasSubMenu) {
        // The arrow's size follows the font. With an ascent of 10 it is 6 high, 6 pixels are cut
        // from the row, and the tip reaches 0.6 * 6 = 3.6 pixels into that freed strip.
        const auto arrowHeight = 0.6f * font.getAscent();
        row.removeFromRight(static_cast<int>(arrowHeight));
        const auto x = static_cast<float>(row.getRight());
        const auto centre = static_cast<float>(row.getCentreY());
        juce::Path arrow;
        arrow.startNewSubPath(x, centre - arrowHeight * 0.5f);
        arrow.lineTo(x + 0.6f * arrowHeight, centre);
        arrow.lineTo(x, centre + arrowHeight * 0.5f);
        g.strokePath(arrow, juce::PathStrokeType(2.0f));
    }

    // Taken after the arrow's strip, so the gap lies between text and arrow when there is a
    // submenu, and at the row's right edge otherwise.
    row.removeFromRight(9);
    g.setFont(font);
    g.drawFittedText(text, row, juce::Justification::centredLeft, 1);
    // The shortcut shares the item text's rectangle and is set against its right end.
    if (shortcutKeyText.isNotEmpty())
        g.drawText(shortcutKeyText, row, juce::Justification::centredRight, true);
}

juce::Font DefaultLookAndFeel::getPopupMenuFont()
{
    return menuFont(12.0f);
}

// Reports the size of a row, ignoring the standard item height the framework offers. The text is
// measured with the font that drawPopupMenuItem uses; if the two differed, the width would no
// longer fit the drawn text.
void DefaultLookAndFeel::getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int, int& idealWidth,
                                                   int& idealHeight)
{
    if (isSeparator) {
        // A small width, so that a separator does not decide how wide the menu becomes.
        idealWidth = 10;
        idealHeight = kMenuItemHeight;
        return;
    }
    auto font = getPopupMenuFont();
    // 24 / 1.3 is about 18.46, so the menu font of height 12 passes unchanged; the cap matters
    // only for a taller font.
    const auto maxHeight = static_cast<float>(kMenuItemHeight) / 1.3f;
    if (font.getHeight() > maxHeight)
        font.setHeight(maxHeight);
    idealHeight = kMenuItemHeight;
    // Rounded up so that a fraction of a pixel does not cut the text: 70.2 becomes 71, and the
    // width 119. The painter takes 17 + 9 = 26 of the extra 48; the other 22 leave room for the
    // submenu arrow.
    idealWidth = static_cast<int>(std::ceil(font.getStringWidthFloat(text))) + 48;
}

void DefaultLookAndFeel::drawMenuBarBackground(juce::Graphics& g, int width, int height, bool,
                                               juce::MenuBarComponent& menuBar)
{
    g.fillAll(juce::Colour(0xFF252525));
    g.setColour(menuBar.findColour(juce::TextButton::buttonColourId));
    // Stops one pixel short of the bottom, which leaves a line of the lighter fill under the bar.
    g.fillRect(0, 0, width, std::max(0, height - 1));
}

juce::Font DefaultLookAndFeel::getMenuBarFont(juce::MenuBarComponent&, int, const juce::String&)
{
    return menuFont(kPlainFontHeight);
}

void DefaultLookAndFeel::drawMenuBarItem(juce::Graphics& g, int width, int height, int itemIndex,
                                         const juce::String& itemText, bool isMouseOverItem, bool isMenuOpen, bool,
                                         juce::MenuBarComponent& menuBar)
{
    // The disabled state is tested first, so a disabled bar shows no hover or open background.
    // Each branch leaves the text colour as the current colour for the drawing of the text below.
    if (!menuBar.isEnabled()) {
        g.setColour(juce::Colour(0xFF525252));
    } else if (isMenuOpen || isMouseOverItem) {
        g.setColour(menuBar.findColour(juce::TextButton::buttonOnColourId));
        g.fillRoundedRectangle(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 2.0f);
        g.setColour(menuBar.findColour(juce::TextButton::textColourOnId));
    } else {
        g.setColour(menuBar.findColour(juce::TextButton::textColourOffId));
    }
    g.setFont(getMenuBarFont(menuBar, itemIndex, itemText));
    g.drawFittedText(itemText, 0, 0, width, height, juce::Justification::centred, 1);
}

int DefaultLookAndFeel::getPopupMenuBorderSize()
{
    return 6;
}

void DefaultLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                          juce::Slider& slider)
{
    // The bar styles get their own background, which must be painted before the base class draws
    // the slider over it.
    if (style == juce::Slider::LinearBar || style == juce::Slider::LinearBarVertical) {
        g.setColour(slider.findColour(kBarSliderBackgroundColourId));
        g.fillRect(juce::Rectangle<int>(x, y, width, height).toFloat());
    }
    LookAndFeel_V4::drawLinearSlider(g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
}

juce::Label* DefaultLookAndFeel::createSliderTextBox(juce::Slider& slider)
{
    auto* label = LookAndFeel_V4::createSliderTextBox(slider);
    // The base class builds the label; only the colour of text being edited is replaced, taken
    // from the slider so that a single slider can override it.
    label->setColour(juce::Label::textWhenEditingColourId, slider.findColour(kSliderTextBoxEditingTextColourId));
    return label;
}

void DefaultLookAndFeel::drawPropertyComponentLabel(juce::Graphics& g, int width, int height,
                                                    juce::PropertyComponent& component)
{
    g.setFont(juce::Font(kPlainFontHeight));
    LookAndFeel_V4::drawPropertyComponentLabel(g, width, height, component);
}

// Without an icon the base class draws the whole box. Otherwise the frame, the icon and the text
// are painted here, in that order, and textArea is not used.
void DefaultLookAndFeel::drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                                      juce::TextLayout& textLayout)
{
    if (alert.getAlertType() == juce::MessageBoxIconType::NoIcon) {
        LookAndFeel_V4::drawAlertBox(g, alert, textArea, textLayout);
        return;
    }
    constexpr float kCornerSize = 4.0f;
    g.setColour(alert.findColour(juce::AlertWindow::outlineColourId));
    // The two-pixel stroke is centred on the window's edge, so only its inner pixel is visible.
    // The fill below starts one pixel in and leaves that pixel as the border.
    g.drawRoundedRectangle(alert.getLocalBounds().toFloat(), kCornerSize, 2.0f);
    const auto bounds = alert.getLocalBounds().reduced(1);
    // The narrower clip stays in force for the icon and the text too, so neither can paint over
    // the border.
    g.reduceClipRegion(bounds);
    g.setColour(alert.findColour(juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle(bounds.toFloat(), kCornerSize);

    // The icon stands whole in the column left of the text (the alert window keeps that column
    // free), its top level with the text's top.
    const int size = std::max(0, std::min(kAlertIconSize, bounds.getHeight() - 2 * kAlertIconTop));
    // At full size the icon runs from x = 1 + (80 - 48) / 2 = 17 to 65, centred in its column, and
    // from y = 28 to 76.
    const juce::Rectangle<float> icon(static_cast<float>(bounds.getX() + (kAlertIconColumn - size) / 2),
                                      static_cast<float>(kAlertIconTop), static_cast<float>(size),
                                      static_cast<float>(size));
    juce::Path shape;
    juce::Rectangle<float> markArea = icon;
    char mark = '!';
    juce::Colour colour;
    if (alert.getAlertType() == juce::MessageBoxIconType::WarningIcon) {
        shape.addTriangle(icon.getCentreX(), icon.getY(), icon.getRight(), icon.getBottom(), icon.getX(),
                          icon.getBottom());
        // Rounded before the mark is added to the path, so the mark's own corners stay as the font
        // has them.
        shape = shape.createPathWithRoundedCorners(3.0f);
        // The mark sits in the triangle's wide lower part.
        markArea = icon.withTrimmedTop(icon.getHeight() * 0.3f).withTrimmedBottom(icon.getHeight() * 0.08f);
        // The alpha 0x66 is 102 of 255, or 0.4, the same strength as the other icons' colour.
        colour = juce::Colour(0x66FF2A00u);
    } else {
        shape.addEllipse(icon);
        mark = alert.getAlertType() == juce::MessageBoxIconType::InfoIcon ? 'i' : '?';
        // A fifth is taken off each side: a 48-pixel circle leaves a square of 28.8 for the mark,
        // whose height is also the font height.
        markArea = icon.reduced(icon.getWidth() * 0.2f);
        colour = juce::Colour(0xFF00B0B9u).withAlpha(0.4f);
    }
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText(juce::Font(markArea.getHeight(), juce::Font::bold), juce::String::charToString(mark),
                         markArea.getX(), markArea.getY(), markArea.getWidth(), markArea.getHeight(),
                         juce::Justification::centred, 1);
    // Appends the mark's outline to the icon's shape instead of drawing it separately.
    glyphs.createPath(shape);
    // With the even-odd rule, the area where the mark lies inside the shape counts as outside. The
    // mark becomes a hole through which the window's background shows; with non-zero winding it
    // could be filled along with the shape.
    shape.setUsingNonZeroWinding(false);
    g.setColour(colour);
    g.fillPath(shape);

    // The text where the framework's look puts it: right of the icon column, below the top edge.
    g.setColour(alert.findColour(juce::AlertWindow::textColourId));
    // The bounds start at 1, so the text begins at x = 81. The layout arrives with its line breaks
    // made, and drawing it here only places it.
    const juce::Rectangle<int> textBounds(bounds.getX() + kAlertIconColumn, 30, bounds.getWidth(),
                                          bounds.getHeight() - getAlertWindowButtonHeight() - 20);
    textLayout.draw(g, textBounds.toFloat());
}

} // namespace velk::util::gui
