/*
 * Hosts the program's UI documents in a headless engine, so that tests can drive the data binder
 * and watch its event callbacks. Construction sets up the controller's graphics first, then the
 * engine that borrows the controller's file interface and, when drawing, its render interface. The
 * binder comes later through makeBinderAndDocuments, which binds the callbacks before any document
 * loads. Teardown runs the other way: binder, engine, graphics. Callback counts and window-size
 * requests gather in the fixture's own fields for tests to read.
 */
#include "BinderFixture.h"

#include "gfx/RenderContext.h"
#include "model/ProductsService.h"
#include "support/JuceEnvironment.h"
#include "util/rml/FileInterface.h"
#include "util/rml/ResourceControllerRmlUiRenderInterface.h"
#include "util/rml/RmlUiOpenGlComponent.h"

#include <Rml/Context.h>
#include <Rml/ElementDocument.h>
#include <Rml/Log.h>

#include <gtest/gtest.h>

namespace tovlin::test {

const std::vector<std::string>& binderCallbackNames()
{
    // Only names in this list get bound, so a handler or kept name missing from it is silently
    // ignored.
    static const std::vector<std::string> names = {
        "updateApp", "signOut", "toggleGridView", "inspectSearchFilterChanged", "productInspectShowAssets",
        "productInspectShowMissingAssets", "setSortBy", "toggleSortOrder", "clearSortBy", "refreshProducts",
        "retrySearch", "closeProductInspect", "clearProductInspect", "closeSettings", "clearSettings", "openSettings",
        "openTovlinVersion", "openStatusPage", "openAccountPage", "selectContentLocation", "selectDownloadLocation",
        "setImportFlow", "setConcurrentDownloads", "confirmReply", "confirmClosed", "toggleConfirmDoNoAskAgain",
        "canceldownloadProduct", "openStorePage", "productsScroll", "repairDownloadMissingFile",
        "repairSearchLocation", "performDeselectProductsAction", "performDownloadAction", "performCancelAction",
        "performRepairAction", "performUpdateAction", "performScanRequestAction", "performRemoveAction",
        "toggleIgnoreFileSizeMismatch", "toggleShowNonFeaturedUpdates", "toggleInstallLocationConfirmation",
        "setTargetPartner", "clearTargetConnect", "connectToPartner", "changeDownloadLocation",
        "notificationClickClose", "notificationClose", "notificationAnimationEnd", "notificationClosed",
        "stackedViewTransitionEnd", "alertClick", "alertClose", "alertBgkFadeOut", "alertAnimationEnd", "menuOpen",
        "menuClose", "menuStopPropagation", "actionItemsSelectedOnly", "actionItemsAll"};
    return names;
}

BinderFixture::BinderFixture(std::unique_ptr<quarn::gfx::RenderContext> renderContext,
                             velk::localbackend::CatalogueOptions catalogue)
    : BackendControllerFixture(catalogue)
{
    // Taken before the move below empties the pointer, since the choice is needed again for the
    // engine options and the texture.
    const bool draws = renderContext != nullptr;
    controller->initGfx(draws ? std::move(renderContext) : quarn::gfx::makeGpuRenderContext());
    controller->registerSetWindowSize(
        [this](bool resizable, int width, int height) { windowSizes.emplace_back(resizable, width, height); });
    Rml::Testing::HeadlessEngine::Options engineOptions;
    engineOptions.files = controller->getFileInterface();
    if (draws) {
        engineOptions.render_interface = controller->getRenderInterface();
        engineOptions.font_file = "fonts/inter.ttf";
    }
    engine = std::make_unique<Rml::Testing::HeadlessEngine>(engineOptions);
    // The headless engine draws no pictures: the open screen's splash image stands as a texture.
    if (!draws)
        engine->Render().AddTexture("images/open-screen.png", {480, 320});
}

BinderFixture::~BinderFixture()
{
    // The engine may still hold the controller's render interface, so it goes before the graphics
    // shut down. A test may already have made this call itself: the binder check and the reset of
    // an empty pointer make a second one harmless.
    closeBinderAndEngine();
    controller->shutdownGfx();
}

void BinderFixture::closeBinderAndEngine()
{
    // The binder was made on the engine's context, so it must be gone before the engine is.
    if (controller->hasProductsServiceDataBinder()) {
        controller->clearDocumentsOnProductsServiceDataBinder();
        controller->destroyProductsServiceDataBinder();
    }
    engine.reset();
}

void BinderFixture::makeBinderAndDocuments(std::map<std::string, Handler> handlers, const std::set<std::string>& kept)
{
    controller->makeProductsServiceDataBinder(&engine->GetContext());
    auto* binder = controller->getProductsServiceDataBinder();
    for (const auto& name : binderCallbackNames()) {
        auto handler = handlers.contains(name) ? handlers.at(name) : Handler{};
        // An empty slot for the binder's own callback, handed over by address for kept names only.
        // The lambda shares ownership, which keeps that address valid as long as the binding
        // lives.
        auto own = std::make_shared<Rml::DataEventFunc>();
        binder->bindEventCallbackForTest(
            name,
            [this, name, handler, own](Rml::DataModelHandle model, Rml::Event& event, const Rml::VariantList& arguments) {
                // Counting comes first, whichever branch follows. A test's handler wins over a
                // kept callback; a name with neither is only counted, so one "menuOpen" event just
                // makes calls["menuOpen"] 1.
                ++calls[name];
                if (handler)
                    handler(event, arguments);
                else if (*own)
                    (*own)(model, event, arguments);
            },
            kept.contains(name) ? own.get() : nullptr);
    }
    loadAndSetUpDocuments();
}

void BinderFixture::reloadDocuments()
{
    controller->clearDocumentsOnProductsServiceDataBinder();
    // RmlUi puts off destroying a closed document until its context updates, hence the step before
    // loading again. The pointers are dropped first because they dangle after it. The binder and
    // its callbacks stay, so counts carry on across a reload.
    for (Rml::ElementDocument* loaded : documents)
        loaded->Close();
    documents.clear();
    update();
    loadAndSetUpDocuments();
}

void BinderFixture::loadAndSetUpDocuments()
{
    // The index pairs each path with its z-index, so both lists must keep the same order; a failed
    // load does not shift the later ones.
    for (std::size_t i = 0; i < kBinderDocuments.size(); ++i) {
        const std::string& path = kBinderDocuments[i];
        Rml::ElementDocument* loaded = engine->LoadFile(path);
        EXPECT_NE(loaded, nullptr) << path;
        // EXPECT_NE records the failure but carries on, so a null document has to be skipped here.
        if (loaded != nullptr) {
            // Stacked as the host stacks them.
            loaded->SetProperty("z-index", std::to_string(velk::util::rml::RmlUiOpenGlComponent::kDocumentZIndices[i]));
            documents.push_back(loaded);
        }
    }
    controller->setupDocumentsOnProductsServiceDataBinder();
    update();
}

const std::set<std::string>& BinderFixture::screenCallbacks()
{
    static const std::set<std::string> names = {
        "openSettings", "openTovlinVersion",   "openStatusPage", "openAccountPage", "closeSettings",
        "clearSettings", "closeProductInspect", "updateApp",      "menuOpen",        "menuClose",
        "menuStopPropagation", "stackedViewTransitionEnd"};
    return names;
}

std::vector<std::string> BinderFixture::engineWarnings() const
{
    // Rebuilt from the engine's whole message log at each call, so earlier warnings show up again
    // after a reload.
    std::vector<std::string> warnings;
    for (const auto& message : engine->System().Messages())
        if (message.type == Rml::Log::LT_WARNING || message.type == Rml::Log::LT_ERROR)
            warnings.push_back(message.text);
    return warnings;
}

} // namespace tovlin::test
