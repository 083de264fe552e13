#include "util/model/ActionHandles.h"

#include "application/SignInUrls.h"
#include "gfx/RenderContext.h"
#include "localbackend/LocalBackend.h"
#include "model/ProductsService.h"
#include "support/JuceEnvironment.h"
#include "support/TemporaryDirectory.h"
#include "support/TestLogger.h"
#include "util/model/AlertDetails.h"
#include "util/model/ControllerContext.h"
#include "util/model/FailedChecks.h"
#include "util/model/ProductsServiceRmlDataBinder.h"
#include "util/model/ShownModel.h"
#include "util/model/TestSettings.h"

#include "testing/HeadlessEngine.h"

#include <Rml/Context.h>
#include <Rml/ElementDocument.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace tovlin::test {
namespace {

using ::testing::Each;
using ::testing::Eq;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using velk::model::DownloadCustomLocation;
using velk::model::DryRun;
using velk::model::ProductExists;
using velk::model::ProductId;
using velk::util::model::AlertDetails;
using velk::util::model::ControllerContext;
using velk::util::model::DownloadActionType;
using velk::util::model::handleDownloadAction;
namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::chrono::seconds kWait{60};
#else
constexpr std::chrono::seconds kWait{20};
#endif

// Picking another location in a download confirmation, as the dialog handler does: the stored
// location callback re-runs the whole flow for that location. Its re-run replaces the alert that
// holds the callback (the address sanitizer build checks that nothing of it is touched after), and
// once no confirmation is needed it installs there, on the local backend.
TEST(ActionHandlesServiceTest, AnotherLocationReRunsTheFlowAndInstallsThereOnceNothingNeedsAsking)
{
    TemporaryDirectory folder;
    const std::string redirectUri = signInRedirectUri();
    auto started = startSignInBackend();
    ASSERT_TRUE(started.has_value());
    auto& backend = **started;
    const auto& clientId = backend.identity().options().clientId;
    const auto settings = makeControllerSettings(folder.path(), backend.baseUrl(), clientId);

    TestLogger log;
    Rml::Testing::HeadlessEngine engine;
    ControllerContext::Options options;
    options.trust = velk::backend::TlsTrust{backend.caFile()};
    ControllerContext controller(&settings, [](std::string_view) {}, options);
    controller.initGfx(quarn::gfx::makeGpuRenderContext());
    controller.makeProductsServiceDataBinder(&engine.GetContext());
    auto& service = *controller.productsService;

    // Signed in, the catalogue's first page in.
    service.initialize();
    ASSERT_TRUE(pumpMessagesUntil([&] { return service.getAuthUrl().has_value(); }, kWait));
    const auto challenge = service.beginSignIn();
    ASSERT_TRUE(challenge.has_value());
    const auto code = backend.identity().authorize({clientId, redirectUri, challenge->codeChallenge, "S256"});
    ASSERT_TRUE(code.has_value());
    service.signIn({*code, clientId, redirectUri, challenge->state}, std::nullopt);
    const velk::model::ProductData* product = nullptr;
    ASSERT_TRUE(pumpMessagesUntil(
        [&] {
            if (service.isFetchingFromServer())
                return false;
            for (const auto* candidate : service.getVisibleProducts()) {
                if (candidate->isOwned && candidate->install.exists == ProductExists::kMissing)
                    product = candidate;
            }
            return product != nullptr;
        },
        kWait));
    const ProductId id = product->id;
    const std::string description = product->variantName
                                        ? "You are about to download and install " + product->name + " - "
                                              + *product->variantName + "."
                                        : "You are about to download and install " + product->name + ".";

    std::vector<std::string> calls;
    const velk::util::model::DownloadAction action =
        [&calls, id](gsl::not_null<ControllerContext*> context, const std::optional<DownloadCustomLocation>& location,
                     DryRun dryRun) {
            calls.push_back(std::string(dryRun == DryRun::kYes ? "dry " : "real ") + (location ? location->path : "-"));
            return context->productsService->downloadProduct(id, location, dryRun);
        };
    const ShownModel shown(&engine.GetContext(), [&] { engine.Step(0); });
    const auto chooserOptions = [&] {
        std::vector<std::string> listed;
        for (std::size_t i = 0; i < shown.size("confirmAlerts[0].chooserOptions"); ++i)
            listed.push_back(shown.text("confirmAlerts[0].chooserOptions[" + std::to_string(i) + "]"));
        std::erase(listed, "Browse custom location..."); // the chooser's own last entry
        return listed;
    };
    // Picks the location in the open confirmation's chooser; the dialog handler calls the stored
    // callback, whose re-run replaces the alert.
    const auto pick = [&](const std::string& path) {
        ASSERT_EQ(shown.size("confirmAlerts"), 1u);
        Rml::ElementDocument* chooser = engine.Load("<rml><body data-model='ProductsService'><p id='pick' "
                                                    "data-event-click=\"changeDownloadLocation('" + path +
                                                    "')\">p</p></body></rml>");
        ASSERT_NE(chooser, nullptr);
        engine.Step(0);
        chooser->GetElementById("pick")->DispatchEvent(Rml::EventId::Click, Rml::Dictionary());
        chooser->Close();
        engine.Step(0);
    };

    // The setting on: the download asks, with the product's own text.
    handleDownloadAction(&controller, DownloadActionType::kDownload, false, false, action, std::nullopt);
    ASSERT_EQ(shown.size("confirmAlerts"), 1u);
    EXPECT_EQ(shown.text("confirmAlerts[0].tittle"), "Download Product");
    EXPECT_EQ(shown.text("confirmAlerts[0].desc") + shown.text("confirmAlerts[0].descHtml"), description);
    const std::string defaultLocation = shown.text("confirmAlerts[0].chooserValue");
    EXPECT_THAT(chooserOptions(), ElementsAre(defaultLocation));

    // Another location: the flow runs again for it and asks again, offering it.
    const std::string first = (folder.path() / "picked" / "first").string();
    pick(first);
    ASSERT_EQ(shown.size("confirmAlerts"), 1u);
    EXPECT_EQ(shown.text("confirmAlerts[0].chooserValue"), first);
    EXPECT_THAT(chooserOptions(), ElementsAre(defaultLocation, first));
    EXPECT_THAT(calls, ElementsAre("dry -", "dry " + first));
    controller.runRmlUpdateCallbacks();
    controller.runRmlUpdateCallbacks();

    // With the setting off nothing needs asking: the re-run closes the alert and installs there.
    service.setInstallLocationConfirmation(false);
    const std::string second = (folder.path() / "picked" / "second").string();
    pick(second);
    EXPECT_EQ(shown.size("confirmAlerts"), 0u);
    EXPECT_THAT(calls, ElementsAre("dry -", "dry " + first, "dry " + second, "real " + second));
    ASSERT_TRUE(pumpMessagesUntil([&] { return !service.getProductTaskInfo(id).has_value(); }, kWait));
    const auto* installed = service.getProduct(id);
    ASSERT_NE(installed, nullptr);
    EXPECT_EQ(installed->install.exists, ProductExists::kComplete);
    EXPECT_EQ(installed->install.location, second);
    // The marker is written beside the message thread.
    EXPECT_TRUE(pumpMessagesUntil([&] { return fs::is_regular_file(fs::path(second) / ".product_version"); }, kWait));
    EXPECT_FALSE(fs::exists(fs::path(first) / ".product_version"));
    EXPECT_EQ(shown.size("notifications"), 0u);
    // No documents are loaded here: the sign-in reactions' open-screen steps report the missing view.
    EXPECT_THAT(failedChecks(log), Each(Eq("targetElement != nullptr")));

    controller.destroyProductsServiceDataBinder();
    controller.shutdownGfx();
}

} // namespace
} // namespace tovlin::test
