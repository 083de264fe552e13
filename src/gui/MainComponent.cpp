/*
 * Hosts the main window's menu bar and RmlUi content, turns service events into menu refreshes,
 * folder choosers and opened pages, and fits the window to the sizes requested through the
 * context. A size request enters at `setWindowSize`, is turned into a plan by `m_sizing` and
 * reaches the window in `applySizePlan`. If the native frame was still unknown, later moves and
 * resizes lead to `planAgainWithFrame`, which plans the request again. `m_appliedLimits` records
 * the limits last handed to the window, and `keepSizeLimits` passes them on to the native window.
 * The service is borrowed from the context until the closing message clears `m_service`.
 */
#include "gui/MainComponent.h"

#include "debug/Log.h"
#include "gui/ExternalPages.h"
#include "model/ProductsService.h"
#include "model/details/service/CoreService.h"
#include "model/events/Events.h"
#include "platform/WindowManager.h"
#include "util/model/FolderChooser.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace velk::gui {

namespace {

/** A command id of the context's command manager, or 0 for a separator. */
using MenuEntry = int;

// Entries appear in array order, so the File menu shows command 1, a separator, then commands 4,
// 6, 5 and 7.
constexpr std::array<MenuEntry, 6> kFileMenu = {1, 0, 4, 6, 5, 7};
constexpr std::array<MenuEntry, 3> kProductsMenu = {2, 0, 3};
constexpr std::array<MenuEntry, 5> kHelpMenu = {8, 9, 10, 0, 11};

template<std::size_t N>
juce::PopupMenu commandMenu(juce::ApplicationCommandManager& commands, const std::array<MenuEntry, N>& entries)
{
    juce::PopupMenu menu;
    for (const auto entry : entries) {
        // Zero has to be caught here, because JUCE reserves command id 0 as invalid and
        // `addCommandItem` asserts on it.
        if (entry == 0)
            menu.addSeparator();
        else
            menu.addCommandItem(&commands, entry);
    }
    return menu;
}

/** The folder a chooser starts in: the text when it is an absolute path, else the system's default. */
juce::File startFolder(const std::string& path)
{
    const auto text = juce::String::fromUTF8(path.c_str());
    // `juce::File` expects an absolute path in its constructor, so an empty or relative text must
    // not reach it.
    return juce::File::isAbsolutePath(text) ? juce::File(text) : juce::File();
}

} // namespace

// Listens to the window itself, since moving it does not resize this component. It holds plain
// references and unregisters in its destructor, so it must go before the window and the owner do.
class MainComponent::WindowMoves : public juce::ComponentListener {
public:
    WindowMoves(MainComponent& owner, juce::Component& window) : m_owner(owner), m_window(window)
    {
        m_window.addComponentListener(this);
    }
    ~WindowMoves() override { m_window.removeComponentListener(this); }

    WindowMoves(const WindowMoves&) = delete;
    WindowMoves& operator=(const WindowMoves&) = delete;
    WindowMoves(WindowMoves&&) = delete;
    WindowMoves& operator=(WindowMoves&&) = delete;

    // Also runs for the moves `applySizePlan` makes itself; `planAgainWithFrame` returns at once
    // for those.
    void componentMovedOrResized(juce::Component&, bool, bool) override { m_owner.planAgainWithFrame(); }

private:
    MainComponent& m_owner;
    juce::Component& m_window;
};

MainComponent::MainComponent(gsl::not_null<juce::ResizableWindow*> window,
                             gsl::not_null<util::model::ControllerContext*> context,
                             util::rml::RmlUiOpenGlComponent::Options rmlOptions)
    : m_window(window), m_context(context), m_subscriber(m_context->getEventBroadcaster())
{
    setApplicationCommandManagerToWatch(&m_context->commandManager);
    addKeyListener(m_context->commandManager.getKeyMappings());
    setWantsKeyboardFocus(true);
    setOpaque(true);
    setInterceptsMouseClicks(true, true);
    m_window->setResizable(true, true);
    m_context->serviceClosingBroadcaster.addChangeListener(this);
    // The callback captures `this`, so the destructor has to clear it before anything else goes.
    m_context->registerSetWindowSize(
        [this](bool resizable, int width, int height) { setWindowSize(resizable, width, height); });

    m_windowMoves = std::make_unique<WindowMoves>(*this, *m_window);

    m_menuBar = std::make_unique<juce::MenuBarComponent>(this);
    addAndMakeVisible(*m_menuBar);

    // A fixed size of 900 by 500. The content component does not exist yet, so any layout up to
    // here places the menu bar only; the explicit `layoutChildren` below places both.
    m_context->setWindowSize(false, 900, 500);

    m_rmlComponent = std::make_unique<util::rml::RmlUiOpenGlComponent>(m_context, std::move(rmlOptions));
    addAndMakeVisible(*m_rmlComponent);
    layoutChildren();
    initService();
}

MainComponent::~MainComponent()
{
    m_context->clearSetWindowSize();
    m_windowMoves.reset();
    m_fileChooser.reset();
    // The host's teardown shuts the engine down and releases the service, after the closing
    // message has taken the listeners and the menu bar away.
    m_rmlComponent.reset();
    m_menuBar.reset();
    // Removed only after `m_rmlComponent` is gone: its teardown sends the closing message, and
    // without this listener the subscriptions and `m_service` would outlast the service.
    m_context->serviceClosingBroadcaster.removeChangeListener(this);
    removeKeyListener(m_context->commandManager.getKeyMappings());
}

// Ends all use of the service before it is released: no event reaches a handler afterwards, and a
// chooser still open finds `m_service` null. The destructor accepts that the menu bar may already
// be gone.
void MainComponent::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source != &m_context->serviceClosingBroadcaster) {
        QUARN_CHECK(false);
        return;
    }
    m_subscriber.unsubscribeAll();
    m_service = nullptr;
    if (m_menuBar) {
        removeChildComponent(m_menuBar.get());
        m_menuBar.reset();
    }
}

void MainComponent::initService()
{
    QUARN_CHECK(m_service == nullptr);
    QUARN_CHECK(m_context->productsService != nullptr);
    m_service = m_context->productsService.get();
    if (m_service == nullptr)
        return;
    QUARN_CHECK(!m_service->isInitialized());

    using namespace model::events;
    m_subscriber.subscribe<DidSignIn>([this](const DidSignIn&) { didSignIn(); });
    m_subscriber.subscribe<DidSignOut>([this](const DidSignOut&) { refreshMenus(); });
    m_subscriber.subscribe<AuthorizationSignInFailed>([this](const AuthorizationSignInFailed&) { refreshMenus(); });
    m_subscriber.subscribe<RefreshTokenSignInFailed>([this](const RefreshTokenSignInFailed&) { refreshMenus(); });
    m_subscriber.subscribe<ProductOpenStorePage>(
        [this](const ProductOpenStorePage& event) { openStorePage(event.productId); });
    m_subscriber.subscribe<IsFetchingFromServerChanged>([this](const IsFetchingFromServerChanged&) { refreshMenus(); });
    m_subscriber.subscribe<IsRefreshingAllProductsChanged>(
        [this](const IsRefreshingAllProductsChanged&) { refreshIsRefreshingAllProducts(); });
    m_subscriber.subscribe<RequestContentLocation>([this](const RequestContentLocation&) { chooseContentLocation(false); });
    m_subscriber.subscribe<RequestContentLocationWithScan>(
        [this](const RequestContentLocationWithScan&) { chooseContentLocation(true); });
    m_subscriber.subscribe<RequestDownloadLocation>([this](const RequestDownloadLocation&) { chooseDownloadLocation(); });
    m_subscriber.subscribe<OpenManual>([](const OpenManual&) { openDocumentNextToExecutable(kManualFileName); });
    m_subscriber.subscribe<OpenMigrationGuide>(
        [](const OpenMigrationGuide&) { openDocumentNextToExecutable(kMigrationGuideFileName); });
    m_subscriber.subscribe<OpenEULA>([](const OpenEULA&) { openDocumentNextToExecutable(kEulaFileName); });
    m_subscriber.subscribe<ContactSupport>([](const ContactSupport&) { openContactPage(); });

    // Subscribing and setting `m_service` come first, so events published during initialization
    // are received and their handlers find the service.
    m_service->initialize();
    refreshMenus();
}

void MainComponent::refreshMenus()
{
    // JUCE delivers this change asynchronously, so several events in a row can end in a single
    // menu update.
    menuItemsChanged();
}

void MainComponent::didSignIn()
{
    QUARN_CHECK(m_service != nullptr);
    if (m_service != nullptr)
        m_service->refreshAllProducts();
    refreshMenus();
}

void MainComponent::refreshIsRefreshingAllProducts()
{
    QUARN_CHECK(m_service != nullptr);
    refreshMenus();
}

void MainComponent::openStorePage(model::ProductId id)
{
    if (m_service != nullptr)
        gui::openStorePage(m_service->getProduct(id));
}

void MainComponent::chooseContentLocation(bool thenScan)
{
    QUARN_CHECK(m_service != nullptr);
    if (m_service == nullptr)
        return;
    const auto* location = m_service->getTargetContentLocation();
    if (location == nullptr)
        return; // no target partner, or none of its content locations is known
    // The partner is fixed when the chooser opens, so the chosen folder goes to that partner even
    // if the target changes before the user answers.
    const auto partner = m_service->getTargetPartnerId();
    openDirectoryChooser("Choose your content location", startFolder(location->location),
                         [this, partner, thenScan](const std::optional<std::string>& folder) {
                             if (!folder)
                                 return;
                             QUARN_CHECK(m_service != nullptr);
                             // The service may have closed while the chooser was open, so the
                             // pointer is tested again instead of being captured.
                             if (m_service == nullptr)
                                 return;
                             // The folder is stored before the scan is requested, so that the
                             // request follows the new location.
                             m_service->setContentLocation(partner, *folder);
                             if (thenScan)
                                 m_service->requestScanAllMissingOwnedProducts(partner);
                         });
}

void MainComponent::chooseDownloadLocation()
{
    QUARN_CHECK(m_service != nullptr);
    // The current download location is read only when a target partner is set; without one no
    // chooser opens.
    if (m_service == nullptr || !m_service->getCoreService().hasTargetPartner())
        return;
    const auto& current = m_service->getCoreService().getDownloadLocation();
    openDirectoryChooser("Choose your download location", startFolder(current),
                         [this](const std::optional<std::string>& folder) {
                             if (!folder)
                                 return;
                             QUARN_CHECK(m_service != nullptr);
                             if (m_service != nullptr)
                                 m_service->setDownloadLocation(*folder);
                         });
}

void MainComponent::openDirectoryChooser(const juce::String& title, const juce::File& initialFolder,
                                         std::function<void(const std::optional<std::string>&)> callback)
{
    // The chooser lives in m_fileChooser, which this component owns: the seam never answers once
    // the chooser is replaced or gone, so `this` is alive whenever the callback runs.
    util::model::folderChooserLauncher()(
        m_fileChooser, title, initialFolder, getTopLevelComponent(),
        [callback = std::move(callback)](const juce::File& result) {
            const auto path = result.getFullPathName();
            // An empty path or a folder that does not exist counts as no choice, so callbacks get
            // either an existing path or `std::nullopt`.
            if (path.isNotEmpty() && result.exists())
                callback(path.toStdString());
            else
                callback(std::nullopt);
        });
}

void MainComponent::paint(juce::Graphics& g)
{
    // The constructor declares the component opaque, which obliges it to paint its whole area;
    // otherwise stale pixels could show through.
    g.fillAll(getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));
}

void MainComponent::resized()
{
    measureWindowBorders();
    // A request planned before the frame was known gets the limits with the frame together with
    // its new place and size, when it is planned again: set here, they would first pull the
    // window within them where it is.
    if (m_windowBorders && !m_sizing.plannedWithoutFrame())
        applyResizeLimits(resizeLimits(*m_windowBorders, m_fixedSize, menuBarHeight(), m_workArea));
    layoutChildren();
    planAgainWithFrame();
}

void MainComponent::childBoundsChanged(juce::Component*)
{
    // Puts a child that changed its own bounds back in place. JUCE does not notify for unchanged
    // bounds, so the nested calls end once the children sit where the layout wants them.
    layoutChildren();
}

void MainComponent::parentHierarchyChanged()
{
    // The native window may have been created, replaced or removed, and the limits keeper is tied
    // to one native handle.
    keepSizeLimits();
}

juce::StringArray MainComponent::getMenuBarNames()
{
    // The order must match the indices in `getMenuForIndex`.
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

// Nothing to do: every menu item is a command item, which the command manager invokes itself.
void MainComponent::menuItemSelected(int, int) {}

void MainComponent::setWindowSize(bool resizable, int width, int height)
{
    measureWindowBorders();
    m_workArea = findWorkArea();
    applySizePlan(m_sizing.plan({.resizable = resizable, .width = width, .height = height}, menuBarHeight(),
                                m_window->isFullScreen(), m_windowBorders, m_workArea));
    // The frame may have been learned while the window moved.
    planAgainWithFrame();
}

void MainComponent::measureWindowBorders()
{
    // Borders are measured until they are first known and then kept, so calling this often is
    // cheap.
    if (!m_windowBorders)
        m_windowBorders = computeWindowBorder();
}

void MainComponent::planAgainWithFrame()
{
    // The first test stops re-entry: setting the window's bounds in `applySizePlan` triggers
    // `resized` and `WindowMoves`, and both lead back here.
    if (m_applyingSizePlan || !m_sizing.plannedWithoutFrame())
        return;
    measureWindowBorders();
    if (!m_windowBorders)
        return;
    const auto workArea = findWorkArea();
    const auto plan = m_sizing.planWithFrame(*m_windowBorders, menuBarHeight(), m_window->isFullScreen(), workArea);
    if (plan) {
        // Replaced only together with a new plan, so the limits `resized` computes rest on the
        // same work area as the applied plan.
        m_workArea = workArea;
        applySizePlan(*plan);
    }
}

void MainComponent::applySizePlan(const WindowSizePlan& plan)
{
    const juce::ScopedValueSetter<bool> applying(m_applyingSizePlan, true);
    // Set before the window changes, because the `resized` calls that follow read it for both the
    // limits and the layout.
    m_fixedSize = plan.fixedSize;
    if (plan.clientBounds) {
        // The window takes its new place and size in one step, which the new limits hold: they
        // must not pull it to their size where it is first (past the screen's edge, when it grows),
        // nor may the content's size reach it before its place does.
        if (plan.limits)
            takeResizeLimits(*plan.limits);
        // Before this is the window's content, the window takes the content's size with it.
        if (m_window->getContentComponent() != this)
            setSize(plan.clientBounds->getWidth(), plan.clientBounds->getHeight());
        m_window->setBounds(*plan.clientBounds);
        // `takeResizeLimits` does not update the native keeper, so that happens here, once the
        // window has its new bounds.
        keepSizeLimits();
    } else {
        if (plan.limits)
            applyResizeLimits(*plan.limits);
        // The window may keep its size, in which case `resized` would not run, yet a changed
        // `m_fixedSize` still needs a new layout.
        layoutChildren();
    }
}

WorkArea MainComponent::findWorkArea() const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = displays.getDisplayForRect(m_window->getScreenBounds());
    if (display == nullptr)
        display = displays.getPrimaryDisplay();
    if (display == nullptr)
        return {};
    auto area = display->userArea;
    // The framework's user area on X11 is the whole display: the window manager's work area
    // leaves out its panels.
    if (const auto desktop = platform::desktopWorkArea()) {
        // The desktop's area may span several displays, so it is cut to this one. At scale 1, a
        // display at (1920, 0) of 1920 by 1080 and a desktop area at (0, 30) of 3840 by 1050 give
        // (1920, 30), 1920 by 1050.
        const auto panelsLeftOut = area.getIntersection(
            displays.physicalToLogical(juce::Rectangle<int>(desktop->x, desktop->y, desktop->width, desktop->height)));
        // When the two areas do not overlap, the display's own user area stays in use.
        if (!panelsLeftOut.isEmpty())
            area = panelsLeftOut;
    }
    return area;
}

void MainComponent::applyResizeLimits(const ResizeLimits& limits)
{
    if (m_appliedLimits == limits)
        return;
    // Recorded before the window is touched: `setResizeLimits` may resize it, and the nested
    // `resized` call then finds equal limits and stops.
    m_appliedLimits = limits;
    m_window->setResizeLimits(limits.minWidth, limits.minHeight, limits.maxWidth, limits.maxHeight);
    keepSizeLimits();
}

// Changes the limits while leaving the window where it is. The caller must then set bounds within
// them and call `keepSizeLimits`; a later `applyResizeLimits` with equal limits does nothing.
void MainComponent::takeResizeLimits(const ResizeLimits& limits)
{
    if (m_appliedLimits == limits)
        return;
    m_appliedLimits = limits;
    // The window's own setResizeLimits would also bring the window within them where it is.
    if (auto* constrainer = m_window->getConstrainer())
        constrainer->setSizeLimits(limits.minWidth, limits.minHeight, limits.maxWidth, limits.maxHeight);
    else
        m_window->setResizeLimits(limits.minWidth, limits.minHeight, limits.maxWidth, limits.maxHeight);
}

void MainComponent::keepSizeLimits()
{
    auto* peer = m_window->getPeer();
    if (peer == nullptr) {
        m_sizeLimitsKeeper.reset();
        return;
    }
    // A keeper serves one native window, so a new peer with another handle needs a new one.
    if (!m_sizeLimitsKeeper || m_sizeLimitsKeeper->nativeWindow() != peer->getNativeHandle())
        m_sizeLimitsKeeper = std::make_unique<platform::WindowSizeLimitsKeeper>(peer->getNativeHandle());
    if (!m_appliedLimits)
        return;
    // The limits without the native frame, in the system's pixels, as the window system's own
    // constraints are written.
    juce::BorderSize<int> frame;
    if (const auto& present = peer->getFrameSizeIfPresent())
        frame = *present;
    const double scale = peer->getPlatformScaleFactor();
    const auto scaled = [scale](int size, int frameSize) {
        // Only the size is scaled; the frame is subtracted as reported. With scale 2 and a frame
        // of 10, a limit of 900 becomes 1790.
        const double value = scale * static_cast<double>(size) - static_cast<double>(frameSize);
        // Clamping in double before the cast avoids overflow: the largest int at scale 2 stays the
        // largest int, and a limit smaller than the frame becomes 1.
        return static_cast<int>(std::clamp(value, 1.0, static_cast<double>(std::numeric_limits<int>::max())));
    };
    m_sizeLimitsKeeper->keep({.minWidth = scaled(m_appliedLimits->minWidth, frame.getLeftAndRight()),
                              .minHeight = scaled(m_appliedLimits->minHeight, frame.getTopAndBottom()),
                              .maxWidth = scaled(m_appliedLimits->maxWidth, frame.getLeftAndRight()),
                              .maxHeight = scaled(m_appliedLimits->maxHeight, frame.getTopAndBottom())});
}

void MainComponent::layoutChildren()
{
    // Either child may be missing: the content during construction, the menu bar after the service
    // has closed. Without a menu bar no height is passed for it.
    const auto bounds = gui::layoutChildren(
        getWidth(), getHeight(), m_menuBar ? std::optional<int>(menuBarHeight()) : std::nullopt, m_fixedSize);
    if (m_menuBar)
        m_menuBar->setBounds(bounds.menuBar);
    if (m_rmlComponent)
        m_rmlComponent->setBounds(bounds.content);
}

// Without a native window the borders are unknown, and `measureWindowBorders` tries again at its
// next call.
std::optional<MainComponent::WindowBorders> MainComponent::computeWindowBorder() const
{
    auto* peer = m_window->getPeer();
    if (peer == nullptr)
        return std::nullopt;
    std::optional<WindowBorders> reported;
    if (const auto frame = peer->getFrameSizeIfPresent()) {
        // The values go in as left, right, bottom, top, which differs from the top, left, bottom,
        // right order of JUCE's `BorderSize`.
        reported = WindowBorders{frame->getLeft(), frame->getRight(), frame->getBottom(), frame->getTop()};
    }
    return measuredBorders(reported, platform::isWindowManagerRunning());
}

int MainComponent::menuBarHeight()
{
    // Planning, limits and layout all take the height from here, so the window's size and the
    // content's place agree.
    return getLookAndFeel().getDefaultMenuBarHeight();
}

} // namespace velk::gui
