#pragma once

#include "gui/MainComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

namespace velk::gui {

/** The program's one top-level window: native title bar with minimise, maximise and close, the
    main component as its content (kept by the window, not handed over), centred in the work area
    of its display and shown when built. Message thread. */
class MainWindow : public juce::DocumentWindow {
public:
    MainWindow(const std::string& name, gsl::not_null<util::model::ControllerContext*> context,
               util::rml::RmlUiOpenGlComponent::Options rmlOptions = {});
    ~MainWindow() override;

    /** Asks the running application to quit (nothing without one). */
    void closeButtonPressed() override;

    /** Takes the window off the screen at once (the window system has done so when this
        returns), while the user interface and the service in it go on until the window is
        destroyed: the end of a program that still writes its files shows no window that answers
        nothing. The window does not come back. */
    void withdraw();

    [[nodiscard]] MainComponent& mainComponent() noexcept { return *m_mainComponent; }

private:
    std::unique_ptr<MainComponent> m_mainComponent;
};

} // namespace velk::gui
