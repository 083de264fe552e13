#pragma once

#include "gui/WindowSizeRules.h"
#include "util/model/ControllerContext.h"
#include "util/rml/RmlUiOpenGlComponent.h"

#include <gsl/pointers>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

namespace velk::gui {

/** The main window's content: the framework-drawn menu bar ("File", "Products", "Help") across the
    top and the user interface's host component below it. Decides the window's size rules: a size
    request of the user interface pins the window or makes it resizable, and the resize limits
    take in the native frame once it is known. Message thread. */
class MainComponent : public juce::Component, public juce::MenuBarModel {
public:
    using WindowBorders = gui::WindowBorders;

    /** Shows the menu bar, asks for the first window size (fixed 900 x 500 of user interface) and
        creates the host component, which creates the products service. */
    MainComponent(gsl::not_null<juce::ResizableWindow*> window, gsl::not_null<util::model::ControllerContext*> context,
                  util::rml::RmlUiOpenGlComponent::Options rmlOptions = {});
    ~MainComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void childBoundsChanged(juce::Component* child) override;

    juce::StringArray getMenuBarNames() override;
    /** The command items of a menu, each described by the context's command manager. */
    juce::PopupMenu getMenuForIndex(int topLevelMenuIndex, const juce::String& menuName) override;
    /** Nothing: the command manager runs the chosen command. */
    void menuItemSelected(int menuItemId, int topLevelMenuIndex) override;

    /** The user interface asks for a resizable window or a fixed one of width x height; the menu
        bar's height is added. In full screen only the placement of the user interface changes. */
    void setWindowSize(bool resizable, int width, int height);

    // For tests.
    [[nodiscard]] const std::optional<FixedSize>& fixedSize() const noexcept { return m_fixedSize; }
    [[nodiscard]] const std::optional<ResizeLimits>& appliedLimits() const noexcept { return m_appliedLimits; }
    [[nodiscard]] juce::MenuBarComponent* menuBar() const noexcept { return m_menuBar.get(); }
    [[nodiscard]] util::rml::RmlUiOpenGlComponent* rmlComponent() const noexcept { return m_rmlComponent.get(); }

private:
    void layoutChildren();
    /** Gives the window these limits unless they are the ones it has. */
    void applyResizeLimits(const ResizeLimits& limits);
    /** The native frame of the window's desktop peer, or nothing while it is not known. */
    [[nodiscard]] std::optional<WindowBorders> computeWindowBorder() const;
    [[nodiscard]] int menuBarHeight();

    gsl::not_null<juce::ResizableWindow*> m_window;
    gsl::not_null<util::model::ControllerContext*> m_context;
    std::unique_ptr<juce::MenuBarComponent> m_menuBar;
    std::unique_ptr<util::rml::RmlUiOpenGlComponent> m_rmlComponent;
    std::optional<FixedSize> m_fixedSize;
    std::optional<WindowBorders> m_windowBorders;
    std::optional<ResizeLimits> m_appliedLimits;
};

} // namespace velk::gui
