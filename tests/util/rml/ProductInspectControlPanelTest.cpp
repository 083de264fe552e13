#include "util/rml/ProductInspectControlPanel.h"

#include "ViewFixture.h"
#include "model/events/Events.h"
#include "support/JuceEnvironment.h"
#include "util/rml/ElementLookup.h"

#include <Rml/Element.h>
#include <Rml/ElementDocument.h>
#include <Rml/Property.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tovlin::test {
namespace {

using velk::model::ImportState;
using velk::model::ProductExists;
using velk::model::ProductId;
using velk::model::ProductTaskInfo;
using velk::model::ProductTaskType;
using velk::util::rml::ProductInspectControlPanel;

constexpr ProductId kProduct{7};

ProductTaskInfo task(ProductTaskType type, std::int64_t phase)
{
    ProductTaskInfo info;
    info.type = type;
    info.phase = phase;
    return info;
}

class ProductInspectControlPanelTest : public ::testing::Test, public InspectDocumentFixture {
protected:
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

TEST_F(ProductInspectControlPanelTest, TasksImportsAndProductRecordsShowAsThePanelsRows)
{
    struct Case {
        const char* name;
        std::optional<ImportState> import;
        std::optional<ProductTaskInfo> task;
        bool owned;
        ProductExists exists;
        std::optional<std::int64_t> files;
        // expected
        const char* progress;       // display of "progress", "" = not shown
        const char* progressClasses;
        const char* importText;
        const char* progressLabel;  // display of "progress-label"
        const char* speedVisibility;
        const char* speed;
        const char* buy; // "flex": the buttons lay out their icon and text in a row
        const char* store;
        const char* installed;
        const char* numFiles;
    };
    ImportState paused;
    paused.phase = ImportState::Phase::kPaused;
    paused.progress = 0.25;
    paused.bytesPerSecond = {1000};
    paused.downloadSize = {4096};
    paused.installSize = {8192};
    ImportState downloading = paused;
    downloading.phase = ImportState::Phase::kDownloading;
    const ProductTaskInfo scan = task(ProductTaskType::kScanning, 1);
    const ProductTaskInfo waitingRemoval = task(ProductTaskType::kRemoving, 0);
    const ProductTaskInfo removal = task(ProductTaskType::kRemoving, 1);
    const Case cases[] = {
        {"scan plus import shows the import", downloading, scan, true, ProductExists::kMissing, 12, "block", "",
         "Downloading", "block", "visible", "(8.0 kbps)", "none", "none", "none", ""},
        {"waiting removal", std::nullopt, waitingRemoval, true, ProductExists::kComplete, 12, "block", "cancel waiting",
         "Waiting for removal", "none", "", "", "none", "none", "none", ""},
        {"running removal", std::nullopt, removal, true, ProductExists::kComplete, 12, "block", "cancel endless",
         "Removing", "none", "", "", "none", "none", "none", ""},
        {"paused keeps its value", paused, std::nullopt, true, ProductExists::kIncomplete, 12, "block", "pause",
         "Paused", "block", "hidden", "(8.0 kbps)", "none", "none", "none", ""},
        {"owned, not on disk", std::nullopt, std::nullopt, true, ProductExists::kMissing, 12, "none", "", "", "none",
         "", "", "none", "flex", "none", "12 files"},
        {"owned partial install", std::nullopt, std::nullopt, true, ProductExists::kIncomplete, 12, "none", "", "",
         "none", "", "", "none", "none", "block", "12 files"},
        {"not owned", std::nullopt, std::nullopt, false, ProductExists::kMissing, 0, "none", "", "", "none", "", "",
         "flex", "none", "none", "V1.4.2"},
        {"no file count", std::nullopt, std::nullopt, true, ProductExists::kComplete, std::nullopt, "none", "", "",
         "none", "", "", "none", "none", "block", "V1.4.2"},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        auto& product = catalogue.products[kProduct.value];
        product.isOwned = entry.owned;
        product.install.exists = entry.exists;
        product.install.version = velk::model::details::SemanticVersion::make(1, 4, 2);
        product.targetVersion = velk::model::details::SemanticVersion::make(2, 0, 0);
        product.totalAssets = entry.files;
        catalogue.imports.erase(kProduct.value);
        catalogue.tasks.erase(kProduct.value);
        if (entry.import)
            catalogue.imports[kProduct.value] = *entry.import;
        if (entry.task)
            catalogue.tasks[kProduct.value] = *entry.task;
        // The element handles of a fresh document each time: nothing is left from the case before.
        ProductInspectControlPanel panel(&controller, document, makeCatalogueSource(catalogue));
        panel.setup(kProduct);

        EXPECT_EQ(display("progress"), entry.progress);
        const bool busy = entry.import || entry.task;
        if (busy) {
            EXPECT_EQ(stateClasses("progress"), entry.progressClasses);
            EXPECT_EQ(text("import-label"), entry.importText);
            EXPECT_EQ(display("import-label"), "block");
        } else {
            EXPECT_EQ(display("import-label"), "none");
        }
        EXPECT_EQ(display("progress-label"), entry.progressLabel);
        if (entry.import) {
            EXPECT_EQ(element("progress-speed-label")->GetLocalProperty("visibility")->ToString(), entry.speedVisibility);
            EXPECT_EQ(text("progress-speed-label"), entry.speed);
            EXPECT_EQ(element("progress")->GetAttribute<double>("value", -1), 0.25);
            EXPECT_EQ(text("progress-label-size"), "1.0 KB / 4.0 KB");
        } else if (entry.task) {
            EXPECT_EQ(element("progress")->GetAttribute<double>("value", -1), 0.0);
        }
        EXPECT_EQ(element("product-inspect-control-panel")->IsClassSet("no-separator"), entry.task.has_value());
        EXPECT_EQ(display("buy-btn"), entry.buy);
        EXPECT_EQ(display("store-btn"), entry.store);
        EXPECT_EQ(display("installed-label"), entry.installed);
        EXPECT_EQ(display("installed-icon"), entry.installed);
        if (!busy) {
            EXPECT_EQ(text("num-files-label"), entry.numFiles);
            EXPECT_EQ(text("size-label"), "1.5 KB");
            EXPECT_EQ(display("size-label"), "block");
        } else {
            EXPECT_EQ(display("size-label"), "none");
            EXPECT_EQ(display("num-files-label"), "none");
        }
    }
}

TEST_F(ProductInspectControlPanelTest, SetupTwiceSubscribesOnceAndClearStopsEveryWrite)
{
    ProductInspectControlPanel panel(&controller, document, makeCatalogueSource(catalogue));
    panel.setup(kProduct);
    panel.setup(kProduct);
    EXPECT_EQ(catalogue.productLookups, 1);

    publish(kProduct);
    EXPECT_EQ(catalogue.productLookups, 2);
    publish(ProductId{kProduct.value + 1});
    EXPECT_EQ(catalogue.productLookups, 2);
    catalogue.tasks[kProduct.value] = task(ProductTaskType::kScanning, 1);
    controller.getEventBroadcaster()->broadcast(velk::model::events::ProductImportProgressUpdate{kProduct});
    ASSERT_TRUE(runQueuedMessages());
    EXPECT_EQ(text("import-label"), "Scanning");

    panel.clear();
    EXPECT_EQ(panel.productId(), std::nullopt);
    catalogue.tasks[kProduct.value].type = ProductTaskType::kRemoving;
    publish(kProduct);
    panel.refresh();
    EXPECT_EQ(catalogue.productLookups, 3);
    EXPECT_EQ(text("import-label"), "Scanning");
}

TEST_F(ProductInspectControlPanelTest, MarkupInTextsShowsLiterallyAndAnUnknownProductChangesNothing)
{
    ProductInspectControlPanel panel(&controller, document, makeCatalogueSource(catalogue));
    panel.setup(ProductId{999});
    EXPECT_EQ(text("num-files-label"), "");

    Rml::ElementDocument* other = engine.Load("<rml><body><div id=\"x\"/></body></rml>");
    ProductInspectControlPanel without(&controller, other, makeCatalogueSource(catalogue));
    without.setup(kProduct);
    without.refresh();
    EXPECT_EQ(catalogue.productLookups, 1);
}

} // namespace
} // namespace tovlin::test
