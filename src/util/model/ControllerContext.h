#pragma once

#include "backend/TlsTrust.h"
#include "model/Identities.h"
#include "model/events/EventBroadcaster.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gsl/pointers>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace Rml {
class Context;
}

namespace quarn::gfx {
class RenderContext;
}

namespace velk::application {
struct Settings;
}

namespace velk::model {
class ProductsService;
}

namespace velk::util::rml {
class FileInterface;
class ResourceControllerRmlUiRenderInterface;
} // namespace velk::util::rml

namespace velk::util::model {

class ProductsServiceRmlDataBinder;
struct AlertDetails;
struct NotificationDetails;

/** The object the application shell, the host component, the data binder and every view share.
    It owns the event bus and the command manager for its whole life; between `initGfx` and
    `shutdownGfx` the product service with its menu command target, the render context, the render
    interface with its image cache and the file interface; between `makeProductsServiceDataBinder`
    and `destroyProductsServiceDataBinder` the data binder.

    Thread: the message thread, except `registerDataAsFile` (the service's task thread), which
    the resource store serialises. */
class ControllerContext {
public:
    using Callback = std::function<void(gsl::not_null<ControllerContext*>)>;
    using SetWindowSizeCallback = std::function<void(bool resizable, int width, int height)>;

    /** What the program's settings record does not say. */
    struct Options {
        /** The certificate authorities the service's and the image cache's connections trust
            besides the system's (the local backend's in tests and local builds). */
        backend::TlsTrust trust;
        /** The service's network time-out (ProductsService::Settings::networkTimeout); nothing
            keeps the service's own. Longer only in tests that hold a request. */
        std::optional<std::chrono::milliseconds> networkTimeout;
        /** Hears each step of the teardown by name, in order ("binder", "service",
            "render context", "render interface", "file interface", and the host's own). */
        std::function<void(std::string_view)> teardownProbe;
    };

    ControllerContext(gsl::not_null<const application::Settings*> settings,
                      std::function<void(std::string_view)> registerCurrentUserId, Options options = {});
    ~ControllerContext();
    ControllerContext(const ControllerContext&) = delete;
    ControllerContext& operator=(const ControllerContext&) = delete;

    /** Builds the render interface over `renderContext`, the file interface with the embedded
        resources and the (not yet initialised) service; each replaces one held before. */
    void initGfx(std::unique_ptr<quarn::gfx::RenderContext> renderContext);
    /** The closing message (synchronous, while the service exists), then the service, the render
        context (shut down first), the render interface and the file interface go, in this order. */
    void shutdownGfx();

    [[nodiscard]] quarn::gfx::RenderContext* getRenderContext() const;
    [[nodiscard]] rml::ResourceControllerRmlUiRenderInterface* getRenderInterface() const;
    [[nodiscard]] rml::FileInterface* getFileInterface() const;
    [[nodiscard]] gsl::not_null<velk::model::events::EventBroadcaster*> getEventBroadcaster();

    /** Destroys the binder it replaces (a failed check when there is one), then builds one for
        `context` and remembers the context. */
    void makeProductsServiceDataBinder(gsl::not_null<Rml::Context*> context);
    void destroyProductsServiceDataBinder();
    [[nodiscard]] bool hasProductsServiceDataBinder() const;
    /** The binder, or null. */
    [[nodiscard]] ProductsServiceRmlDataBinder* getProductsServiceDataBinder() const;
    void clearDocumentsOnProductsServiceDataBinder();
    /** The binder wires the open screen, settings, product inspect and manage-products documents. */
    void setupDocumentsOnProductsServiceDataBinder();
    /** With a binder: shows or pulses the toast under `key`; else nothing. */
    void displayNotification(int key, const NotificationDetails& details);
    /** With a binder: shows the confirmation (one at a time); else nothing. */
    void requestConfirmation(const AlertDetails& details);

    /** Runs `callback` at the next frame step, right after the engine's update, and asks for that
        step at once. */
    void addRmlUpdateCallback(Callback callback);
    /** Called by the frame step after the engine's update: runs the callbacks queued so far (those
        queued meanwhile wait a step) and a requested product-view refresh. True when anything ran:
        the host then updates the engine once more. */
    bool runRmlUpdateCallbacks();
    /** Runs `callback` later on the message loop, outside any engine update, render or dispatch. */
    void addOutOfRmlUpdateCallback(Callback callback);
    /** The next frame step refreshes the visible product cards. */
    void requestProductViewRefresh();

    /** Installs the main component's window-size hook once; later ones are dropped. */
    void registerSetWindowSize(SetWindowSizeCallback callback);
    /** Removes the installed hook (its owner is going away); a later one may be installed. */
    void clearSetWindowSize() noexcept;
    void setWindowSize(bool resizable, int width, int height);

    /** The binder answers its open confirmation "no" and closes it, which runs its no callback;
        nothing without a binder or a confirmation. */
    void declineConfirmation();

    /** Lets a remote image load again and drops the engine's textures of `source`; true when the
        engine released any. */
    bool releaseUrlResource(const std::string& source);

    /** The sign-in redirect a second instance passed on its command line: signs in (signed out)
        or takes a connected partner account (signed in, with a hint). Code and state are never
        logged; what a redirect lacks is a warning, each kind at most one line per interval with
        a count. */
    void processCommandLine(std::string_view commandLine) const;

    /** Tells the teardown probe, if any, that `step` has run (the host uses it for its steps). */
    void noteTeardownStep(std::string_view step) const;

    /** With a binder: the products' cards and the inspector show their current state again. */
    void refreshProductStates(const std::vector<velk::model::ProductId>& ids);

    bool needsProductViewRefresh = false;
    /** Products whose download, repair or update the user confirmed and that wait for the request
        to be made (a confirmation's answer runs after its slide-out): they show queued meanwhile. */
    std::unordered_set<velk::model::ProductId> answeredRequests;

private:
    struct PImpl;
    std::unique_ptr<PImpl> m_pimpl;
    SetWindowSizeCallback m_setWindowSizeCallback;

public:
    Rml::Context* rmlContext = nullptr;
    velk::model::events::EventBroadcaster eventBroadcaster;
    gsl::not_null<const application::Settings*> settings;
    juce::ApplicationCommandManager commandManager;
    std::unique_ptr<velk::model::ProductsService> productsService;
    juce::ChangeBroadcaster serviceCreatedBroadcaster;
    juce::ChangeBroadcaster serviceClosingBroadcaster;
};

} // namespace velk::util::model
