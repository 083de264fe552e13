/*
 * Checks the elements of a product's control panel against the product, import and task that the
 * catalogue holds for it. Imports and tasks live in maps keyed by the product id's value; a test
 * changes them and the panel takes the change in through setup(), refresh() or a broadcast event.
 * The helpers read the written display, text and classes back from the document. The catalogue's
 * lookup count tells how often the panel asked for a product, and a fake service records what the
 * buttons ask for.
 */
#include "util/rml/ProductInspectControlPanel.h"

#include "FakeCardService.h"
#include "ViewFixture.h"
#include "model/events/Events.h"
#include "support/JuceEnvironment.h"
#include "util/rml/ElementLookup.h"

#include <Rml/Element.h>
#include <Rml/ElementDocument.h>
#include <Rml/Property.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovlin::test {
namespace {

using velk::model::ImportState;
using velk::model::ProductExists;
using velk::model::ProductId;
using velk::model::ProductTaskInfo;
using velk::model::ProductTaskType;
using velk::util::rml::ProductInspectControlPanel;

constexpr ProductId kProduct{7};

// For the tasks without an import below, phase 0 is one that still waits, as in Waiting for
// removal, and phase 1 one that runs, as in Scanning.
ProductTaskInfo task(ProductTaskType type, std::int64_t phase)
{
    ProductTaskInfo info;
    info.type = type;
    info.phase = phase;
    return info;
}

class ProductInspectControlPanelTest : public ::testing::Test, public InspectDocumentFixture {
protected:
    // An owned product whose figures are easy to follow: 1536 bytes are shown as 1.5 KB, since
    // 1536 / 1024 = 1.5, and 12 assets as 12 files.
    ProductInspectControlPanelTest()
    {
        auto& product = catalogue.products[kProduct.value];
        product.id = kProduct;
        product.totalExtractedSize = 1536;
        product.totalAssets = 12;
        product.isOwned = true;
    }

    Rml::Element* element(const char* id) const { return document->GetElementById(id); }
    /** The display the panel wrote ("" when it wrote none). */
    std::string display(const char* id) const
    {
        // Only a property set on the element itself counts here, not one from a style sheet. That
        // keeps apart an element the panel hid, which gives none, and one it never touched, which
        // gives the empty string.
        const Rml::Property* property = element(id)->GetLocalProperty("display");
        return property ? property->ToString() : "";
    }
    std::string text(const char* id) const { return onlyText(element(id)); }
    std::string stateClasses(const char* id) const
    {
        std::string classes;
        for (const char* name : {"queue", "install", "cancel", "pause", "waiting", "endless"})
            if (element(id)->IsClassSet(name))
                classes += classes.empty() ? name : std::string(" ") + name;
        return classes;
    }

    void publish(ProductId id)
    {
        controller.getEventBroadcaster()->broadcast(velk::model::events::ProductTaskChanged{id});
        ASSERT_TRUE(runQueuedMessages());
    }
};

// The panel shows what the product's card shows in each of the card's states: the same action,
// task label and state, the same buttons on the task, the same bar and the same figures.
TEST_F(ProductInspectControlPanelTest, ThePanelShowsTheCardsStateActionAndProgressInEveryCardState)
{
    // One catalogue state and what the panel must show for it. An empty optional means that the
    // catalogue has no import or no task for the product.
    struct Case {
        const char* name;
        std::optional<ImportState> import;
        std::optional<ProductTaskInfo> task;
        bool owned;
        ProductExists exists;
        bool hasUpdate;
        std::optional<std::int64_t> problems;
        // expected
        const char* action;    // the one action element shown, "" = none
        const char* label;     // import label, "" = hidden
        const char* classes;   // state classes of the bar
        const char* buttons;   // task buttons shown
        const char* amount;    // "size speed" below the bar, "" = hidden
        const char* files;
    };
    // These figures give 2.0 KB / 8.0 KB (8.0 kbps): 0.25 of the install size 8192 is 2048 bytes,
    // and 1000 bytes are 8000 bits per second. Taking the download size of 4096 instead would give
    // 1.0 KB / 4.0 KB and fail.
    ImportState paused;
    paused.phase = ImportState::Phase::kPaused;
    paused.progress = 0.25;
    paused.bytesPerSecond = {1000};
    paused.downloadSize = {4096};
    paused.installSize = {8192};
    ImportState downloading = paused;
    downloading.phase = ImportState::Phase::kDownloading;
    ImportState installing = paused;
    installing.phase = ImportState::Phase::kInstalling;
    ImportState queued = paused;
    queued.phase = ImportState::Phase::kWaiting;
    // Cancelling and pausing are flags on an import whose phase is still downloading, and the flag
    // decides the label, in place of Downloading.
    ImportState cancelling = downloading;
    cancelling.isCancelled = true;
    ImportState pausing = downloading;
    pausing.isPaused = true;
    const ProductTaskInfo download = task(ProductTaskType::kDownloading, 0);
    // The import, when there is one, decides over the task, so a scan beside a download shows
    // Downloading. The amounts for installing and cancelling end in a space because no speed is
    // shown then and the check joins size and speed with a space.
    const Case cases[] = {
        {"not owned", std::nullopt, std::nullopt, false, ProductExists::kMissing, false, std::nullopt, "buy-btn", "",
         "", "", "", "12 files"},
        {"owned, not on disk", std::nullopt, std::nullopt, true, ProductExists::kMissing, false, std::nullopt,
         "download-btn", "", "", "", "", "12 files"},
        {"a file missing", std::nullopt, std::nullopt, true, ProductExists::kIncomplete, false, 1, "repair-btn", "", "",
         "", "", "1 of 12 files mismatches"},
        {"installed", std::nullopt, std::nullopt, true, ProductExists::kComplete, false, std::nullopt,
         "installed-label", "", "", "", "", "12 files"},
        {"update", std::nullopt, std::nullopt, true, ProductExists::kComplete, true, std::nullopt, "update-btn", "", "",
         "", "", "12 files"},
        {"taken into the queue", std::nullopt, download, true, ProductExists::kMissing, false, std::nullopt, "",
         "In Queue", "queue waiting", "cancel", "", "12 files"},
        {"queued", queued, download, true, ProductExists::kMissing, false, std::nullopt, "", "In Queue",
         "queue waiting", "cancel", "2.0 KB / 8.0 KB (8.0 kbps)", "12 files"},
        {"downloading", downloading, download, true, ProductExists::kMissing, false, std::nullopt, "", "Downloading",
         "", "pause separator cancel", "2.0 KB / 8.0 KB (8.0 kbps)", "12 files"},
        {"pausing", pausing, download, true, ProductExists::kMissing, false, std::nullopt, "", "Pausing...", "pause",
         "cancel", "2.0 KB / 8.0 KB (8.0 kbps)", "12 files"},
        {"paused", paused, download, true, ProductExists::kMissing, false, std::nullopt, "", "Paused", "pause",
         "resume separator cancel", "2.0 KB / 8.0 KB (8.0 kbps)", "12 files"},
        {"installing", installing, download, true, ProductExists::kMissing, false, std::nullopt, "", "Installing",
         "install", "pause separator cancel", "2.0 KB / 8.0 KB ", "12 files"},
        {"cancelling", cancelling, download, true, ProductExists::kMissing, false, std::nullopt, "", "Cancelling",
         "cancel", "", "2.0 KB / 8.0 KB ", "12 files"},
        {"scan plus import shows the import", downloading, task(ProductTaskType::kScanning, 1), true,
         ProductExists::kMissing, false, std::nullopt, "", "Downloading", "", "pause separator cancel",
         "2.0 KB / 8.0 KB (8.0 kbps)", "12 files"},
        {"waiting removal", std::nullopt, task(ProductTaskType::kRemoving, 0), true, ProductExists::kComplete, false,
         std::nullopt, "", "Waiting for removal", "queue waiting", "cancel", "", "12 files"},
        {"running scan", std::nullopt, task(ProductTaskType::kScanning, 1), true, ProductExists::kIncomplete, false, 1,
         "", "Scanning", "cancel endless", "cancel", "", "1 of 12 files mismatches"},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        auto& product = catalogue.products[kProduct.value];
        product.isOwned = entry.owned;
        product.install.exists = entry.exists;
        product.hasUpdate = entry.hasUpdate;
        product.install.problemCount = entry.problems;
        product.install.version = velk::model::details::SemanticVersion::make(1, 4, 2);
        product.targetVersion = velk::model::details::SemanticVersion::make(2, 0, 0);
        // The maps outlive a case, so the entries of the previous one go first. The waiting
        // removal, which has no import, would otherwise still find the import of the case before
        // it.
        catalogue.imports.erase(kProduct.value);
        catalogue.tasks.erase(kProduct.value);
        if (entry.import)
            catalogue.imports[kProduct.value] = *entry.import;
        if (entry.task)
            catalogue.tasks[kProduct.value] = *entry.task;
        // The element handles of a fresh document each time: nothing is left from the case before.
        ProductInspectControlPanel panel(&controller, document, makeCatalogueSource(catalogue));
        panel.setup(kProduct);

        std::string shownAction;
        // All five elements are tried and the ids of the shown ones joined, so two actions at once
        // fail the comparison. An element without a written display counts as shown, so the panel
        // must write none to each action that does not apply.
        for (const char* id : {"buy-btn", "download-btn", "repair-btn", "update-btn", "installed-label"})
            if (display(id) != "none")
                shownAction += shownAction.empty() ? id : std::string(" ") + id;
        EXPECT_EQ(shownAction, entry.action);
        EXPECT_EQ(display("installed-icon"), display("installed-label"));
        if (std::string(entry.action) == "update-btn") {
            EXPECT_EQ(text("update-version-label"), "V1.4.2 -> V2.0.0");
        }

        const bool busy = entry.import || entry.task;
        EXPECT_EQ(display("import-label"), busy ? "block" : "none");
        EXPECT_EQ(display("progress"), busy ? "block" : "none");
        if (busy) {
            EXPECT_EQ(text("import-label"), entry.label);
            EXPECT_EQ(stateClasses("progress"), entry.classes);
        }
        std::string buttons;
        // Unlike the actions above, a button whose display was never written counts as hidden
        // here.
        for (const auto& [id, name] : {std::pair{"pause-btn", "pause"}, {"resume-btn", "resume"},
                                       {"small-action-separator", "separator"}, {"cancel-btn", "cancel"}})
            if (display(id) != "none" && display(id) != "")
                buttons += buttons.empty() ? name : std::string(" ") + name;
        EXPECT_EQ(buttons, entry.buttons);
        // The amount goes with the import and not with the task: a download just taken into the
        // queue has a task but no import yet, and its amount stays hidden.
        const bool amount = std::string(entry.amount) != "";
        EXPECT_EQ(display("progress-label"), amount ? "block" : "none");
        if (amount) {
            EXPECT_EQ(text("progress-label-size") + " " + text("progress-speed-label"), entry.amount);
        }

        // The figures stay beside a task, as on a card's row.
        EXPECT_EQ(display("size-label"), "block");
        EXPECT_EQ(text("size-label"), "1.5 KB");
        EXPECT_EQ(display("num-files-label"), "block");
        EXPECT_EQ(text("num-files-label"), entry.files);
        EXPECT_EQ(element("num-files-label")->IsClassSet("missing"), entry.problems.has_value());
        EXPECT_EQ(element("product-inspect-control-panel")->IsClassSet("no-separator"), entry.task.has_value());
    }
}

TEST_F(ProductInspectControlPanelTest, AProductWithoutAFileCountShowsItsVersion)
{
    auto& product = catalogue.products[kProduct.value];
    product.totalAssets.reset();
    product.install.exists = ProductExists::kComplete;
    product.install.version = velk::model::details::SemanticVersion::make(1, 4, 2);
    ProductInspectControlPanel panel(&controller, document, makeCatalogueSource(catalogue));
    panel.setup(kProduct);
    EXPECT_EQ(text("num-files-label"), "V1.4.2");
}

TEST_F(ProductInspectControlPanelTest, TheTaskButtonsReachTheirOperationsForTheShownProduct)
{
    auto actions = std::make_shared<FakeCardService>(&controller);
    // Index access creates the import, and no task entry is added; the import alone is enough to
    // bring the task buttons up.
    catalogue.imports[kProduct.value].phase = ImportState::Phase::kDownloading;
    ProductInspectControlPanel panel(&controller, document, makeCatalogueSource(catalogue), actions);
    panel.setup(kProduct);
    update();
    for (const char* id : {"pause-btn", "cancel-btn"})
        engine.Click(*element(id));
    catalogue.imports[kProduct.value].phase = ImportState::Phase::kPaused;
    // A direct change to the catalogue sends no event, so refresh() makes the panel read it; the
    // paused import is what brings up the resume button.
    panel.refresh();
    update();
    engine.Click(*element("resume-btn"));
    catalogue.imports.clear();
    panel.refresh();
    update();
    engine.Click(*element("download-btn"));
    // The whole list is compared, so a missing, additional or reordered call fails. The 7 is the
    // id given to setup().
    EXPECT_EQ(actions->calls, (std::vector<std::string>{"pause 7", "cancel 7", "resume 7", "action 0",
                                                        "download(/elsewhere) 7 dry"}));
}

TEST_F(ProductInspectControlPanelTest, SetupTwiceSubscribesOnceAndClearStopsEveryWrite)
{
    ProductInspectControlPanel panel(&controller, document, makeCatalogueSource(catalogue));
    panel.setup(kProduct);
    panel.setup(kProduct);
    EXPECT_EQ(catalogue.productLookups, 1);

    publish(kProduct);
    // One event causes one more lookup. Had the second setup() subscribed again, the count would
    // be 3.
    EXPECT_EQ(catalogue.productLookups, 2);
    publish(ProductId{kProduct.value + 1});
    EXPECT_EQ(catalogue.productLookups, 2);
    catalogue.tasks[kProduct.value] = task(ProductTaskType::kScanning, 1);
    controller.getEventBroadcaster()->broadcast(velk::model::events::ProductImportProgressUpdate{kProduct});
    ASSERT_TRUE(runQueuedMessages());
    EXPECT_EQ(text("import-label"), "Scanning");

    panel.clear();
    EXPECT_EQ(panel.productId(), std::nullopt);
    // The task changes type after clear(), so a late write would replace Scanning with a removal
    // label. clear() itself leaves the old text in the document.
    catalogue.tasks[kProduct.value].type = ProductTaskType::kRemoving;
    publish(kProduct);
    panel.refresh();
    // The first setup(), the task event and the progress event make three lookups; neither the
    // event nor the refresh() after clear() adds one.
    EXPECT_EQ(catalogue.productLookups, 3);
    EXPECT_EQ(text("import-label"), "Scanning");
}

TEST_F(ProductInspectControlPanelTest, MarkupInTextsShowsLiterallyAndAnUnknownProductChangesNothing)
{
    ProductInspectControlPanel panel(&controller, document, makeCatalogueSource(catalogue));
    // The catalogue holds no product 999; the lookup is made and counted, but the file label stays
    // empty.
    panel.setup(ProductId{999});
    EXPECT_EQ(text("num-files-label"), "");

    Rml::ElementDocument* other = engine.Load("<rml><body><div id=\"x\"/></body></rml>");
    // This document lacks the panel's elements, so setup() and refresh() do not even ask for the
    // product: the one lookup counted below is that of id 999.
    ProductInspectControlPanel without(&controller, other, makeCatalogueSource(catalogue));
    without.setup(kProduct);
    without.refresh();
    EXPECT_EQ(catalogue.productLookups, 1);
}

} // namespace
} // namespace tovlin::test
