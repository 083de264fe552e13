#include "gui/MainWindow.h"

#include "platform/WindowManager.h"

#include <utility>

namespace velk::gui {

MainWindow::MainWindow(const std::string& name, gsl::not_null<util::model::ControllerContext*> context,
                       util::rml::RmlUiOpenGlComponent::Options rmlOptions)
    : juce::DocumentWindow(juce::String::fromUTF8(name.c_str()),
                           juce::Desktop::getInstance().getDefaultLookAndFeel().findColour(
                               juce::ResizableWindow::backgroundColourId),
                           juce::DocumentWindow::allButtons, true)
{
    m_mainComponent = std::make_unique<MainComponent>(this, context, std::move(rmlOptions));
    setUsingNativeTitleBar(true);
    // The content has placed the window already (its first size request): centred in the work
    // area of its display.
    setContentNonOwned(m_mainComponent.get(), true);
    // The window hands the keyboard to its content (the interface takes it from there) rather than
    // holding it: its activation then moves the focus once, not back and forth.
    setWantsKeyboardFocus(false);
    setVisible(true);
}

MainWindow::~MainWindow()
{
    clearContentComponent();
    m_mainComponent.reset();
}

void MainWindow::withdraw()
{
    if (auto* peer = getPeer())
        platform::withdrawWindow(peer->getNativeHandle());
}

void MainWindow::closeButtonPressed()
{
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->systemRequestedQuit();
}

} // namespace velk::gui
