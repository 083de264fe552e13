/*
 * Owns what the user interface runs on (renderer, file store, products service, menu commands and
 * data binder) and connects these parts. initGfx builds them in order of need and hands the
 * service closures that reach back into the render and file interfaces; shutdownGfx therefore
 * releases the service before those. Requests for notifications and confirmations pass through to
 * the binder and are dropped while there is none. Work for the interface is queued here and run by
 * runRmlUpdateCallbacks, or posted to the message loop. Sign-in redirects arrive as a command line
 * and end in calls on the service.
 */
#include "util/model/ControllerContext.h"

#include "application/ServiceSettings.h"
#include "application/Settings.h"
#include "debug/Log.h"
#include "debug/RepeatedLineLimiter.h"
#include "gfx/RenderContext.h"
#include "model/ProductsService.h"
#include "resources/EmbeddedResources.h"
#include "util/model/MenuCommandTarget.h"
#include "util/model/ProductsServiceRmlDataBinder.h"
#include "util/model/RedirectUrl.h"
#include "util/rml/FileInterface.h"
#include "util/rml/ResourceControllerRmlUiRenderInterface.h"

#include <Rml/Context.h>
#include <Rml/Core.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace velk::util::model {

// The state is shared with closures that capture the context itself and look up the members here
// when they run, so they see a null pointer after a reset.
struct ControllerContext::PImpl {
    std::unique_ptr<quarn::gfx::RenderContext> renderContext;
    std::unique_ptr<rml::ResourceControllerRmlUiRenderInterface> renderInterface;
    std::unique_ptr<rml::FileInterface> fileInterface;
    // Null outside the span between makeProductsServiceDataBinder and
    // destroyProductsServiceDataBinder.
    std::unique_ptr<ProductsServiceRmlDataBinder> productsServiceDataBinder;
    /** The command manager's first target: the commands of the service `productsService` holds. */
    std::unique_ptr<MenuCommandTarget> menuCommands;
    // Callbacks for the next runRmlUpdateCallbacks, in the order they were added.
    std::vector<Callback> rmlUpdateCallbacks;
    // Called without a check for an empty function, so the constructor must be given a real one.
    std::function<void(std::string_view)> registerCurrentUserId;
    Options options;
    /** Dropped with the context: posted callbacks that find it gone do nothing. */
    std::shared_ptr<ControllerContext*> alive;
    /** What a redirect lacks: any local program can send redirects, so each kind is at most one
        line per interval with a count. */
    quarn::debug::RepeatedLineLimiter redirectWithoutCode{quarn::debug::kWarn};
    quarn::debug::RepeatedLineLimiter redirectWithoutHint{quarn::debug::kWarn};
    quarn::debug::RepeatedLineLimiter redirectUnknownPartner{quarn::debug::kWarn};
};

ControllerContext::ControllerContext(gsl::not_null<const application::Settings*> settings_,
                                     std::function<void(std::string_view)> registerCurrentUserId,
                                     Options options)
    : m_pimpl(std::make_unique<PImpl>())
    , settings(settings_)
{
    m_pimpl->registerCurrentUserId = std::move(registerCurrentUserId);
    m_pimpl->options = std::move(options);
    // Holds only the address of this context. Sharing it does not keep the context itself alive.
    m_pimpl->alive = std::make_shared<ControllerContext*>(this);
}

ControllerContext::~ControllerContext() = default;

// Message thread. Can replace an earlier set of objects: the new service is in place before the
// old one is released.
void ControllerContext::initGfx(std::unique_ptr<quarn::gfx::RenderContext> renderContext)
{
    const auto imageCacheFolder = std::filesystem::path(settings->saveDirectory) / "img_cache";

    QUARN_CHECK(renderContext != nullptr);
    m_pimpl->renderContext = std::move(renderContext);

    m_pimpl->renderInterface.reset();
    // Without a render context there is no render interface either; the closures below test for
    // that, and registering an image then returns false.
    if (m_pimpl->renderContext) {
        m_pimpl->renderInterface = std::make_unique<rml::ResourceControllerRmlUiRenderInterface>(
            *m_pimpl->renderContext,
            rml::ResourceControllerRmlUiRenderInterface::Config{
                .cacheDirectory = imageCacheFolder.string(),
                .placeholderImage = "svg/product-thumbnail-placeholder.svg",
                .cacheMaxAgeHours = rml::CacheHours{168},
                .memoryBudgetBytes = 52'428'800,
                .trust = m_pimpl->options.trust,
                .clock = {},
                .evictionPeriod = std::chrono::milliseconds(2000),
            });
    }

    // The store is filled before the service exists, since the service's task thread may add its
    // own data to it.
    m_pimpl->fileInterface = std::make_unique<rml::FileInterface>();
    for (const auto& resource : resources::embeddedResources())
        m_pimpl->fileInterface->store().registerEntry(resource.data, resource.size,
                                                      {resource.name, resource.nameLength});

    // The options given to the constructor win over the settings: trust in every case, the timeout
    // only when one is set.
    auto serviceSettings = application::makeProductsServiceSettings(*settings);
    serviceSettings.trust = m_pimpl->options.trust;
    if (m_pimpl->options.networkTimeout)
        serviceSettings.networkTimeout = *m_pimpl->options.networkTimeout;

    auto registerUserId = [this](std::string_view userId) {
        QUARN_CHECK(juce::MessageManager::getInstance()->existsAndIsLockedByCurrentThread());
        m_pimpl->registerCurrentUserId(userId);
    };
    // Looks up the render interface at each call instead of capturing a pointer to it, which a
    // later reset would leave dangling.
    auto registerUrlResource = [this](std::string url) {
        QUARN_CHECK(juce::MessageManager::getInstance()->existsAndIsLockedByCurrentThread());
        return m_pimpl->renderInterface && m_pimpl->renderInterface->registerRemoteImage(std::move(url), {356, 320});
    };
    // The service's task thread: the store takes its own locks. The interface outlives the
    // service (shutdownGfx releases the service first).
    auto registerDataAsFile = [this](std::string&& data, const std::string& name) {
        auto* files = m_pimpl->fileInterface.get();
        return files != nullptr && files->store().addResource(std::move(data), name);
    };

    // Addresses of a dropped catalogue: the new list registers again those it shows.
    auto releaseUrlResources = [this](std::vector<std::string> kept) {
        QUARN_CHECK(juce::MessageManager::getInstance()->existsAndIsLockedByCurrentThread());
        if (auto* renderInterface = m_pimpl->renderInterface.get())
            renderInterface->forgetRemoteImagesExcept(kept);
    };

    auto service = std::make_unique<velk::model::ProductsService>(
        &eventBroadcaster, serviceSettings, std::move(registerUserId), std::move(registerUrlResource),
        std::move(registerDataAsFile), std::move(releaseUrlResources));
    // After the swap the local holds the previous service, or null on the first call, and keeps it
    // alive until the end of the function.
    std::swap(productsService, service);
    // The new target is in place before the one it replaces goes, and goes before its service.
    auto commands = std::make_unique<MenuCommandTarget>(&productsService->getCoreService(), [this] {
        const auto* binder = m_pimpl->productsServiceDataBinder.get();
        return binder != nullptr && binder->isDialogShown();
    });
    // Replaces the previous target, which the swap below moves into the local so that it can be
    // released.
    commandManager.setFirstCommandTarget(commands.get());
    commandManager.registerAllCommandsForTarget(commands.get());
    std::swap(m_pimpl->menuCommands, commands);
    commands.reset();
    service.reset();

    // Sent asynchronously: listeners are called from the message loop later, not from within this
    // function.
    serviceCreatedBroadcaster.sendChangeMessage();
}

void ControllerContext::shutdownGfx()
{
    // Synchronous, so the listeners have finished with the service before it is destroyed below.
    serviceClosingBroadcaster.sendSynchronousChangeMessage();
    // The manager must not reach the service's command target once the service is gone.
    commandManager.setFirstCommandTarget(nullptr);
    m_pimpl->menuCommands.reset();
    // Goes before the interfaces, because its closures and its task thread use them.
    productsService.reset();
    noteTeardownStep("service");
    // The context may be null, if initGfx was given none or was not called.
    if (m_pimpl->renderContext)
        m_pimpl->renderContext->shutdown();
    m_pimpl->renderContext.reset();
    noteTeardownStep("render context");
    m_pimpl->renderInterface.reset();
    noteTeardownStep("render interface");
    m_pimpl->fileInterface.reset();
    noteTeardownStep("file interface");
}

quarn::gfx::RenderContext* ControllerContext::getRenderContext() const
{
    return m_pimpl->renderContext.get();
}

rml::ResourceControllerRmlUiRenderInterface* ControllerContext::getRenderInterface() const
{
    return m_pimpl->renderInterface.get();
}

rml::FileInterface* ControllerContext::getFileInterface() const
{
    return m_pimpl->fileInterface.get();
}

gsl::not_null<velk::model::events::EventBroadcaster*> ControllerContext::getEventBroadcaster()
{
    return &eventBroadcaster;
}

void ControllerContext::makeProductsServiceDataBinder(gsl::not_null<Rml::Context*> context)
{
    QUARN_CHECK(m_pimpl->productsServiceDataBinder == nullptr);
    // The old binder goes first: its destructor removes the data model by name, which would
    // otherwise take the new binder's model with it.
    m_pimpl->productsServiceDataBinder.reset();
    // Needs a live Rml context, which is remembered below so that later requests can wake it.
    m_pimpl->productsServiceDataBinder = std::make_unique<ProductsServiceRmlDataBinder>(this, context);
    rmlContext = context;
}

void ControllerContext::destroyProductsServiceDataBinder()
{
    m_pimpl->productsServiceDataBinder.reset();
    // From here on, new callbacks and refresh requests are still recorded but wake no context.
    rmlContext = nullptr;
    noteTeardownStep("binder");
}

ProductsServiceRmlDataBinder* ControllerContext::getProductsServiceDataBinder() const
{
    return m_pimpl->productsServiceDataBinder.get();
}

bool ControllerContext::hasProductsServiceDataBinder() const
{
    return m_pimpl->productsServiceDataBinder != nullptr;
}

void ControllerContext::clearDocumentsOnProductsServiceDataBinder()
{
    // A missing binder is reported and the call then does nothing.
    QUARN_CHECK(m_pimpl->productsServiceDataBinder != nullptr);
    if (auto* binder = m_pimpl->productsServiceDataBinder.get())
        binder->clearDocuments();
}

void ControllerContext::setupDocumentsOnProductsServiceDataBinder()
{
    QUARN_CHECK(m_pimpl->productsServiceDataBinder != nullptr);
    if (auto* binder = m_pimpl->productsServiceDataBinder.get()) {
        binder->setupDocuments();
    }
}

// Queues the callback for the next runRmlUpdateCallbacks and asks the Rml context for an update
// without delay, so that it does not wait for the next input. Without a context it stays queued.
void ControllerContext::addRmlUpdateCallback(Callback callback)
{
    m_pimpl->rmlUpdateCallbacks.push_back(std::move(callback));
    if (rmlContext)
        rmlContext->RequestNextUpdate(0);
}

// Runs the queued callbacks, then at most one refresh of the product view. Returns whether there
// was anything to do; a requested refresh counts even if no binder is there to carry it out.
bool ControllerContext::runRmlUpdateCallbacks()
{
    // Takes the queue out first: a callback may add another one, which would otherwise change the
    // vector during the loop. The added one runs at the next call.
    auto callbacks = std::exchange(m_pimpl->rmlUpdateCallbacks, {});
    for (auto& callback : callbacks)
        callback(this);
    bool refreshed = false;
    if (needsProductViewRefresh) {
        // Cleared before the refresh, so a request made during it is kept for the next call. One
        // made by a callback above is served in this call.
        needsProductViewRefresh = false;
        if (auto* binder = m_pimpl->productsServiceDataBinder.get())
            binder->refreshProductView();
        refreshed = true;
    }
    return !callbacks.empty() || refreshed;
}

// Runs the callback from the message loop, outside the current update. It may be posted and then
// find the context destroyed, so it holds a weak pointer and does nothing in that case.
void ControllerContext::addOutOfRmlUpdateCallback(Callback callback)
{
    juce::MessageManager::callAsync(
        [alive = std::weak_ptr<ControllerContext*>(m_pimpl->alive), callback = std::move(callback)] {
            if (const auto context = alive.lock())
                callback(*context);
        });
}

// Many requests before the next update cost one refresh, because they only set a flag.
void ControllerContext::requestProductViewRefresh()
{
    needsProductViewRefresh = true;
    if (rmlContext)
        rmlContext->RequestNextUpdate(0);
}

void ControllerContext::registerSetWindowSize(SetWindowSizeCallback callback)
{
    QUARN_CHECK(callback != nullptr);
    if (m_setWindowSizeCallback) {
        // This condition is false on this path, so it reports the second registration. The first
        // callback stays; clearSetWindowSize must run before another can be set.
        QUARN_CHECK(m_setWindowSizeCallback == nullptr);
        return;
    }
    m_setWindowSizeCallback = std::move(callback);
}

void ControllerContext::clearSetWindowSize() noexcept
{
    m_setWindowSizeCallback = nullptr;
}

void ControllerContext::setWindowSize(bool resizable, int width, int height)
{
    // Without a registered callback the request is dropped.
    if (m_setWindowSizeCallback)
        m_setWindowSizeCallback(resizable, width, height);
}

void ControllerContext::displayNotification(int key, const NotificationDetails& details)
{
    if (auto* binder = m_pimpl->productsServiceDataBinder.get())
        binder->displayNotification(key, details);
}

void ControllerContext::requestConfirmation(const AlertDetails& details)
{
    // Without a binder the alert is dropped, and neither of its callbacks is run from here.
    if (auto* binder = m_pimpl->productsServiceDataBinder.get())
        binder->requestConfirmation(details);
}

void ControllerContext::refreshProductStates(const std::vector<velk::model::ProductId>& ids)
{
    if (auto* binder = m_pimpl->productsServiceDataBinder.get())
        binder->refreshProductStates(ids);
}

void ControllerContext::declineConfirmation()
{
    if (auto* binder = m_pimpl->productsServiceDataBinder.get())
        binder->declineConfirmation();
}

bool ControllerContext::releaseUrlResource(const std::string& source)
{
    // Lifts the render interface's hold on the source before RmlUi drops the texture, so that the
    // next use can load the image again. The result is RmlUi's own answer.
    if (auto* renderInterface = m_pimpl->renderInterface.get())
        renderInterface->allowImageReload(source);
    return Rml::ReleaseTexture(source, Rml::GetRenderInterface());
}

void ControllerContext::processCommandLine(std::string_view commandLine) const
{
    // A pointer to const, used for queries only. The calls that change the service go through
    // productsService, which a const method can still do because the pointer does not pass its
    // constness on.
    const auto* service = productsService.get();
    if (service == nullptr || !service->isInitialized())
        return;
    const auto url = parseRedirectUrl(commandLine, settings->authRedirectUri);
    // A command line that holds no redirect for the configured address is ignored without a
    // report.
    if (!url)
        return;
    if (url->base.empty()) {
        static constexpr std::string_view path = quarn::debug::trimSourcePath(__FILE__);
        quarn::debug::reportAssertion("url->isWellFormed()", path, static_cast<std::uint32_t>(__LINE__));
        return;
    }
    const auto info = extractInfo(*url);
    // The redirect comes from outside: what it lacks is reported, not a broken promise.
    if (!info.code)
        m_pimpl->redirectWithoutCode.add("Sign-in redirect without \"code\"");
    if (!info.partnerHint)
        m_pimpl->redirectWithoutHint.add("Sign-in redirect without \"kc_idp_hint\"");

    switch (decideRedirect(info, service->isInitialized(), service->hasRefreshToken())) {
    case RedirectAction::kNone:
        return;
    case RedirectAction::kSignIn: {
        // A missing hint becomes an empty string, which is then looked up like any other.
        const std::string hint = info.partnerHint.value_or(std::string());
        const auto& partners = service->getAvailablePartners();
        const auto targetPartner = std::ranges::find_if(
            partners, [&](const velk::model::Partner& partner) { return partner.authAlias == hint; });
        // Only reported: the sign-in goes on, with a redirect address computed without a partner's
        // own.
        if (targetPartner == partners.end())
            m_pimpl->redirectUnknownPartner.add(fmt::format("Sign-in redirect names no known partner: \"{}\"", hint));
        // A view into the partner's string, so it is used up by computeAuthRedirectUri before
        // signIn can touch the service's state.
        std::optional<std::string_view> appCallback;
        if (targetPartner != partners.end() && targetPartner->redirectUrl)
            appCallback = *targetPartner->redirectUrl;
        auto redirectUri = settings->computeAuthRedirectUri(hint, appCallback);
        // Reads the code without a check: decideRedirect must choose kSignIn only when there is
        // one. The same holds for the partner hint in the case below.
        productsService->signIn({*info.code, settings->authClientId, std::move(redirectUri), info.state},
                                info.partnerHint);
        return;
    }
    case RedirectAction::kRedirectFromPartner:
        productsService->redirectFromPartner(*info.partnerHint, info.state);
        return;
    }
}

// Tells the optional probe which part has just been released, so the order of the teardown can be
// observed from outside.
void ControllerContext::noteTeardownStep(std::string_view step) const
{
    if (m_pimpl->options.teardownProbe)
        m_pimpl->options.teardownProbe(step);
}

} // namespace velk::util::model
