#pragma once

#include "gui/WindowSizeRules.h"
#include "model/Identities.h"
#include "model/events/EventSubscriber.h"
#include "util/model/ControllerContext.h"
#include "util/rml/RmlUiOpenGlComponent.h"

#include <gsl/pointers>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velk::platform {
class WindowSizeLimitsKeeper;
} // namespace velk::platform

namespace velk::gui {

/** The main window's content: the framework-drawn menu bar ("File", "Products", "Help") across the
    top and the user interface's host component below it. Decides the window's size rules: a size
    request of the user interface pins the window or makes it resizable, and the resize limits
    take in the native frame once it is known. Starts the products service and answers its
    requests that need the desktop (folder choosers, documents, web pages); refreshes the menus
    when the sign-in state or the service's activity changes. Message thread. */
class MainComponent : public juce::Component, public juce::MenuBarModel, public juce::ChangeListener {
public:
    using WindowBorders = gui::WindowBorders;

    /** Shows the menu bar, asks for the first window size (fixed 900 x 500 of user interface),
        creates the host component, which creates the products service, then starts the service
        with this component's listeners on its events. */
    MainComponent(gsl::not_null<juce::ResizableWindow*> window, gsl::not_null<util::model::ControllerContext*> context,
                  util::rml::RmlUiOpenGlComponent::Options rmlOptions = {});
    ~MainComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void childBoundsChanged(juce::Component* child) override;
    /** The window's native window may be a new one (JUCE makes it anew when its style changes):
        the limits are kept in its hints. */
    void parentHierarchyChanged() override;

    juce::StringArray getMenuBarNames() override;
    /** The command items of a menu, each described by the context's command manager. */
    juce::PopupMenu getMenuForIndex(int topLevelMenuIndex, const juce::String& menuName) override;
    /** Nothing: the command manager runs the chosen command. */
    void menuItemSelected(int menuItemId, int topLevelMenuIndex) override;

    /** The user interface asks for a resizable window or a fixed one of width x height; the menu
        bar's height is added. The window, frame included, is made to fit the work area of its
        display (smaller where it would not) and centred there; a request made before the frame
        is known is made again once it is (the window manager frames a window after it is shown).
        In full screen only the placement of the user interface changes. */
    void setWindowSize(bool resizable, int width, int height);

    /** The context's service-closing message (sent just before the service goes): the listeners
        and the menu bar go, and the service is forgotten. */
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    // For tests.
    [[nodiscard]] const std::optional<FixedSize>& fixedSize() const noexcept { return m_fixedSize; }
    [[nodiscard]] const std::optional<ResizeLimits>& appliedLimits() const noexcept { return m_appliedLimits; }
    /** The work area the last size request fitted the window to. */
    [[nodiscard]] const WorkArea& workArea() const noexcept { return m_workArea; }
    [[nodiscard]] juce::MenuBarComponent* menuBar() const noexcept { return m_menuBar.get(); }
    [[nodiscard]] util::rml::RmlUiOpenGlComponent* rmlComponent() const noexcept { return m_rmlComponent.get(); }
    [[nodiscard]] model::ProductsService* service() const noexcept { return m_service; }
    [[nodiscard]] std::size_t listenerCount() const noexcept { return m_subscriber.subscriptionCount(); }

private:
    /** Binds the context's service, subscribes the listeners, initialises the service. */
    void initService();
    /** The menu bar reads the commands' states again (asynchronously). */
    void refreshMenus();
    void didSignIn();
    void refreshIsRefreshingAllProducts();
    void openStorePage(model::ProductId id);
    /** Asks for the target partner's content folder, then sets it (and with `thenScan` asks for a
        scan of the partner's missing owned products). */
    void chooseContentLocation(bool thenScan);
    void chooseDownloadLocation();
    /** Opens a folder chooser (the previous one goes); `callback` gets the chosen folder as UTF-8
        when one was chosen and exists, else nothing, once. */
    void openDirectoryChooser(const juce::String& title, const juce::File& initialFolder,
                              std::function<void(const std::optional<std::string>&)> callback);
    void layoutChildren();
    /** Measures the native frame while it is not known. */
    void measureWindowBorders();
    /** Gives the window the limits, size and place of a size plan, the size and place in one
        step (in full screen: lays the children out). */
    void applySizePlan(const WindowSizePlan& plan);
    /** Once the frame is known, plans the last size request again when it was planned without
        it, so the window with its frame fits the work area. Not while a plan is being applied. */
    void planAgainWithFrame();
    /** Gives the window these limits unless they are the ones it has, bringing it within them
        where it is, and keeps them in the window manager's hints. */
    void applyResizeLimits(const ResizeLimits& limits);
    /** Gives the window these limits unless they are the ones it has, for the bounds it gets next:
        it stays as it is until then, and the caller keeps them in the hints after. */
    void takeResizeLimits(const ResizeLimits& limits);
    /** Keeps the applied limits in the window manager's size hints of the window's current
        native window, from now on: JUCE's own move leaves them out until the server reports a new
        geometry, which a move to where the window is never gets, and a fixed window would look
        resizable. */
    void keepSizeLimits();
    /** The work area of the window's display (the primary one while it is on none), less the
        panels the window manager keeps clear. */
    [[nodiscard]] WorkArea findWorkArea() const;
    /** The native frame of the window's desktop peer, or nothing while it is not known. */
    [[nodiscard]] std::optional<WindowBorders> computeWindowBorder() const;
    [[nodiscard]] int menuBarHeight();

    gsl::not_null<juce::ResizableWindow*> m_window;
    gsl::not_null<util::model::ControllerContext*> m_context;
    /** Bound by `initService`, cleared by the service-closing message. */
    model::ProductsService* m_service = nullptr;
    model::events::EventSubscriber m_subscriber;
    std::unique_ptr<juce::MenuBarComponent> m_menuBar;
    std::unique_ptr<util::rml::RmlUiOpenGlComponent> m_rmlComponent;
    std::unique_ptr<juce::FileChooser> m_fileChooser;
    std::optional<FixedSize> m_fixedSize;
    std::optional<WindowBorders> m_windowBorders;
    std::optional<ResizeLimits> m_appliedLimits;
    /** The last size request, and whether it was planned with the frame. */
    WindowSizing m_sizing;
    /** Set while a size plan is applied: the window's own moves then change nothing. */
    bool m_applyingSizePlan = false;
    /** Found at each size request; the limits set once the frame is known keep within it. */
    WorkArea m_workArea;
    /** Keeps the applied limits in the hints of the window's native window while it has one. */
    std::unique_ptr<platform::WindowSizeLimitsKeeper> m_sizeLimitsKeeper;
    /** Told of the window's moves: the frame is learned with the window manager's reparenting,
        which may move the window without resizing it. */
    class WindowMoves;
    std::unique_ptr<WindowMoves> m_windowMoves;
};

} // namespace velk::gui
