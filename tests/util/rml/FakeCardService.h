/*
 * Plays the product card service from plain containers that a test fills in. Lookups by id answer
 * null, nullopt or false when the id is absent. Operations leave those containers alone and append
 * to logs, so a test sets the state a card should see, triggers something and compares the log.
 * Two calls do more: handleDownloadAction runs the action it is given, and openFolder passes the
 * folder on to the platform. A list document and a product builder complete the setup.
 */
#pragma once

#include "model/ProductData.h"
#include "model/SemanticVersion.h"
#include "platform/ExternalOpener.h"
#include "util/model/AlertDetails.h"
#include "util/model/NotificationDetails.h"
#include "util/rml/ProductCardService.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tovlin::test {

/** A product list as the manage-products document "root" has it: "products-container" (1000 x 600
    px, scrolling) around "products-container-cards", with the card and row templates. */
inline constexpr const char* kProductListDocument = R"(<rml>
<head>
    <link type="text/rcss" href="/css/default.rcss"/>
    <link type="text/rcss" href="/css/app.rcss"/>
    <link type="text/template" href="/gui/product-card-template.rml"/>
    <link type="text/template" href="/gui/product-row-template.rml"/>
</head>
<body id="root">
    <div id="products-container" style="display: block; overflow-y: auto; width: 1000px; height: 600px;"><div id="products-container-cards" class="grid-view"></div></div>
</body>
</rml>)";

/** A product card service over a catalogue the test keeps; every operation is written to `calls`
    as "name id" (download-type actions as "action <type>", their requests as "download id dry"...). */
class FakeCardService final : public velk::util::rml::ProductCardService {
public:
    // The pointer is kept to be handed to download actions, so the controller must outlive any use
    // of the service that runs one.
    explicit FakeCardService(gsl::not_null<velk::util::model::ControllerContext*> controller) : m_controller(controller) {}

    // Keyed by the bare number of the id, like the other containers here. Keep the key equal to
    // the product's own id, since nothing here checks it.
    std::map<std::uint64_t, velk::model::ProductData> products;
    std::map<std::uint64_t, velk::model::ImportState> imports;
    /** The folders holding what an install left, where the product is no longer found. */
    std::map<std::uint64_t, std::string> leftovers;
    std::map<std::uint64_t, velk::model::ProductTaskInfo> tasks;
    std::set<std::uint64_t> selected;
    std::set<std::uint64_t> checking;
    /** What stands where a product's install record belongs, by product. */
    std::map<std::uint64_t, std::string> recordsInTheWay;
    std::set<std::uint64_t> fetching;
    // Holds the ids for which hasMissingContents answers true.
    std::set<std::uint64_t> inspectable;
    std::set<std::uint64_t> repairBlocked;
    std::set<std::uint64_t> updateBlocked;
    std::set<std::uint64_t> findable;
    std::set<std::uint64_t> removable;
    bool ignoreFileSizeMismatch = false;
    // Returned as it stands: the order is the list order, and an id need not have an entry in
    // products.
    std::vector<ProductId> listed;
    velk::model::ProductsSize size;
    bool refreshing = false;
    // Holds the reported indexes in call order, repeats included. These reports go here and not
    // into calls.
    std::vector<std::int64_t> lastVisible;
    std::vector<std::string> calls;
    // A stored callback can hold the service itself, so the list has to be cleared to let the
    // service go.
    std::vector<velk::util::model::AlertDetails> confirmations;
    std::vector<std::pair<int, velk::util::model::NotificationDetails>> notifications;

    // The pointer leads into the map. It survives adding other products but not the erasing of
    // this one, and later edits to the entry show through it.
    const velk::model::ProductData* getProduct(ProductId id) const override
    {
        const auto found = products.find(id.value);
        return found != products.end() ? &found->second : nullptr;
    }
    bool isSelected(ProductId id) const override { return selected.contains(id.value); }
    std::optional<velk::model::ImportState> getImportState(ProductId id) const override
    {
        const auto found = imports.find(id.value);
        return found != imports.end() ? std::optional(found->second) : std::nullopt;
    }
    std::optional<velk::model::ProductTaskInfo> getProductTaskInfo(ProductId id) const override
    {
        const auto found = tasks.find(id.value);
        return found != tasks.end() ? std::optional(found->second) : std::nullopt;
    }
    bool isCheckingInstall(ProductId id) const override { return checking.contains(id.value); }
    std::optional<std::string> getInstallRecordInTheWay(ProductId id) const override
    {
        const auto found = recordsInTheWay.find(id.value);
        return found != recordsInTheWay.end() ? std::optional(found->second) : std::nullopt;
    }
    bool getIgnoreFileSizeMismatch() const override { return ignoreFileSizeMismatch; }
    bool isFetchingProductDetails(ProductId id) const override { return fetching.contains(id.value); }
    bool hasMissingContents(ProductId id) const override { return inspectable.contains(id.value); }
    bool hasRepairProductErrors(ProductId id) const override { return repairBlocked.contains(id.value); }
    bool hasUpdateProductErrors(ProductId id) const override { return updateBlocked.contains(id.value); }
    bool canFindProduct(ProductId id) const override { return findable.contains(id.value); }
    bool canRemoveProduct(ProductId id) const override { return removable.contains(id.value); }
    // A leftover folder wins over the install location when both exist. With no leftover and no
    // product the answer is nullopt, as it is for a product without a location.
    std::optional<std::string> getRemovalFolder(ProductId id) const override
    {
        if (const auto left = leftovers.find(id.value); left != leftovers.end())
            return left->second;
        const auto product = products.find(id.value);
        return product != products.end() ? product->second.install.location : std::nullopt;
    }

    std::vector<ProductId> getListedProducts() const override { return listed; }
    velk::model::ProductsSize getProductsSize() const override { return size; }
    bool isRefreshingAllProducts() const override { return refreshing; }
    void updateLastVisibleProduct(std::int64_t index) override { lastVisible.push_back(index); }

    // Only the log changes: selected stays as it is, so isSelected keeps its answer until the test
    // edits the set. The other operations treat their state the same way.
    void select(ProductId id) override { record("select", id); }
    void deselect(ProductId id) override { record("deselect", id); }
    void inspectProduct(ProductId id) override { record("inspect", id); }
    void inspectMissingContents(ProductId id) override { record("inspectMissing", id); }
    void findProductBrowseForDirectory(ProductId id) override { record("find", id); }
    void openStorePage(ProductId id) override { record("store", id); }
    void pauseDownloadProduct(ProductId id) override { record("pause", id); }
    void resumeDownloadProduct(ProductId id) override { record("resume", id); }
    void cancelProductTask(ProductId id) override { record("cancel", id); }
    void removeProduct(ProductId id) override { record("remove", id); }
    // A custom location puts its path into the name: id 7 with /elsewhere as a dry run gives
    // "download(/elsewhere) 7 dry", and without a location "download 7 dry". The location's other
    // field is not logged, and the result is a default one.
    DownloadProductResult downloadProduct(ProductId id, const std::optional<DownloadCustomLocation>& location,
                                          DryRun dryRun) override
    {
        record(location ? "download(" + location->path + ")" : std::string("download"), id, dryRun);
        return {};
    }
    DownloadProductResult repairProduct(ProductId id, DryRun dryRun) override
    {
        record("repair", id, dryRun);
        return {};
    }
    DownloadProductResult updateProduct(ProductId id, DryRun dryRun) override
    {
        record("update", id, dryRun);
        return {};
    }

    /** Records the type and runs the action once as a dry run, as the handler does first. */
    void handleDownloadAction(velk::util::model::DownloadActionType type, const DownloadAction& action) override
    {
        // Written before the action runs, so the requests the action makes follow this line in the
        // log. The type appears as its number.
        calls.push_back("action " + std::to_string(static_cast<int>(type)));
        // The action is given a custom location and a dry run whatever the type, so a download it
        // requests is logged with /elsewhere and "dry".
        action(m_controller, DownloadCustomLocation{false, "/elsewhere"}, DryRun::kYes);
    }
    void requestConfirmation(const velk::util::model::AlertDetails& details) override
    {
        // Nothing is confirmed here. A test that wants to go on must run the callback of the
        // stored details itself.
        calls.push_back("confirm");
        confirmations.push_back(details);
    }
    void displayNotification(int key, const velk::util::model::NotificationDetails& details) override
    {
        calls.push_back("notify " + std::to_string(key));
        notifications.emplace_back(key, details);
    }
    bool openFolder(const std::filesystem::path& folder) override
    {
        // Logged before the opener is called, so an attempt that fails is in the log too; the
        // caller gets the opener's own result.
        calls.push_back("open " + folder.native());
        return velk::platform::openPath(folder);
    }

private:
    // Adds the last word only when a flag was passed: "remove" with id 7 gives "remove 7", while
    // "repair" with id 7 ends in "dry" for kYes and in "real" otherwise.
    void record(const std::string& name, ProductId id, std::optional<DryRun> dryRun = std::nullopt)
    {
        calls.push_back(name + " " + std::to_string(id.value)
                        + (dryRun ? (*dryRun == DryRun::kYes ? " dry" : " real") : ""));
    }

    gsl::not_null<velk::util::model::ControllerContext*> m_controller;
};


/** A product as the catalogue gives it: owned or not, its presence, latest version 1.1.0, 1.5 KB
    (archive and installed files alike) in 120 files. */
inline velk::model::ProductData makeProduct(std::uint64_t id, std::string name, bool owned,
                                            velk::model::ProductExists exists = velk::model::ProductExists::kMissing)
{
    // Returned by value and registered nowhere, so the caller has to store it under the same id.
    // Fields not set below keep their defaults.
    velk::model::ProductData product;
    product.id = velk::model::ProductId{id};
    product.name = std::move(name);
    product.isOwned = owned;
    product.install.exists = exists;
    product.targetVersion = velk::model::details::SemanticVersion::make(1, 1, 0);
    // 1.5 x 1024 bytes. Both sizes are equal, so a test that must tell the archive from the
    // installed files has to change one of them.
    product.totalSize = 1536;
    product.totalExtractedSize = 1536;
    product.totalAssets = 120;
    return product;
}

} // namespace tovlin::test
