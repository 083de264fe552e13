#include "gui/MainComponent.h"

#include "debug/Log.h"
#include "platform/WindowManager.h"

#include <array>
#include <utility>

namespace velk::gui {

namespace {

/** A command id of the context's command manager, or 0 for a separator. */
using MenuEntry = int;

constexpr std::array<MenuEntry, 6> kFileMenu = {1, 0, 4, 6, 5, 7};
constexpr std::array<MenuEntry, 3> kProductsMenu = {2, 0, 3};
constexpr std::array<MenuEntry, 5> kHelpMenu = {8, 9, 10, 0, 11};

template<std::size_t N>
juce::PopupMenu commandMenu(juce::ApplicationCommandManager& commands, const std::array<MenuEntry, N>& entries)
{
    juce::PopupMenu menu;
    for (const auto entry : entries) {
        if (entry == 0)
            menu.addSeparator();
        else
            menu.addCommandItem(&commands, entry);
    }
    return menu;
}

} // namespace

MainComponent::MainComponent(gsl::not_null<juce::ResizableWindow*> window,
                             gsl::not_null<util::model::ControllerContext*> context,
                             util::rml::RmlUiOpenGlComponent::Options rmlOptions)
    : m_window(window), m_context(context)
{
    setApplicationCommandManagerToWatch(&m_context->commandManager);
    addKeyListener(m_context->commandManager.getKeyMappings());
    setWantsKeyboardFocus(true);
    setOpaque(true);
    setInterceptsMouseClicks(true, true);
    m_window->setResizable(true, true);
    m_context->registerSetWindowSize(
        [this](bool resizable, int width, int height) { setWindowSize(resizable, width, height); });

    m_menuBar = std::make_unique<juce::MenuBarComponent>(this);
    addAndMakeVisible(*m_menuBar);

    m_context->setWindowSize(false, 900, 500);

    m_rmlComponent = std::make_unique<util::rml::RmlUiOpenGlComponent>(m_context, std::move(rmlOptions));
    addAndMakeVisible(*m_rmlComponent);
    layoutChildren();
}

MainComponent::~MainComponent()
{
    m_context->registerSetWindowSize({});
    // The host's teardown shuts the engine down and releases the service.
    m_rmlComponent.reset();
    m_menuBar.reset();
    removeKeyListener(m_context->commandManager.getKeyMappings());
}

void MainComponent::paint(juce::Graphics& g)
{
    g.fillAll(getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));
}

void MainComponent::resized()
{
    if (!m_windowBorders)
        m_windowBorders = computeWindowBorder();
    if (m_windowBorders) {
        applyResizeLimits(resizeLimits(*m_windowBorders, m_fixedSize, menuBarHeight()));
    }
    layoutChildren();
}

void MainComponent::childBoundsChanged(juce::Component*)
{
    layoutChildren();
}

juce::StringArray MainComponent::getMenuBarNames()
{
    return {"File", "Products", "Help"};
}

juce::PopupMenu MainComponent::getMenuForIndex(int topLevelMenuIndex, const juce::String&)
{
    auto& commands = m_context->commandManager;
    switch (topLevelMenuIndex) {
    case 0:
        return commandMenu(commands, kFileMenu);
    case 1:
        return commandMenu(commands, kProductsMenu);
    case 2:
        return commandMenu(commands, kHelpMenu);
    default:
        QUARN_CHECK(false);
        return {};
    }
}

void MainComponent::menuItemSelected(int, int) {}

void MainComponent::setWindowSize(bool resizable, int width, int height)
{
    const auto plan =
        planWindowSize(resizable, width, height, menuBarHeight(), m_window->isFullScreen(), m_windowBorders);
    m_fixedSize = plan.fixedSize;
    if (plan.limits)
        applyResizeLimits(*plan.limits);
    if (plan.clientSize) {
        setBounds(getX(), getY(), plan.clientSize->x, plan.clientSize->y);
        m_window->centreWithSize(m_window->getWidth(), m_window->getHeight());
    } else {
        layoutChildren();
    }
}

void MainComponent::applyResizeLimits(const ResizeLimits& limits)
{
    if (m_appliedLimits == limits)
        return;
    m_appliedLimits = limits;
    m_window->setResizeLimits(limits.minWidth, limits.minHeight, limits.maxWidth, limits.maxHeight);
}

void MainComponent::layoutChildren()
{
    const auto bounds = gui::layoutChildren(
        getWidth(), getHeight(), m_menuBar ? std::optional<int>(menuBarHeight()) : std::nullopt, m_fixedSize);
    if (m_menuBar)
        m_menuBar->setBounds(bounds.menuBar);
    if (m_rmlComponent)
        m_rmlComponent->setBounds(bounds.content);
}

std::optional<MainComponent::WindowBorders> MainComponent::computeWindowBorder() const
{
    auto* peer = m_window->getPeer();
    if (peer == nullptr)
        return std::nullopt;
    std::optional<WindowBorders> reported;
    if (const auto frame = peer->getFrameSizeIfPresent()) {
        reported = WindowBorders{frame->getLeft(), frame->getRight(), frame->getBottom(), frame->getTop()};
    }
    return measuredBorders(reported, platform::isWindowManagerRunning());
}

int MainComponent::menuBarHeight()
{
    return getLookAndFeel().getDefaultMenuBarHeight();
}

} // namespace velk::gui
