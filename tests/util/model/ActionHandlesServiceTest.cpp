#include "util/model/ActionHandles.h"

#include "application/SignInUrls.h"
#include "debug/Log.h"
#include "gfx/RenderContext.h"
#include "localbackend/LocalBackend.h"
#include "model/ProductsService.h"
#include "model/details/ProductsCacheStream.h"
#include "model/details/ProductsCacheTree.h"
#include "support/JuceEnvironment.h"
#include "support/TemporaryDirectory.h"
#include "support/TestLogger.h"
#include "util/model/AlertDetails.h"
#include "util/model/ControllerContext.h"
#include "support/FixtureNamesakes.h"
#include "support/FileContent.h"
#include "support/FolderSnapshot.h"
#include "util/model/FailedChecks.h"
#include "util/model/ProductsServiceRmlDataBinder.h"
#include "util/model/RecordingLauncher.h"
#include "util/model/ShownModel.h"
#include "util/model/SignedInBinderFixture.h"
#include "util/model/TestSettings.h"
#include "util/rml/ViewFixture.h"
#include "util/model/detail/ProductsServiceRmlDataBinderNotifications.h"
#include "util/rml/ElementLookup.h"
#include "util/rml/ProductCard.h"
#include "util/rml/ProductCardService.h"
#include "util/rml/FakeCardService.h"
#include "util/rml/ProductFooter.h"

#include "testing/HeadlessEngine.h"
#include "util/text/StringHelpers.h"

#include <Rml/Context.h>
#include <Rml/ElementDocument.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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
using tovlin::test::findNamesakes;
using tovlin::test::Namesakes;
using tovlin::test::ownedMissingCandidates;
namespace fs = std::filesystem;

/** A path as the toasts show it: cut in the middle to one line. */
std::string toastPath(const fs::path& path)
{
    return velk::util::text::shortenPathInMiddle(path.string(), velk::util::model::binder::kToastPathCharacters);
}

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

// The window's own way to an install and back, as a user takes it: the card's Download through
// the location box (Continue on its proposed folder, or on a parent picked with "Browse custom
// location..."), into an empty content folder; then Scan Location opened on the product's folder,
// Repair and Remove. For a partner that keeps products in brand folders and for one that does
// not. Every install lands below its content folder or chosen parent, the folder above the names
// the program made: a link planted later at the brand folder (or, without brands, the product's
// folder) is refused by every later step, and nothing changes where it leads.
class WindowInstallTest : public SignedInBinderFixture {
protected:
    std::uint32_t productCount() const override { return 36; }

    void SetUp() override
    {
        SignedInBinderFixture::SetUp();
        if (HasFatalFailure())
            return;
        makeWindowHandles();
    }
    /** The product card's service, the box's buttons and the partner tabs over the current
        controller. */
    void makeWindowHandles()
    {
        card = velk::util::rml::makeProductCardService(controller.get());
        // The partners' tabs give their partners back as the documents see them, 4 in the upper half.
        const auto tab = [](int partner) {
            return "<p id='tab-" + std::to_string(partner) + "' data-event-click='setTargetPartner("
                   + std::to_string((std::int64_t{4} << 32) + partner) + ")'>t</p>";
        };
        buttons = load(R"rml(<p id="yes" data-event-click="confirmReply(true); confirmClosed()">y</p>
            <p id="browse" data-event-click="changeDownloadLocation('Browse custom location...')">b</p>)rml"
                       + tab(1) + tab(2));
        ASSERT_NE(buttons, nullptr);
    }
    /** Quits the program and starts it again over the same folders (`whileQuit` runs between),
        signed in with the stored session; waits until the start's list, owned products and
        install checks are done. */
    void restartWindow(const std::function<void()>& whileQuit = {})
    {
        card.reset();
        buttons = nullptr;
        ASSERT_NO_FATAL_FAILURE(restartBinder(whileQuit));
        ASSERT_TRUE(waitForPartners());
        ASSERT_NO_FATAL_FAILURE(makeWindowHandles());
        ASSERT_TRUE(settled());
        // Without the screens' documents the start's sign-in reactions report the views they miss.
        EXPECT_THAT(failedChecks(log), Each(Eq("targetElement != nullptr")));
        log.clear();
    }
    /** Pumps until the service is signed in with a listed catalogue and nothing fetching or
        queued. */
    bool settled()
    {
        auto& service = *controller->productsService;
        return pumpMessagesUntil(
            [&] {
                return service.hasTargetPartner() && !service.isFetchingFromServer()
                       && !service.getVisibleProducts().empty() && service.getFindQueue().empty();
            },
            kBackendWait);
    }
    /** The partner's tab in the header, clicked; waits until its list is in. */
    void openTab(velk::model::PartnerId partner)
    {
        auto& service = *controller->productsService;
        click(partner.value == 1 ? "tab-1" : "tab-2");
        ASSERT_TRUE(pumpMessagesUntil([&] { return service.getTargetPartnerId() == partner; }, kBackendWait))
            << service.getTargetPartnerId().value << " " << testing::PrintToString(failedChecks(log));
        ASSERT_TRUE(settled());
    }
    void TearDown() override
    {
        card.reset();
        SignedInBinderFixture::TearDown();
    }

    void click(const char* id)
    {
        buttons->GetElementById(id)->DispatchEvent(Rml::EventId::Click, Rml::Dictionary());
        engine->Step(0);
    }

    /** An owned product of the partner that is not installed, has a brand and enough files that
        one of them may go missing without the scan losing it; not one of `taken`. */
    std::optional<ProductId> candidate(velk::model::PartnerId partner, const std::vector<ProductId>& taken)
    {
        auto& service = *controller->productsService;
        std::optional<ProductId> found;
        pumpMessagesUntil(
            [&] {
                if (service.isFetchingFromServer())
                    return false;
                for (const auto* product : service.getVisibleProducts()) {
                    if (product->id.partnerId() != partner || !product->isOwned || product->brandName.empty()
                        || product->install.exists != ProductExists::kMissing || std::ranges::count(taken, product->id))
                        continue;
                    const auto version = backend->catalogue().findVersion(product->targetVersionId.value);
                    if (version && std::ranges::count_if(version->assets, &velk::localbackend::FixtureAsset::scannable) >= 5) {
                        found = product->id;
                        return true;
                    }
                }
                return false;
            },
            kBackendWait);
        return found;
    }

    /** The card's Download, Continue on the box's proposed folder, or on one in `chosenParent`
        picked with "Browse custom location..."; the install folder, empty when the product did not
        install. */
    fs::path downloadThroughTheBox(ProductId id, const std::optional<fs::path>& chosenParent = std::nullopt)
    {
        auto& service = *controller->productsService;
        velk::util::rml::startDownloadAction(card, id, DownloadActionType::kDownload);
        EXPECT_EQ(shown().size("confirmAlerts"), 1u);
        if (chosenParent) {
            fs::create_directories(*chosenParent);
            click("browse");
            choose(*chosenParent);
            engine->Step(0);
            EXPECT_EQ(shown().size("confirmAlerts"), 1u);
        }
        click("yes");
        controller->runRmlUpdateCallbacks();
        controller->runRmlUpdateCallbacks();
        EXPECT_TRUE(pumpMessagesUntil([&] { return !service.getProductTaskInfo(id).has_value(); }, kBackendWait));
        const auto* product = service.getProduct(id);
        EXPECT_EQ(toast("Download Failed"), std::nullopt);
        if (product->install.exists != ProductExists::kComplete || !product->install.location)
            return {};
        const fs::path installed = *product->install.location;
        EXPECT_TRUE(pumpMessagesUntil([&] { return fs::is_regular_file(installed / ".product_version"); }, kBackendWait));
        return installed;
    }

    /** Opens the chooser the last launch showed on `folder`, as its Open button does. */
    void choose(const fs::path& folder)
    {
        ASSERT_FALSE(launcher.launches.empty());
        ASSERT_TRUE(launcher.deliver(launcher.launches.size() - 1, juce::File(juce::String::fromUTF8(folder.c_str()))));
    }

    /** Pumps until no scan is queued or running. */
    bool scansEnded()
    {
        auto& service = *controller->productsService;
        return pumpMessagesUntil([&] { return service.getFindQueue().empty() && !service.isFetchingFromServer(); },
                                 kBackendWait);
    }

    /** Closes every toast, as their close buttons do, the last first. */
    void closeToasts()
    {
        for (auto count = shown().size("notifications"); count > 0; --count) {
            Rml::ElementDocument* close = load("<p id='close' data-event-click='notificationClosed(" +
                                               std::to_string(count - 1) + ")'>x</p>");
            ASSERT_NE(close, nullptr);
            close->GetElementById("close")->DispatchEvent(Rml::EventId::Click, Rml::Dictionary());
            engine->Step(0);
            close->Close();
        }
        ASSERT_EQ(shown().size("notifications"), 0u);
    }

    /** How a toast names the product: its name, and its variant's after a dash. */
    std::string toastName(ProductId id)
    {
        const auto* product = controller->productsService->getProduct(id);
        if (product == nullptr)
            return {};
        return product->variantName ? product->name + " - " + *product->variantName : product->name;
    }

    /** The description of the shown toast of that title; nothing when there is none. */
    std::optional<std::string> toast(std::string_view title)
    {
        const auto model = shown();
        for (std::size_t i = 0; i < model.size("notifications"); ++i) {
            const std::string entry = "notifications[" + std::to_string(i) + "]";
            if (model.text(entry + ".tittle") == title)
                return model.text(entry + ".desc");
        }
        return std::nullopt;
    }

    /** A partner whose products a test follows across runs, and the other one. */
    struct PartnerPair {
        const char* name;
        velk::model::PartnerId first;
        velk::model::PartnerId other;
    };
    /** Both ways round: the partner that separates products by brand first, then the other. */
    static constexpr PartnerPair kPartnerPairs[] = {
        {"brand folders first", velk::model::PartnerId{2}, velk::model::PartnerId{1}},
        {"without brand folders first", velk::model::PartnerId{1}, velk::model::PartnerId{2}},
    };

    /** The name the program gives the product's own folder. */
    static std::string folderName(const velk::model::ProductData& product)
    {
        return product.variantName && !product.variantName->empty() && !product.flat
                   ? product.name + " - " + *product.variantName
                   : product.name;
    }

    /** Writes the version's files of the product into the folder, each of its size, all but the
        first scannable one the folder does not hold yet; that one's path. Files the folder holds
        already (another product's of the same name) stay as they are. */
    std::string writeAllButOne(ProductId id, const fs::path& into)
    {
        const auto version =
            backend->catalogue().findVersion(controller->productsService->getProduct(id)->targetVersionId.value);
        EXPECT_TRUE(version.has_value());
        if (!version)
            return {};
        const auto left = std::ranges::find_if(version->assets, [&](const velk::localbackend::FixtureAsset& asset) {
            return asset.scannable && !fs::exists(into / asset.path);
        });
        EXPECT_NE(left, version->assets.end());
        for (const auto& asset : version->assets) {
            if (&asset == &*left || fs::exists(into / asset.path))
                continue;
            fs::create_directories((into / asset.path).parent_path());
            std::ofstream(into / asset.path, std::ios::binary | std::ios::trunc) << std::string(asset.size, 'u');
        }
        return left->path;
    }

    /** Where a case installs: its partner, and whether through a parent picked with "Browse
        custom location..." rather than the proposed folder. */
    struct Place {
        const char* name;
        velk::model::PartnerId partner;
        bool browse;
        [[nodiscard]] bool separatesByBrand() const { return partner == velk::model::PartnerId{2}; }
    };

    /** The partner's tab chosen and a candidate of it taken (added to `taken`). */
    std::optional<ProductId> takeCandidate(velk::model::PartnerId partner, std::vector<ProductId>& taken)
    {
        EXPECT_FALSE(controller->productsService->setTargetPartnerId(partner, DryRun::kNo).has_value());
        const auto id = candidate(partner, taken);
        if (id)
            taken.push_back(*id);
        return id;
    }

    /** The card's Download, its box shown and, with a parent, that parent picked through "Browse
        custom location..."; whether the box shows. */
    bool openTheBox(ProductId id, const std::optional<fs::path>& parent)
    {
        velk::util::rml::startDownloadAction(card, id, DownloadActionType::kDownload);
        if (parent) {
            click("browse");
            if (launcher.launches.empty()
                || !launcher.deliver(launcher.launches.size() - 1, juce::File(juce::String::fromUTF8(parent->c_str()))))
                return false;
            engine->Step(0);
        }
        return shown().size("confirmAlerts") == 1u;
    }

    /** The box's Continue; waits until the product's task has ended. */
    void continueTheBox(ProductId id)
    {
        click("yes");
        controller->runRmlUpdateCallbacks();
        controller->runRmlUpdateCallbacks();
        EXPECT_TRUE(pumpMessagesUntil([&] { return !controller->productsService->getProductTaskInfo(id).has_value(); },
                                      kBackendWait));
    }

    /** Scan Location on the product's card, the chooser opened on `folder`; waits for the scan. */
    void scanLocation(ProductId id, const fs::path& folder)
    {
        card->findProductBrowseForDirectory(id);
        controller->getEventBroadcaster()->handleUpdateNowIfNeeded();
        choose(folder);
        EXPECT_TRUE(scansEnded());
    }

    /** The card's Repair, or Remove, waited for. */
    void repair(ProductId id)
    {
        velk::util::rml::startDownloadAction(card, id, DownloadActionType::kRepair);
        EXPECT_TRUE(pumpMessagesUntil([&] { return !controller->productsService->getProductTaskInfo(id).has_value(); },
                                      kBackendWait));
    }
    void remove(ProductId id)
    {
        card->removeProduct(id);
        EXPECT_TRUE(pumpMessagesUntil([&] { return !controller->productsService->getProductTaskInfo(id).has_value(); },
                                      kBackendWait));
    }

    RecordingLauncher launcher;
    std::shared_ptr<velk::util::rml::ProductCardService> card;
    Rml::ElementDocument* buttons = nullptr;
};

TEST_F(WindowInstallTest, EveryStepOfTheWindowWorksBelowTheFolderAboveTheNamesItMade)
{
    using velk::model::PartnerId;
    auto& service = *controller->productsService;
    // Only the steps below count: without the screens' documents the sign-in's own steps report
    // the views they miss.
    log.clear();
    struct Case {
        const char* name;
        PartnerId partner;
        bool browse; ///< a parent picked with "Browse custom location..." rather than the proposed folder
    };
    const Case cases[] = {
        {"brand folders, proposed folder", PartnerId{2}, false},
        {"brand folders, chosen parent", PartnerId{2}, true},
        {"no brand folders, proposed folder", PartnerId{1}, false},
        {"no brand folders, chosen parent", PartnerId{1}, true},
    };
    std::vector<ProductId> taken;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const bool separatesByBrand = testCase.partner == PartnerId{2};
        ASSERT_FALSE(service.setTargetPartnerId(testCase.partner, DryRun::kNo).has_value());
        const auto id = candidate(testCase.partner, taken);
        ASSERT_TRUE(id.has_value());
        taken.push_back(*id);
        const velk::model::ProductData product = *service.getProduct(*id);
        const fs::path root = testCase.browse ? folder.path() / ("chosen " + std::to_string(taken.size()))
                                              : fs::path(service.getContentLocations().at(testCase.partner).location);
        if (testCase.browse)
            fs::create_directories(root);
        else
            ASSERT_FALSE(fs::exists(root / product.brandName)) << "the content folder holds the brand already";

        // Download, through the box.
        velk::util::rml::startDownloadAction(card, *id, DownloadActionType::kDownload);
        ASSERT_EQ(shown().size("confirmAlerts"), 1u);
        if (testCase.browse) {
            click("browse");
            ASSERT_FALSE(launcher.launches.empty());
            ASSERT_TRUE(launcher.deliver(launcher.launches.size() - 1, juce::File(juce::String::fromUTF8(root.c_str()))));
            engine->Step(0);
            ASSERT_EQ(shown().size("confirmAlerts"), 1u);
        }
        const fs::path installFolder = fs::path(shown().text("confirmAlerts[0].chooserValue"));
        EXPECT_EQ(installFolder.parent_path(), separatesByBrand ? root / product.brandName : root);
        // Continue: the request is made two frame steps after the box has gone.
        click("yes");
        controller->runRmlUpdateCallbacks();
        controller->runRmlUpdateCallbacks();
        ASSERT_TRUE(service.getProductTaskInfo(*id).has_value());
        ASSERT_TRUE(pumpMessagesUntil([&] { return !service.getProductTaskInfo(*id).has_value(); }, kBackendWait));
        EXPECT_EQ(toast("Download Failed"), std::nullopt);
        ASSERT_EQ(service.getProduct(*id)->install.exists, ProductExists::kComplete);
        EXPECT_EQ(service.getProduct(*id)->install.location, installFolder.string());
        ASSERT_TRUE(pumpMessagesUntil([&] { return fs::is_regular_file(installFolder / ".product_version"); },
                                      kBackendWait));

        // Scan Location, opened on the product's own folder, after one of its files went.
        const auto version = backend->catalogue().findVersion(product.targetVersionId.value);
        ASSERT_TRUE(version.has_value());
        const auto gone = std::ranges::find_if(version->assets, &velk::localbackend::FixtureAsset::scannable);
        ASSERT_TRUE(fs::remove(installFolder / gone->path));
        card->findProductBrowseForDirectory(*id);
        controller->getEventBroadcaster()->handleUpdateNowIfNeeded();
        ASSERT_FALSE(launcher.launches.empty());
        EXPECT_EQ(launcher.launches.back().folder, installFolder.string());
        ASSERT_TRUE(launcher.deliver(launcher.launches.size() - 1,
                                     juce::File(juce::String::fromUTF8(installFolder.c_str()))));
        ASSERT_TRUE(pumpMessagesUntil([&] { return !service.getProductTaskInfo(*id).has_value(); }, kBackendWait));
        ASSERT_EQ(service.getProduct(*id)->install.exists, ProductExists::kIncomplete);

        // A link planted at the brand folder (the product's folder without brands).
        const fs::path link = separatesByBrand ? installFolder.parent_path() : installFolder;
        const fs::path elsewhere = folder.path() / ("elsewhere " + std::to_string(taken.size()));
        fs::rename(link, elsewhere);
        fs::create_directory_symlink(elsewhere, link);
        const auto before = snapshotFolder(elsewhere);

        // The refused repair's toast is titled for a repair and names the product.
        velk::util::rml::startDownloadAction(card, *id, DownloadActionType::kRepair);
        ASSERT_TRUE(pumpMessagesUntil([&] { return !service.getProductTaskInfo(*id).has_value(); }, kBackendWait));
        EXPECT_EQ(toast("Download Failed"), std::nullopt);
        EXPECT_EQ(toast("Repair Failed"), toastName(*id) + ": " + toastPath(link)
                                              + " is a link to another folder, and nothing is installed through links. "
                                                "Replace it with a folder, or choose another location.");
        EXPECT_EQ(snapshotFolder(elsewhere), before);

        card->removeProduct(*id);
        ASSERT_TRUE(pumpMessagesUntil([&] { return !service.getProductTaskInfo(*id).has_value(); }, kBackendWait));
        EXPECT_EQ(toast("Removal Error"), toastPath(link) + " is a link to another folder, and nothing is removed "
                                                          "through links. Replace it with a folder, then remove the product again.");
        EXPECT_EQ(snapshotFolder(elsewhere), before);
        EXPECT_NE(service.getProduct(*id)->install.exists, ProductExists::kMissing);

        // The next case starts without toasts and with the folder back in place.
        fs::remove(link);
        fs::rename(elsewhere, link);
        closeToasts();
    }
    EXPECT_THAT(failedChecks(log), IsEmpty());
}

// The card's Download through the box, where the download folder holds a link at the name of the
// product's archive (to a user's file longer than the package, or to nowhere): the download fails
// naming the link, and nothing is written, cut or made where it leads.
TEST_F(WindowInstallTest, AnArchiveNameTakenByALinkFailsTheWindowsDownloadNamingIt)
{
    using velk::model::PartnerId;
    auto& service = *controller->productsService;
    log.clear();
    const fs::path downloads = service.getDownloadLocation();
    const fs::path elsewhere = folder.path() / "elsewhere";
    fs::create_directories(elsewhere);
    std::vector<ProductId> taken;
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "a link to nowhere" : "a link to a user's longer file");
        ASSERT_FALSE(service.setTargetPartnerId(PartnerId{2}, DryRun::kNo).has_value());
        const auto id = candidate(PartnerId{2}, taken);
        ASSERT_TRUE(id.has_value());
        taken.push_back(*id);
        const auto version = backend->catalogue().findVersion(service.getProduct(*id)->targetVersionId.value);
        ASSERT_TRUE(version.has_value());
        // Every archive of the product is taken by a link: whichever is fetched first meets one.
        fs::create_directories(downloads);
        std::vector<fs::path> links;
        for (const auto& package : version->packages) {
            const fs::path target = elsewhere / ("user " + std::to_string(package.id) + ".bin");
            if (!dangling)
                std::ofstream(target, std::ios::binary) << std::string(package.size + 4096, 'u');
            links.push_back(downloads / ("tvpack_" + std::to_string(package.id) + "_" + std::to_string(package.size) + ".zip"));
            fs::create_symlink(target, links.back());
        }
        const auto before = snapshotFolder(elsewhere);

        velk::util::rml::startDownloadAction(card, *id, DownloadActionType::kDownload);
        ASSERT_EQ(shown().size("confirmAlerts"), 1u);
        click("yes");
        controller->runRmlUpdateCallbacks();
        controller->runRmlUpdateCallbacks();
        ASSERT_TRUE(pumpMessagesUntil([&] { return !service.getProductTaskInfo(*id).has_value(); }, kBackendWait));
        const auto shownText = toast("Download Failed");
        ASSERT_TRUE(shownText.has_value());
        EXPECT_TRUE(std::ranges::any_of(links, [&](const fs::path& link) {
            return *shownText == toastName(*id) + ": " + toastPath(link)
                                     + " is a link, and no archive is written or read through links. Remove it, or "
                                       "choose another download location.";
        })) << *shownText;
        EXPECT_EQ(service.getProduct(*id)->install.exists, ProductExists::kMissing);
        EXPECT_EQ(snapshotFolder(elsewhere), before);
        for (const auto& link : links) {
            EXPECT_TRUE(fs::is_symlink(link));
            fs::remove(link);
        }
        closeToasts();
    }
    EXPECT_THAT(failedChecks(log), IsEmpty());
}

// Asset lists whose every path lies outside the product's folder (a proxy in between spoiling
// them), met by the install checks of a Refresh as a start makes them: the installs made through
// the box stay Installed on their cards and are not offered for download, and one "Install Check
// Failed" toast names the product whose list was refused, or counts the products; for both kinds
// of partner.
TEST_F(WindowInstallTest, InstallsWhoseAssetListsAreRefusedStayInstalledAndTheToastNamesTheLists)
{
    using velk::model::PartnerId;
    auto& service = *controller->productsService;
    log.clear();
    struct Case {
        const char* name;
        PartnerId partner;
        std::size_t products;
    };
    const Case cases[] = {
        {"brand folders, one product", PartnerId{2}, 1},
        {"no brand folders, two products", PartnerId{1}, 2},
    };
    std::vector<ProductId> taken;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        backend->faults().clear();
        ASSERT_FALSE(service.setTargetPartnerId(testCase.partner, DryRun::kNo).has_value());
        std::vector<std::pair<ProductId, fs::path>> installed;
        for (std::size_t i = 0; i < testCase.products; ++i) {
            const auto id = candidate(testCase.partner, taken);
            ASSERT_TRUE(id.has_value());
            taken.push_back(*id);
            const fs::path installFolder = downloadThroughTheBox(*id);
            ASSERT_FALSE(installFolder.empty());
            installed.emplace_back(*id, installFolder);
        }
        // Only these products' lists are spoilt: the toast tells of them alone.
        for (const auto& [id, installFolder] : installed) {
            backend->faults().spoilAssetLists(
                velk::localbackend::AssetListDefect::kPathsOutside,
                {{"productVariantVersionId", std::to_string(service.getProduct(id)->targetVersionId.value)}});
        }

        service.refreshAllProducts();
        ASSERT_TRUE(service.isRefreshingAllProducts());
        // The Refresh's first page asks for the scans of the installs it restores in the same step.
        ASSERT_TRUE(scansEnded());
        for (const auto& [id, installFolder] : installed) {
            const auto* product = service.getProduct(id);
            ASSERT_NE(product, nullptr);
            EXPECT_EQ(product->install.exists, ProductExists::kComplete);
            EXPECT_EQ(product->install.location, installFolder.string());
            const auto footer = velk::util::rml::deriveProductFooter(*product, card->getImportState(id),
                                                                     card->getProductTaskInfo(id),
                                                                     card->getIgnoreFileSizeMismatch(), false,
                                                                     card->isCheckingInstall(id));
            EXPECT_EQ(footer.action, velk::util::rml::FooterAction::kInstalled);
            EXPECT_TRUE(card->downloadProduct(id, std::nullopt, DryRun::kYes)
                            .errors.isSet(velk::model::DownloadProductErrorType::kAlreadyInstalled));
        }
        EXPECT_EQ(toast("Install Check Failed"),
                  installed.size() == 1
                      ? "The server's list of the files of " + toastName(installed.front().first)
                            + " names places outside its folder, so its install could not be checked. Please "
                              "contact support."
                      : "The server's lists of the files of " + std::to_string(installed.size())
                            + " products name places outside their folders, so their installs could not be "
                              "checked. Please contact support.");
        closeToasts();
    }
    EXPECT_THAT(failedChecks(log), IsEmpty());
}

// Action > All Products > Scan over the content folder of a partner with brand folders, where one
// product is installed and another, whose every file bears a name of the installed one's with
// another size, lies deeper in a folder of its own: the other is recorded where its own copy lies,
// and the installed product's folder stays as it is. Then, without brand folders, the other's
// files copied into an installed product's folder (one missing) and found there by Scan Location:
// the card's Repair replaces none of the installed product's files and names the one it left.
TEST_F(WindowInstallTest, TheWindowsScanAndRepairLeaveAnotherProductsFilesAlone)
{
    using velk::localbackend::FixtureAsset;
    using velk::model::PartnerId;
    auto& service = *controller->productsService;
    log.clear();
    const auto namesakes = [&](const std::function<bool(const Namesakes&)>& takes) {
        return findNamesakes(ownedMissingCandidates(service.getVisibleProducts(), backend->catalogue()), takes);
    };
    const auto writeFile = [](const fs::path& path, std::uint64_t size) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
    };
    Rml::ElementDocument* actions = load(R"rml(<p id="all" data-event-click="actionItemsAll">a</p>
        <p id="scan" data-event-click="performScanRequestAction()">s</p>)rml");
    ASSERT_NE(actions, nullptr);

    {
        SCOPED_TRACE("Action > All Products > Scan");
        ASSERT_FALSE(service.setTargetPartnerId(PartnerId{2}, DryRun::kNo).has_value());
        ASSERT_TRUE(pumpMessagesUntil([&] { return !service.isFetchingFromServer(); }, kBackendWait));
        const auto pair = namesakes([](const Namesakes& candidate) { return candidate.own.empty(); });
        ASSERT_TRUE(pair.has_value());
        const ProductId installed = pair->installed.product->id;
        const ProductId other = pair->other.product->id;
        const fs::path installedFolder = downloadThroughTheBox(installed);
        ASSERT_FALSE(installedFolder.empty());
        const fs::path content = service.getContentLocations().at(PartnerId{2}).location;
        const fs::path ownCopy = content / "Backup" / "Old" / pair->other.product->name;
        for (const auto& asset : pair->other.target.assets)
            writeFile(ownCopy / asset.path, asset.size);
        const auto before = snapshotFolder(installedFolder);

        actions->GetElementById("all")->DispatchEvent(Rml::EventId::Click, Rml::Dictionary());
        actions->GetElementById("scan")->DispatchEvent(Rml::EventId::Click, Rml::Dictionary());
        engine->Step(0);
        controller->getEventBroadcaster()->handleUpdateNowIfNeeded();
        ASSERT_FALSE(launcher.launches.empty());
        EXPECT_EQ(launcher.launches.back().title, "Find multiple products");
        choose(content);
        ASSERT_TRUE(scansEnded());
        EXPECT_EQ(service.getProduct(other)->install.exists, ProductExists::kComplete);
        EXPECT_EQ(service.getProduct(other)->install.location, ownCopy.string());
        EXPECT_EQ(service.getProduct(installed)->install.location, installedFolder.string());
        EXPECT_EQ(snapshotFolder(installedFolder), before);
    }
    {
        SCOPED_TRACE("Repair");
        ASSERT_FALSE(service.setTargetPartnerId(PartnerId{1}, DryRun::kNo).has_value());
        ASSERT_TRUE(pumpMessagesUntil([&] { return !service.isFetchingFromServer(); }, kBackendWait));
        // The other's copy lacks one file of a package that holds a namesake: its repair unpacks
        // that package.
        const auto pair = namesakes(suitsARepair);
        ASSERT_TRUE(pair.has_value());
        const ProductId installed = pair->installed.product->id;
        const ProductId other = pair->other.product->id;
        const auto missing = *ownFileBesideANamesake(*pair);
        const fs::path installedFolder = downloadThroughTheBox(installed);
        ASSERT_FALSE(installedFolder.empty());
        for (const auto& asset : pair->other.target.assets) {
            if (asset.path != missing.path
                && std::ranges::find(pair->shared, asset.path, &FixtureAsset::path) == pair->shared.end())
                writeFile(installedFolder / asset.path, asset.size);
        }
        card->findProductBrowseForDirectory(other);
        controller->getEventBroadcaster()->handleUpdateNowIfNeeded();
        choose(installedFolder);
        ASSERT_TRUE(scansEnded());
        ASSERT_EQ(service.getProduct(other)->install.exists, ProductExists::kIncomplete);
        ASSERT_EQ(service.getProduct(other)->install.location, installedFolder.string());
        // The installed product's files and its protocol record, as they are.
        const auto installedFiles = [&] { return tovlin::test::snapshotOfInstall(installedFolder, pair->installed, true); };
        const auto before = installedFiles();
        ASSERT_EQ(before.size(), pair->installed.target.assets.size() + 1);

        velk::util::rml::startDownloadAction(card, other, DownloadActionType::kRepair);
        ASSERT_TRUE(pumpMessagesUntil([&] { return !service.getProductTaskInfo(other).has_value(); }, kBackendWait));
        EXPECT_EQ(installedFiles(), before);
        const auto shownText = toast("Repair Failed");
        ASSERT_TRUE(shownText.has_value());
        // It names the product repaired and a file of the installed product's.
        EXPECT_TRUE(std::ranges::any_of(pair->installed.target.assets, [&](const velk::localbackend::FixtureAsset& asset) {
            return *shownText == toastName(other) + ": " + toastPath(installedFolder / asset.path)
                                     + " belongs to another product installed in the same folder, so it was not "
                                       "replaced. Scan for this product again to find its own folder.";
        })) << *shownText;
    }
    EXPECT_THAT(failedChecks(log), IsEmpty());
}

/** Where the products cache file records each product, by id (no location: empty). */
std::unordered_map<ProductId, std::string> cachedLocations(const fs::path& saveDirectory)
{
    std::unordered_map<ProductId, std::string> locations;
    juce::FileInputStream input(juce::File(juce::String::fromUTF8((saveDirectory / "ProductsCache").c_str())));
    if (!input.openedOk())
        return locations;
    const auto records = velk::model::details::readSavedInfos(velk::model::details::readProductsCacheTree(input));
    if (!records)
        return locations;
    for (const auto& [id, record] : *records)
        locations[id] = record[velk::model::details::savedinfo::kLocation].toString().toStdString();
    return locations;
}

// Each partner's installs outlive runs that open on the other partner. A product of one partner is
// installed through the box into a chosen parent and one of the other into its content folder;
// the next run opens on the other partner, whose owned list comes in whole, and installs there
// (which writes the products cache); the run after it opens the first partner's tab: its product
// is Installed where it lies, Remove offered, and its Installed list shows it. The cache file
// holds every install's record throughout. Once with the partner that separates products by brand
// first, once the other way round.
TEST_F(WindowInstallTest, EveryPartnersInstallsOutliveRunsThatOpenOnTheOtherPartner)
{
    using velk::model::PartnerId;
    log.clear();
    const fs::path saveDirectory = settings.saveDirectory;
    std::vector<ProductId> taken;
    std::unordered_map<ProductId, std::string> installed;
    // Every install so far stands in the file where it lies (once the latest has reached it).
    const auto expectEveryInstallCached = [&](const std::string& when) {
        ASSERT_TRUE(pumpMessagesUntil([&] { return cachedLocations(saveDirectory).size() >= installed.size(); },
                                      kBackendWait));
        ASSERT_TRUE(pumpMessagesUntil(
            [&] {
                const auto cached = cachedLocations(saveDirectory);
                return std::ranges::all_of(installed, [&](const auto& entry) {
                    return cached.contains(entry.first) && cached.at(entry.first) == entry.second;
                });
            },
            kBackendWait))
            << when;
    };
    const auto install = [&](PartnerId partner, const std::optional<fs::path>& chosenParent) {
        const auto id = candidate(partner, taken);
        EXPECT_TRUE(id.has_value());
        if (!id)
            return ProductId{};
        taken.push_back(*id);
        const fs::path folder = downloadThroughTheBox(*id, chosenParent);
        EXPECT_FALSE(folder.empty());
        if (chosenParent) {
            EXPECT_EQ(folder.string().rfind(chosenParent->string(), 0), 0u) << folder;
        }
        installed[*id] = folder.string();
        return *id;
    };

    for (const auto& testCase : kPartnerPairs) {
        SCOPED_TRACE(testCase.name);
        auto* service = controller->productsService.get();
        ASSERT_NO_FATAL_FAILURE(openTab(testCase.first));
        const fs::path chosen = folder.path() / ("chosen for " + std::to_string(testCase.first.value));
        const ProductId kept = install(testCase.first, chosen);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NO_FATAL_FAILURE(openTab(testCase.other));
        install(testCase.other, std::nullopt);
        ASSERT_NO_FATAL_FAILURE(expectEveryInstallCached("after the first run's installs"));

        // The next run opens on the other partner, the last one shown, and installs there.
        ASSERT_NO_FATAL_FAILURE(restartWindow());
        service = controller->productsService.get();
        ASSERT_EQ(service->getTargetPartnerId(), testCase.other);
        install(testCase.other, std::nullopt);
        ASSERT_NO_FATAL_FAILURE(expectEveryInstallCached("after an install in a run on the other partner"));

        // The run after it, on the other partner again; then the first partner's tab.
        ASSERT_NO_FATAL_FAILURE(restartWindow());
        service = controller->productsService.get();
        ASSERT_EQ(service->getTargetPartnerId(), testCase.other);
        ASSERT_NO_FATAL_FAILURE(openTab(testCase.first));
        const auto* product = service->getProduct(kept);
        ASSERT_NE(product, nullptr);
        EXPECT_EQ(product->install.exists, ProductExists::kComplete);
        EXPECT_EQ(product->install.location, installed.at(kept));
        EXPECT_TRUE(card->canRemoveProduct(kept));
        service->setProductExclusiveStatusFilter(velk::model::ProductExclusiveStatusFilter::kInstalled);
        ASSERT_TRUE(settled());
        EXPECT_TRUE(std::ranges::any_of(service->getVisibleProducts(), [&](const auto* shown) { return shown->id == kept; }));
        service->clearProductExclusiveStatusFilter();
        ASSERT_TRUE(settled());
        ASSERT_NO_FATAL_FAILURE(expectEveryInstallCached("after the first partner's tab"));
    }
    EXPECT_THAT(failedChecks(log), IsEmpty());
}

// A folder of the user's, with a file of theirs in it, at the place of an installed product's
// version marker or of its install protocol record, for a partner with brand folders and for one
// without: products installed through the box, the folders planted, the program restarted over
// the same folders on that partner. The start's check of the install leaves the folder at the
// marker's place as it is, and the card says that the install is not marked and what is in the
// way; the card's Remove leaves the folder at the protocol's place as it is and says the same of
// it. The products cache file is there throughout.
TEST_F(WindowInstallTest, AUsersFolderWhereAnInstallRecordBelongsStaysThroughARestartAndARemoval)
{
    using velk::model::PartnerId;
    const fs::path cache = folder.path() / "save" / "ProductsCache";
    std::vector<ProductId> taken;
    for (const PartnerId partner : {PartnerId{2}, PartnerId{1}}) {
        SCOPED_TRACE(partner == PartnerId{2} ? "brand folders" : "no brand folders");
        log.clear();
        struct Install {
            ProductId id;
            fs::path place; ///< where the user's folder stands
            bool isMarker = false;
            std::map<std::string, EntryIdentity> planted;
        };
        std::vector<Install> installs;
        for (const bool isMarker : {true, false}) {
            auto& service = *controller->productsService;
            ASSERT_FALSE(service.setTargetPartnerId(partner, DryRun::kNo).has_value());
            const auto id = candidate(partner, taken);
            ASSERT_TRUE(id.has_value());
            taken.push_back(*id);
            const fs::path installed = downloadThroughTheBox(*id);
            ASSERT_FALSE(installed.empty());
            const fs::path place = isMarker ? installed / ".product_version"
                                            : installed / ".product_install_protocols" / std::to_string(id->variantId());
            installs.push_back({*id, place, isMarker, {}});
        }
        ASSERT_TRUE(fs::is_regular_file(cache));
        for (auto& install : installs) {
            ASSERT_TRUE(fs::is_regular_file(install.place));
            fs::remove(install.place);
            fs::create_directory(install.place);
            std::ofstream(install.place / "keep.txt") << "the user's";
            install.planted = snapshotFolder(install.place);
        }

        // The program again, on the same partner.
        card.reset();
        ASSERT_NO_FATAL_FAILURE(restartBinder());
        card = velk::util::rml::makeProductCardService(controller.get());
        buttons = load(R"rml(<p id="yes" data-event-click="confirmReply(true); confirmClosed()">y</p>)rml");
        auto& service = *controller->productsService;
        ASSERT_TRUE(waitForPartners());
        ASSERT_FALSE(service.setTargetPartnerId(partner, DryRun::kNo).has_value());
        for (const auto& install : installs) {
            SCOPED_TRACE(install.isMarker ? "the marker's place" : "the protocol's place");
            // The start's check of the install the products cache records.
            ASSERT_TRUE(pumpMessagesUntil(
                [&] {
                    const auto* product = service.getProduct(install.id);
                    return product != nullptr && product->install.exists != ProductExists::kMissing
                           && !service.isFetchingFromServer() && service.getFindQueue().empty()
                           && !service.getProductTaskInfo(install.id).has_value();
                },
                kBackendWait));
            if (install.isMarker) {
                ASSERT_TRUE(pumpMessagesUntil([&] { return card->getInstallRecordInTheWay(install.id).has_value(); },
                                              kBackendWait));
                EXPECT_EQ(service.getProduct(install.id)->install.exists, ProductExists::kComplete);
            } else {
                EXPECT_EQ(card->getInstallRecordInTheWay(install.id), std::nullopt);
                card->removeProduct(install.id);
                ASSERT_TRUE(pumpMessagesUntil([&] { return !service.getProductTaskInfo(install.id).has_value(); },
                                              kBackendWait));
                EXPECT_EQ(service.getProduct(install.id)->install.exists, ProductExists::kMissing);
                EXPECT_EQ(toast("Removal Error"), std::nullopt);
            }
            EXPECT_EQ(snapshotFolder(install.place), install.planted);
            ASSERT_EQ(card->getInstallRecordInTheWay(install.id), install.place.string());
            // What a row of the list says of it.
            EXPECT_EQ(velk::util::rml::installRecordInTheWayText(*card->getInstallRecordInTheWay(install.id), true),
                      install.isMarker
                          ? std::string("Not marked: .product_version")
                          : "Not marked: .product_install_protocols/" + std::to_string(install.id.variantId()));
            EXPECT_GE(log.count(quarn::debug::kWarn, install.place.string() + " is a folder that holds files"), 1u);
        }
        EXPECT_TRUE(fs::is_regular_file(cache));
        // Without the screens' documents the restart's sign-in reports the views it misses.
        EXPECT_THAT(failedChecks(log), Each(Eq("targetElement != nullptr")));
    }
}

// The card's Download through the box into a product folder whose install protocol record is a
// link to a file of the user's, for a partner with brand folders and for one without: the download
// fails, its toast names the link as standing where the product's install record should be (not as
// a link to another folder), and the user's file stays as it was.
TEST_F(WindowInstallTest, ARecordPlaceTakenByALinkToAFileFailsTheWindowsDownloadNamingItSo)
{
    using velk::model::PartnerId;
    auto& service = *controller->productsService;
    log.clear();
    const fs::path elsewhere = folder.path() / "elsewhere";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "notes.txt") << "the user's";
    std::vector<ProductId> taken;
    for (const PartnerId partner : {PartnerId{2}, PartnerId{1}}) {
        SCOPED_TRACE(partner == PartnerId{2} ? "brand folders" : "no brand folders");
        ASSERT_FALSE(service.setTargetPartnerId(partner, DryRun::kNo).has_value());
        const auto id = candidate(partner, taken);
        ASSERT_TRUE(id.has_value());
        taken.push_back(*id);
        velk::util::rml::startDownloadAction(card, *id, DownloadActionType::kDownload);
        ASSERT_EQ(shown().size("confirmAlerts"), 1u);
        const fs::path installFolder = shown().text("confirmAlerts[0].chooserValue");
        const fs::path record = installFolder / ".product_install_protocols" / std::to_string(id->variantId());
        fs::create_directories(record.parent_path());
        fs::create_symlink(elsewhere / "notes.txt", record);
        const auto before = snapshotFolder(elsewhere);

        click("yes");
        controller->runRmlUpdateCallbacks();
        controller->runRmlUpdateCallbacks();
        ASSERT_TRUE(pumpMessagesUntil([&] { return !service.getProductTaskInfo(*id).has_value(); }, kBackendWait));
        EXPECT_EQ(toast("Download Failed"), toastName(*id) + ": " + toastPath(record) +
                                                " is a link where the product's install record should be, and nothing "
                                                "is recorded through links. Remove the link, then try again.");
        EXPECT_EQ(service.getProduct(*id)->install.exists, ProductExists::kMissing);
        EXPECT_TRUE(fs::is_symlink(record));
        EXPECT_EQ(snapshotFolder(elsewhere), before);
        closeToasts();
    }
    EXPECT_THAT(failedChecks(log), IsEmpty());
}

// A download paused from its card leaves part of an archive on disk; the program is quit (its
// leftover archives go) and, before the next start, a second name of a file of the user's takes
// that archive's name: a file shorter than the package, as the part was, and without brand
// folders one longer. After the start, the card's Download through the box fetches the archive
// anew and installs the product whole; the user's file keeps its bytes and identity, and the
// products cache records the install, which the start after shows Installed.
TEST_F(WindowInstallTest, AnArchivesNameTakenBetweenTwoRunsByASecondNameOfAUsersFileIsFetchedAnew)
{
    using velk::model::PartnerId;
    const fs::path mine = folder.path() / "mine.bin";
    const fs::path cacheFile = folder.path() / "save" / "ProductsCache";
    std::vector<std::pair<ProductId, fs::path>> installed;
    for (const auto partner : {PartnerId{2}, PartnerId{1}}) {
        const bool shorter = partner == PartnerId{2};
        SCOPED_TRACE(shorter ? "brand folders, a shorter file" : "no brand folders, a longer file");
        log.clear();
        ASSERT_FALSE(controller->productsService->setTargetPartnerId(partner, DryRun::kNo).has_value());
        std::vector<ProductId> taken;
        for (const auto& [id, location] : installed)
            taken.push_back(id);
        const auto id = candidate(partner, taken);
        ASSERT_TRUE(id.has_value());
        const auto version =
            backend->catalogue().findVersion(controller->productsService->getProduct(*id)->targetVersionId.value);
        ASSERT_TRUE(version.has_value());
        const fs::path downloads = controller->productsService->getDownloadLocation();

        // The card's Download through the box, paused once part of an archive is on disk.
        backend->faults().throttleArchiveTransfers(1024, std::chrono::milliseconds(20));
        velk::util::rml::startDownloadAction(card, *id, DownloadActionType::kDownload);
        ASSERT_EQ(shown().size("confirmAlerts"), 1u);
        click("yes");
        controller->runRmlUpdateCallbacks();
        controller->runRmlUpdateCallbacks();
        std::optional<fs::path> partial;
        ASSERT_TRUE(pumpMessagesUntil(
            [&] {
                std::error_code error;
                for (const auto& entry : fs::directory_iterator(downloads, error)) {
                    const auto size = fs::file_size(entry.path(), error);
                    if (!error && size > 0 && entry.path().filename().string().starts_with("tvpack_"))
                        partial = entry.path();
                }
                return partial.has_value();
            },
            kBackendWait));
        card->pauseDownloadProduct(*id);
        ASSERT_TRUE(pumpMessagesUntil(
            [&] {
                const auto& service = *controller->productsService;
                const auto state = service.getImportState(*id);
                return state && state->phase == velk::model::ImportState::Phase::kPaused
                       && service.getCurrentDownload() != *id;
            },
            kBackendWait));
        backend->faults().throttleArchiveTransfers(0, {});
        const auto package = std::ranges::find_if(version->packages, [&](const velk::localbackend::FixturePackage& p) {
            return partial->filename() == "tvpack_" + std::to_string(p.id) + "_" + std::to_string(p.size) + ".zip";
        });
        ASSERT_NE(package, version->packages.end());
        const velk::localbackend::RouteMatch archiveRoute{"/archives/" + std::to_string(package->id) + ".zip", "GET", {}};

        ASSERT_NO_FATAL_FAILURE(restartWindow([&] {
            std::ofstream(mine, std::ios::binary | std::ios::trunc)
                << std::string(shorter ? package->size / 2 : package->size + 135 * 1024, 'u');
            fs::remove(*partial);
            fs::create_hard_link(mine, *partial);
        }));
        // Only the steps below count: without the screens' documents the start's own steps report
        // the views they miss.
        log.clear();
        const auto mineBefore = fileBytes(mine);
        const auto fetchedBefore = backend->requests().matching(archiveRoute).size();
        auto& service = *controller->productsService;
        ASSERT_FALSE(service.setTargetPartnerId(partner, DryRun::kNo).has_value());
        ASSERT_TRUE(pumpMessagesUntil([&] { return !service.isFetchingFromServer() && service.getProduct(*id) != nullptr; },
                                      kBackendWait));
        ASSERT_EQ(service.getProduct(*id)->install.exists, ProductExists::kMissing);

        const fs::path location = downloadThroughTheBox(*id);
        ASSERT_FALSE(location.empty());
        EXPECT_EQ(fileBytes(mine), mineBefore);
        EXPECT_EQ(backend->requests().matching(archiveRoute).size(), fetchedBefore + 1);
        for (const auto& asset : version->assets) {
            std::error_code error;
            EXPECT_EQ(fs::file_size(location / asset.path, error), asset.size) << asset.path;
        }
        EXPECT_TRUE(pumpMessagesUntil([&] { return readText(cacheFile).find(location.string()) != std::string::npos; },
                                      kBackendWait));
        installed.emplace_back(*id, location);
        EXPECT_THAT(failedChecks(log), IsEmpty());
    }
    ASSERT_NO_FATAL_FAILURE(restartWindow());
    auto& service = *controller->productsService;
    for (const auto& [id, location] : installed) {
        ASSERT_FALSE(service.setTargetPartnerId(id.partnerId(), DryRun::kNo).has_value());
        ASSERT_TRUE(pumpMessagesUntil(
            [&, id = id] {
                const auto* product = service.getProduct(id);
                return !service.isFetchingFromServer() && product != nullptr
                       && product->install.exists == ProductExists::kComplete;
            },
            kBackendWait));
        EXPECT_EQ(service.getProduct(id)->install.location, location.string());
    }
}

// A partner's filtered view chosen on the other partner's tab, at a start whose products cache
// lost its records (as one an earlier version emptied), then that partner's tab: its installs are
// found by their markers only after its list's page was filtered, one of them found incomplete by
// its scan after that, and one removed later. Under Installed, Repairs and Available the grid then
// holds every product the count names, in the order a new choice of the filter lists them. For
// both kinds of partner.
TEST_F(WindowInstallTest, AViewChosenBeforeThePartnersInstallsAreFoundHoldsWhatTheCountNames)
{
    using velk::model::PartnerId;
    log.clear();
    const fs::path cacheFile = fs::path(settings.saveDirectory) / "ProductsCache";
    Rml::ElementDocument* manageProducts = nullptr;
    // The real manage-products document, whose left panel holds the view filters.
    const auto loadManageProducts = [&] {
        manageProducts = engine->LoadFile("gui/manage-products.rml");
        ASSERT_NE(manageProducts, nullptr);
        manageProducts->Show();
        controller->setupDocumentsOnProductsServiceDataBinder();
        engine->Step(0);
    };
    // Nothing fetched, checked or scanned any more; the list may be empty.
    const auto quiet = [&] {
        auto& service = *controller->productsService;
        return pumpMessagesUntil(
            [&] {
                return !service.isFetchingFromServer() && !service.isRefreshingAllProducts()
                       && service.getFindQueue().empty();
            },
            kBackendWait);
    };
    const auto clickElement = [&](Rml::Element* element) {
        ASSERT_NE(element, nullptr);
        element->DispatchEvent(Rml::EventId::Click, Rml::Dictionary());
        engine->Step(0);
    };
    // A row of the view filters, by its name, as the user clicks it.
    const auto chooseView = [&](const std::string& name) {
        Rml::Element* filters = manageProducts->GetElementById("product-group-table-bottom");
        ASSERT_NE(filters, nullptr);
        Rml::Element* row = nullptr;
        for (int i = 0; i < filters->GetNumChildren(); ++i) {
            Rml::Element* label = velk::util::rml::findChildElementById(filters->GetChild(i), "name-label");
            if (onlyText(label) == name)
                row = filters->GetChild(i);
        }
        ASSERT_NO_FATAL_FAILURE(clickElement(row)) << name;
        ASSERT_TRUE(quiet());
    };
    const auto clearView = [&] {
        ASSERT_NO_FATAL_FAILURE(clickElement(manageProducts->GetElementById("product-filter-view-clear-btn")));
        ASSERT_TRUE(settled());
    };
    // The partner's tab in the header, clicked; waits until its list and checks are done.
    const auto clickTab = [&](PartnerId partner) {
        click(partner.value == 1 ? "tab-1" : "tab-2");
        ASSERT_TRUE(pumpMessagesUntil([&] { return controller->productsService->getTargetPartnerId() == partner; },
                                      kBackendWait));
        ASSERT_TRUE(quiet());
    };
    // The grid: the products its slots show once the list's events are in, and how many slots.
    const auto grid = [&] {
        controller->getEventBroadcaster()->handleUpdateNowIfNeeded();
        engine->Step(0);
        EXPECT_EQ(controller->getProductsServiceDataBinder()->productSlotCount(),
                  controller->productsService->getListedProducts().size());
        return controller->productsService->getListedProducts();
    };
    // The count the header shows, once it is the service's.
    const auto count = [&] {
        const auto header = static_cast<std::size_t>(shown().number("productsSize"));
        EXPECT_EQ(static_cast<std::int64_t>(header), controller->productsService->getProductsSize().count);
        return header;
    };
    // The list a new choice of the view shows: filtered as its pages arrive.
    const auto chosenAgain = [&](const std::string& name) {
        clearView();
        chooseView(name);
        return grid();
    };

    std::vector<ProductId> taken;
    // The partner whose view is chosen is the first of the pair.
    for (const auto& testCase : kPartnerPairs) {
        SCOPED_TRACE(testCase.name);
        // Three installs of the partner; the last one loses a file.
        ASSERT_NO_FATAL_FAILURE(openTab(testCase.first));
        std::vector<ProductId> installed;
        for (int i = 0; i < 3; ++i) {
            const auto id = candidate(testCase.first, taken);
            ASSERT_TRUE(id.has_value());
            taken.push_back(*id);
            const fs::path installFolder = downloadThroughTheBox(*id);
            ASSERT_FALSE(installFolder.empty());
            installed.push_back(*id);
            if (i == 2) {
                const auto* product = controller->productsService->getProduct(*id);
                const auto version = backend->catalogue().findVersion(product->targetVersionId.value);
                ASSERT_TRUE(version.has_value());
                const auto gone = std::ranges::find_if(version->assets, &velk::localbackend::FixtureAsset::scannable);
                ASSERT_TRUE(fs::remove(installFolder / gone->path));
            }
        }
        const ProductId broken = installed.back();
        // The program is left on the other partner's tab.
        ASSERT_NO_FATAL_FAILURE(openTab(testCase.other));

        struct View {
            const char* name;
            std::vector<ProductId> shown; ///< exactly these, when given
        };
        const View views[] = {{"Installed", installed}, {"Repairs", {broken}}, {"Available", {}}};
        for (const auto& view : views) {
            SCOPED_TRACE(view.name);
            ASSERT_NO_FATAL_FAILURE(restartWindow([&] { fs::remove(cacheFile); }));
            auto& service = *controller->productsService;
            ASSERT_EQ(service.getTargetPartnerId(), testCase.other);
            ASSERT_NO_FATAL_FAILURE(loadManageProducts());
            ASSERT_NO_FATAL_FAILURE(chooseView(view.name));
            ASSERT_NO_FATAL_FAILURE(clickTab(testCase.first));

            auto shownNow = grid();
            EXPECT_EQ(shownNow.size(), count());
            if (!view.shown.empty()) {
                EXPECT_THAT(shownNow, ::testing::UnorderedElementsAreArray(view.shown));
            } else {
                EXPECT_GT(shownNow.size(), 0u);
                for (const auto id : installed)
                    EXPECT_EQ(std::ranges::count(shownNow, id), 0);
            }
            EXPECT_EQ(shownNow, chosenAgain(view.name));

            if (view.shown.empty()) {
                // A removal: the product joins the grid where the list has it.
                card->removeProduct(installed.front());
                ASSERT_TRUE(pumpMessagesUntil([&] { return !service.getProductTaskInfo(installed.front()).has_value(); },
                                              kBackendWait));
                ASSERT_EQ(service.getProduct(installed.front())->install.exists, ProductExists::kMissing);
                shownNow = grid();
                EXPECT_EQ(shownNow.size(), count());
                EXPECT_EQ(std::ranges::count(shownNow, installed.front()), 1);
                EXPECT_EQ(shownNow, chosenAgain(view.name));
            }
            // The next start opens on the other partner again.
            ASSERT_NO_FATAL_FAILURE(clearView());
            ASSERT_NO_FATAL_FAILURE(openTab(testCase.other));
        }
        EXPECT_THAT(failedChecks(log), IsEmpty());
    }
}

// A user's own folder whose names happen to be the program's: a library folder of theirs where
// the brand's folder is their link to another disk. Found there by their Scan Location, the
// product is theirs to repair and remove through that link (the program made no folder there),
// and the link stays; without brand folders the same library works as before.
TEST_F(WindowInstallTest, AUsersOwnLinkNamedLikeTheBrandWorksWhereTheProgramMakesNoFolders)
{
    using velk::model::PartnerId;
    auto& service = *controller->productsService;
    log.clear();
    std::vector<ProductId> taken;
    for (const PartnerId partner : {PartnerId{2}, PartnerId{1}}) {
        const bool separatesByBrand = partner == PartnerId{2};
        SCOPED_TRACE(separatesByBrand ? "brand folders" : "no brand folders");
        const auto id = takeCandidate(partner, taken);
        ASSERT_TRUE(id.has_value());
        const velk::model::ProductData product = *service.getProduct(*id);
        const std::string tag = std::to_string(partner.value);

        // The library: <library>/<brand> is the user's link to the other disk, which holds the
        // product's folder with one file missing.
        const fs::path library = folder.path() / ("library " + tag);
        const fs::path disk = folder.path() / ("other disk " + tag);
        const fs::path link = library / product.brandName;
        fs::create_directories(library);
        const fs::path ownCopy = disk / folderName(product);
        const auto missing = writeAllButOne(*id, ownCopy);
        fs::create_directory_symlink(disk, link);
        const fs::path found = link / folderName(product);

        scanLocation(*id, found);
        ASSERT_EQ(service.getProduct(*id)->install.exists, ProductExists::kIncomplete);
        ASSERT_EQ(service.getProduct(*id)->install.location, found.string());
        repair(*id);
        EXPECT_EQ(toast("Download Failed"), std::nullopt);
        EXPECT_EQ(service.getProduct(*id)->install.exists, ProductExists::kComplete);
        EXPECT_TRUE(fs::is_regular_file(ownCopy / missing));
        remove(*id);
        EXPECT_EQ(toast("Removal Error"), std::nullopt);
        EXPECT_EQ(service.getProduct(*id)->install.exists, ProductExists::kMissing);
        EXPECT_FALSE(fs::exists(ownCopy / missing));
        EXPECT_TRUE(fs::is_symlink(link));
        closeToasts();
    }
    EXPECT_THAT(failedChecks(log), IsEmpty());
}

// The location box where the folder the install makes or enters lies behind a link where the
// program makes folders: the brand's folder in a parent picked with "Browse custom location..." or
// in the content folder, or the product's own folder without brand folders. The box names the link
// before anything is fetched; Continue fails naming it, and nothing changes where it leads.
TEST_F(WindowInstallTest, TheLocationBoxNamesALinkTheInstallWillRefuse)
{
    using velk::model::PartnerId;
    auto& service = *controller->productsService;
    log.clear();
    const Place places[] = {
        {"brand folders, chosen parent", PartnerId{2}, true},
        {"brand folders, content folder", PartnerId{2}, false},
        {"no brand folders, chosen parent", PartnerId{1}, true},
    };
    std::vector<ProductId> taken;
    for (const auto& place : places) {
        SCOPED_TRACE(place.name);
        const auto id = takeCandidate(place.partner, taken);
        ASSERT_TRUE(id.has_value());
        const velk::model::ProductData product = *service.getProduct(*id);
        const fs::path parent = place.browse ? folder.path() / ("picked " + std::to_string(taken.size()))
                                             : fs::path(service.getContentLocations().at(place.partner).location);
        const fs::path link = place.separatesByBrand() ? parent / product.brandName : parent / folderName(product);
        const fs::path elsewhere = folder.path() / ("elsewhere " + std::to_string(taken.size()));
        fs::create_directories(parent);
        fs::create_directories(elsewhere);
        std::ofstream(elsewhere / "keep.txt") << "the user's";
        fs::create_directory_symlink(elsewhere, link);
        const auto before = snapshotFolder(elsewhere);

        ASSERT_TRUE(openTheBox(*id, place.browse ? std::optional(parent) : std::nullopt));
        EXPECT_EQ(shown().text("confirmAlerts[0].longPathWarningMessage"),
                  link.string() + " is a link to another folder, and nothing is installed through links. Replace it "
                                  "with a folder, or choose another location.");
        continueTheBox(*id);
        EXPECT_EQ(toast("Download Failed"), toastName(*id) + ": " + toastPath(link) +
                                                " is a link to another folder, and nothing is installed through links. "
                                                "Replace it with a folder, or choose another location.");
        EXPECT_EQ(snapshotFolder(elsewhere), before);
        EXPECT_EQ(service.getProduct(*id)->install.exists, ProductExists::kMissing);
        fs::remove(link);
        closeToasts();
    }
    EXPECT_THAT(failedChecks(log), IsEmpty());
}

// Scan Location opened on another product's folder, which holds this product's files too: the
// product found there works from the folder the other's install was made in (its content folder
// or chosen parent), never from the other's brand folder, so a link planted there later is
// refused by its Repair and Remove as it is by the other's.
TEST_F(WindowInstallTest, AProductFoundInAnotherProductsFolderWorksBelowThatInstallsRoot)
{
    using velk::model::PartnerId;
    auto& service = *controller->productsService;
    log.clear();
    const Place places[] = {
        {"brand folders, proposed folder", PartnerId{2}, false},
        {"brand folders, chosen parent", PartnerId{2}, true},
        {"no brand folders, chosen parent", PartnerId{1}, true},
    };
    std::vector<ProductId> taken;
    for (const auto& place : places) {
        SCOPED_TRACE(place.name);
        const auto other = takeCandidate(place.partner, taken);
        ASSERT_TRUE(other.has_value());
        const auto id = takeCandidate(place.partner, taken);
        ASSERT_TRUE(id.has_value());

        // The other product, installed through the box.
        const fs::path parent = folder.path() / ("chosen " + std::to_string(taken.size()));
        fs::create_directories(parent);
        ASSERT_TRUE(openTheBox(*other, place.browse ? std::optional(parent) : std::nullopt));
        continueTheBox(*other);
        ASSERT_EQ(service.getProduct(*other)->install.exists, ProductExists::kComplete);
        const fs::path otherFolder = *service.getProduct(*other)->install.location;

        // This product's files in the other's folder, one missing; Scan Location opened there.
        writeAllButOne(*id, otherFolder);
        scanLocation(*id, otherFolder);
        ASSERT_EQ(service.getProduct(*id)->install.exists, ProductExists::kIncomplete);
        ASSERT_EQ(service.getProduct(*id)->install.location, otherFolder.string());

        // A link planted at the brand folder (the other's folder without brands).
        const fs::path link = place.separatesByBrand() ? otherFolder.parent_path() : otherFolder;
        const fs::path elsewhere = folder.path() / ("elsewhere " + std::to_string(taken.size()));
        fs::rename(link, elsewhere);
        fs::create_directory_symlink(elsewhere, link);
        const auto before = snapshotFolder(elsewhere);
        repair(*id);
        EXPECT_EQ(toast("Repair Failed"), toastName(*id) + ": " + toastPath(link) +
                                              " is a link to another folder, and nothing is installed through links. "
                                              "Replace it with a folder, or choose another location.");
        remove(*id);
        EXPECT_EQ(toast("Removal Error"), toastPath(link) + " is a link to another folder, and nothing is removed "
                                                          "through links. Replace it with a folder, then remove the product again.");
        EXPECT_EQ(snapshotFolder(elsewhere), before);
        fs::remove(link);
        fs::rename(elsewhere, link);
        closeToasts();
    }
    EXPECT_THAT(failedChecks(log), IsEmpty());
}

// What an install left where the product is no longer found (its files gone, its marker and
// protocol kept), after Scan Location opened on it: the card's Remove asks about that folder, by
// name.
TEST_F(WindowInstallTest, TheRemovalConfirmationOfWhatAnInstallLeftNamesItsFolder)
{
    using velk::model::PartnerId;
    auto& service = *controller->productsService;
    log.clear();
    Rml::ElementDocument* list = engine->Load(kProductListDocument, "gui/test-list.rml");
    ASSERT_NE(list, nullptr);
    Rml::ElementDocument* no = load(R"rml(<p id="no" data-event-click="confirmReply(false); confirmClosed()">n</p>)rml");
    ASSERT_NE(no, nullptr);
    std::vector<ProductId> taken;
    for (const PartnerId partner : {PartnerId{2}, PartnerId{1}}) {
        SCOPED_TRACE(partner == PartnerId{2} ? "brand folders" : "no brand folders");
        const auto id = takeCandidate(partner, taken);
        ASSERT_TRUE(id.has_value());
        const fs::path installFolder = downloadThroughTheBox(*id);
        ASSERT_FALSE(installFolder.empty());
        const auto version = backend->catalogue().findVersion(service.getProduct(*id)->targetVersionId.value);
        ASSERT_TRUE(version.has_value());
        for (const auto& asset : version->assets)
            fs::remove(installFolder / asset.path);
        scanLocation(*id, installFolder);
        ASSERT_EQ(service.getProduct(*id)->install.exists, ProductExists::kMissing);
        ASSERT_TRUE(service.canRemoveProduct(*id));

        velk::util::rml::ProductCard productCard(controller.get(), *id, false, card);
        productCard.attachTo(list->GetElementById("products-container-cards"));
        (void)productCard.setElement(nullptr);
        engine->Step(0);
        productCard.elements()->menuItems[velk::util::rml::ProductCardElements::kRemove]->DispatchEvent(
            "click", Rml::Dictionary());
        engine->Step(0);
        ASSERT_EQ(shown().size("confirmAlerts"), 1u);
        EXPECT_EQ(shown().text("confirmAlerts[0].tittle"), "Confirm Removal");
        EXPECT_EQ(shown().text("confirmAlerts[0].desc"), "Are you sure you want to remove all files from this product? \""
                                                             + service.getProduct(*id)->name + "\" in "
                                                             + installFolder.string());
        no->GetElementById("no")->DispatchEvent(Rml::EventId::Click, Rml::Dictionary());
        engine->Step(0);
        ASSERT_EQ(shown().size("confirmAlerts"), 0u);
    }
    EXPECT_THAT(failedChecks(log), IsEmpty());
}

// A rescan of an install whose brand folder (without brands, its own folder) became a link, one of
// its files gone: the card shows what the scan found (Repair, with the missing file counted) and a
// toast names the link the repair, update and removal will refuse, and what to do.
TEST_F(WindowInstallTest, ARescanThroughALinkSaysWhatTheProductsStepsWillRefuse)
{
    using velk::model::PartnerId;
    auto& service = *controller->productsService;
    log.clear();
    std::vector<ProductId> taken;
    for (const PartnerId partner : {PartnerId{2}, PartnerId{1}}) {
        const bool separatesByBrand = partner == PartnerId{2};
        SCOPED_TRACE(separatesByBrand ? "brand folders" : "no brand folders");
        const auto id = takeCandidate(partner, taken);
        ASSERT_TRUE(id.has_value());
        const fs::path installFolder = downloadThroughTheBox(*id);
        ASSERT_FALSE(installFolder.empty());
        const auto version = backend->catalogue().findVersion(service.getProduct(*id)->targetVersionId.value);
        ASSERT_TRUE(version.has_value());
        const auto gone = std::ranges::find_if(version->assets, &velk::localbackend::FixtureAsset::scannable);
        const fs::path link = separatesByBrand ? installFolder.parent_path() : installFolder;
        const fs::path elsewhere = folder.path() / ("elsewhere " + std::to_string(taken.size()));
        fs::rename(link, elsewhere);
        fs::create_directory_symlink(elsewhere, link);
        ASSERT_TRUE(fs::remove(installFolder / gone->path));

        scanLocation(*id, installFolder);
        EXPECT_EQ(service.getProduct(*id)->install.exists, ProductExists::kIncomplete);
        EXPECT_EQ(service.getProduct(*id)->install.problemCount, 1);
        EXPECT_TRUE(service.getRepairProductErrors(*id).none());
        EXPECT_EQ(toast("Scan Warning"),
                  toastPath(link) + " is a link to another folder, so " + service.getProduct(*id)->name
                      + " found there cannot be repaired, updated or removed: nothing is written or removed through "
                        "links. Replace the link with a folder, then scan again.");
        fs::remove(link);
        fs::rename(elsewhere, link);
        closeToasts();
    }
    EXPECT_THAT(failedChecks(log), IsEmpty());
}

} // namespace
} // namespace tovlin::test
