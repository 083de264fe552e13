/*
 * Drives the whole product manager from the outside: pages of product records go in through the
 * search, owned and operation tracks, followed by version records, packages and assets, and the
 * tests read back lists, counters, saved records and content lists. A fixture holds one manager
 * and records its callbacks. Several tests build a second manager, as the reference for work done
 * in one go or as the source of a saved tree. Order matters: a product has to arrive in a page
 * before it can be located, and an owned or operation track has to be started before it accepts a
 * page.
 */
#include "model/details/ProductManager.h"

#include "ProductManagerTestSupport.h"
#include "model/details/ProductsCacheStream.h"
#include "support/TestLogger.h"

#include <gtest/gtest.h>

using namespace tovlin::test::manager;
using PageRequest = PagesTracker::PageRequest;

namespace {

/** A manager whose callbacks are counted. */
struct ProductManagerTest : testing::Test {
    // The callbacks are set before any test body runs, so changes made during a test's own setup
    // are recorded too. Tests that look at later changes alone clear productChanges first.
    ProductManagerTest()
    {
        manager.setOnProductChanged([this](std::optional<ProductId> id) { productChanges.push_back(id); });
        manager.setOnSavedInfoChanged([this] { ++savedInfoChanges; });
        manager.setOnVersionsNeeded([this](std::vector<ProductVersionId> ids) { versionsNeeded.push_back(ids); });
    }

    // The page description is built on its own line because it needs the record count: as an
    // argument of the same call it might be evaluated after the records were moved away.
    std::optional<ProductManager::NewProductsResult> addSearchPage(std::vector<Init> records)
    {
        const auto page = wholePage(records.size());
        return manager.addFirstPage(manager.getSearchTrack(), std::move(records), page);
    }

    // For products the test has already added. The variant in the message tells which lookup
    // failed, since many calls share this line.
    Product& product(std::uint32_t variant)
    {
        auto* found = manager.getProduct(idOf(variant));
        EXPECT_NE(found, nullptr) << variant;
        return *found;
    }

    // Installs the variant in the given major version; true means that the product accepted the
    // change. 3 is the target version, so a lower major leaves room for an update.
    bool locate(std::uint32_t variant, int major)
    {
        return product(variant).setAsComplete(locationOf(variant), versionOf(variant, major), std::nullopt);
    }

    /** Located in 3.0.0 with asset 1 missing (package 1) and asset 3 of the wrong size (package 2). */
    bool locateIncomplete(std::uint32_t variant)
    {
        // The mismatches below are passed with index 3 before index 1. The content list tests
        // expect each mark on its own asset all the same, so the order given here must not matter.
        const AssetPackageId packages[] = {AssetPackageId{1}, AssetPackageId{2}};
        return product(variant).setAsIncomplete(locationOf(variant), versionOf(variant, 3), std::nullopt,
                                                {packages[0]}, {packages[1]},
                                                {{3, FileMismatchKind::kFileSizeMismatch}, {1, FileMismatchKind::kMissing}},
                                                packages);
    }

    ProductManager manager;
    // One entry per call, in call order. An empty optional is a change reported for the catalogue
    // as a whole instead of for one product.
    std::vector<std::optional<ProductId>> productChanges;
    int savedInfoChanges = 0;
    std::vector<std::vector<ProductVersionId>> versionsNeeded;
};

// Reduces a list to ids, so that order and content can be compared between two managers, whose
// products are different objects.
std::vector<ProductId> idsOf(std::span<const ProductData* const> list)
{
    std::vector<ProductId> ids;
    for (const auto* data : list)
        ids.push_back(data->id);
    return ids;
}

} // namespace

// Ids decide what is new: a known id updates its product and is neither created nor listed again.
// Thumbnail changes are judged against the address the search track brought last.
TEST_F(ProductManagerTest, TheSamePageTwiceCreatesNothingNewAndRepeatsNothing)
{
    const auto first = addSearchPage(items(1, 3));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->newProducts, (std::vector{idOf(1), idOf(2), idOf(3)}));
    // A product seen for the first time has no earlier address, so all three count as changed.
    EXPECT_EQ(first->thumbnailChanged, first->newProducts);
    // Three products with two versions each make 6; the 2.0.0 between the two is not asked for.
    EXPECT_EQ(first->versionsToFetch.size(), 6u); // targets and oldest versions
    EXPECT_TRUE(first->installedVersionsToFetch.empty());

    // Once more as a further page of the same list (no reset), and as a new first page.
    const auto again = manager.setupAndAddProducts(manager.getSearchTrack(), items(1, 3));
    EXPECT_TRUE(again.newProducts.empty());
    EXPECT_TRUE(again.thumbnailChanged.empty());
    // The second batch was appended to the same list without a reset, and still the three ids are
    // there once.
    EXPECT_EQ(idsOf(manager.getVisibleProducts()), first->newProducts);
    const auto renewed = addSearchPage(items(1, 3));
    ASSERT_TRUE(renewed.has_value());
    EXPECT_TRUE(renewed->newProducts.empty());
    EXPECT_EQ(idsOf(manager.getVisibleProducts()), first->newProducts);
    EXPECT_EQ(manager.getAllProducts().size(), 3u);
    // Adding pages reports through the returned result; the product callback stays silent.
    EXPECT_TRUE(productChanges.empty());

    // Same id with another address: reported as a changed thumbnail, not as a new product.
    auto moved = item(2);
    moved.thumbnailUrl = "https://img/new.png";
    EXPECT_EQ(manager.setupAndAddProducts(manager.getSearchTrack(), {moved}).thumbnailChanged, std::vector{idOf(2)});
    EXPECT_EQ(manager.getThumbnailUrl(idOf(2)), "https://img/new.png");

    // Another track changes what the product shows, not the address the search track brought.
    auto renamed = item(1);
    renamed.name = "Renamed";
    renamed.thumbnailUrl = "https://img/renamed.png";
    // getOwnedTrack gives null until the track is started, and the next line dereferences it.
    ASSERT_TRUE(manager.startTrack(kPartner));
    EXPECT_TRUE(manager.setupAndAddProducts(*manager.getOwnedTrack(kPartner), {renamed}).thumbnailChanged.empty());
    EXPECT_EQ(product(1).data().thumbnailUrl, "https://img/renamed.png");
    EXPECT_EQ(manager.getThumbnailUrl(idOf(1)), item(1).thumbnailUrl);
    // The address equals the one the search track brought before, so nothing is reported, although
    // the product itself had shown the renamed one in between. The next line brings a different
    // address through the search track, and that counts.
    EXPECT_TRUE(manager.setupAndAddProducts(manager.getSearchTrack(), {item(1)}).thumbnailChanged.empty());
    EXPECT_EQ(manager.setupAndAddProducts(manager.getSearchTrack(), {renamed}).thumbnailChanged, std::vector{idOf(1)});
    EXPECT_EQ(manager.getThumbnailUrl(idOf(1)), "https://img/renamed.png");
}

// Separates two outcomes: a page that is accepted while all its records are refused, and a page
// that is refused itself.
TEST_F(ProductManagerTest, RejectedRecordsAddNothing)
{
    auto unnamed = items(1, 3);
    for (auto& record : unnamed)
        record.name.clear();
    const auto result = addSearchPage(unnamed);
    ASSERT_TRUE(result.has_value());
    // The whole result is compared with a default one, so no list in it may have an entry. The
    // optional being set shows that the page itself was accepted.
    EXPECT_EQ(*result, ProductManager::NewProductsResult{});
    EXPECT_TRUE(manager.getAllProducts().empty());
    // A refused product must not be left behind as a user of its versions, or version lookups
    // would name a product that does not exist.
    EXPECT_TRUE(manager.getVersionProducts(versionOf(1, 3)).empty());
    EXPECT_EQ(manager.getStatusSetSizes(kPartner), ProductManager::StatusSetSizes{});
    EXPECT_TRUE(productChanges.empty());

    // A refused page adds nothing either.
    EXPECT_FALSE(manager.addFirstPage(manager.getSearchTrack(), items(1, 3), {1, 3, 1, 3}).has_value());
    EXPECT_TRUE(manager.getAllProducts().empty());

    // The page's partner has (empty) status sets now; a list without records names no partner.
    manager.setupAndAddProducts(manager.getSearchTrack(), {});
    ASSERT_TRUE(manager.setExclusiveStatusFilter(ProductExclusiveStatusFilter::kInstalled));
    // Known sets with a count of 0 mean an empty list. For a partner without sets nothing is
    // known, so the answer is false instead of a premature "empty".
    EXPECT_TRUE(manager.isFilteredListEmpty(kPartner));
    EXPECT_FALSE(manager.isFilteredListEmpty(PartnerId{1}));
}

// Follows two products through install states and checks three things side by side: the counters,
// the order of the change callbacks and the number of saved-record changes.
TEST_F(ProductManagerTest, StatusSetsFollowTheInstallState)
{
    ASSERT_TRUE(addSearchPage(items(1, 2)));
    // Reads the counters anew at each call, so one name serves after every step.
    const auto sizes = [&] { return manager.getStatusSetSizes(kPartner); };

    ASSERT_TRUE(locateIncomplete(1));
    // Installed, updates, repairs: an incomplete product counts as installed and as needing
    // repair.
    EXPECT_EQ(sizes(), (ProductManager::StatusSetSizes{1, 0, 1}));
    ASSERT_TRUE(locate(1, 3));
    // Completing the product takes it out of repairs and leaves it in installed, without counting
    // it twice.
    EXPECT_EQ(sizes(), (ProductManager::StatusSetSizes{1, 0, 0}));
    // Located in an older version than the target, with the newer ones counting.
    ASSERT_TRUE(manager.setShowNonFeaturedUpdates(true));
    ASSERT_TRUE(locate(2, 1));
    EXPECT_TRUE(product(2).data().hasUpdate);
    EXPECT_EQ(sizes(), (ProductManager::StatusSetSizes{2, 1, 0}));
    // The two modes give the same counters and differ in the saved record: remembering leaves it
    // alone, clearing changes it.
    ASSERT_TRUE(product(1).setAsMissing(Product::MissingMode::kRememberLocated, locationOf(1)));
    ASSERT_TRUE(product(2).setAsMissing(Product::MissingMode::kClearRemembered, locationOf(2)));
    EXPECT_EQ(sizes(), ProductManager::StatusSetSizes{});

    // One entry per state change in order: product 1 incomplete, 1 complete, 2 complete, 1
    // missing, 2 missing.
    const std::vector<std::optional<ProductId>> expected{idOf(1), idOf(1), idOf(2), idOf(1), idOf(2)};
    EXPECT_EQ(productChanges, expected);
    // Going missing while remembering the located state leaves the saved record as it was.
    EXPECT_EQ(savedInfoChanges, 4);
    // A new location alone changes the saved record, not the counters.
    productChanges.clear();
    // Product 2 is missing already, so its state and counters stay; the different path alone
    // raises the saved count from 4 to 5.
    ASSERT_TRUE(product(2).setAsMissing(Product::MissingMode::kClearRemembered, "D:\\Elsewhere"));
    EXPECT_TRUE(productChanges.empty());
    EXPECT_EQ(savedInfoChanges, 5);
}

// The mismatches stay stored and the setting decides whether they count, which is why switching it
// back brings the repair back.
TEST_F(ProductManagerTest, IgnoringSizeDifferencesMovesProductsOutOfRepairs)
{
    ASSERT_TRUE(addSearchPage(items(1, 1)));
    // One package whose sole mismatch is a wrong size, so ignoring sizes leaves no reason for a
    // repair. A missing file would keep the product incomplete.
    const AssetPackageId packages[] = {AssetPackageId{1}};
    ASSERT_TRUE(product(1).setAsIncomplete(locationOf(1), versionOf(1, 3), std::nullopt, {}, {packages[0]},
                                           {{2, FileMismatchKind::kFileSizeMismatch}}, packages));
    EXPECT_EQ(manager.getStatusSetSizes(kPartner).repairs, 1);
    // Drops the entry from setAsIncomplete, so that what follows counts the setting's callbacks
    // alone.
    productChanges.clear();

    // The setter returns whether the value changed; the repeated call returns false and raises no
    // callback.
    EXPECT_TRUE(manager.setIgnoreFileSizeMismatch(true));
    EXPECT_FALSE(manager.setIgnoreFileSizeMismatch(true));
    EXPECT_EQ(product(1).data().install.exists, ProductExists::kComplete);
    EXPECT_EQ(manager.getStatusSetSizes(kPartner).repairs, 0);
    // One call without an id for the whole catalogue, however many products the setting moves.
    EXPECT_EQ(productChanges, std::vector<std::optional<ProductId>>{std::nullopt});
    EXPECT_TRUE(manager.setIgnoreFileSizeMismatch(false));
    EXPECT_EQ(manager.getStatusSetSizes(kPartner).repairs, 1);
}

// Version records and products may arrive in either order: a record waits in the store for its
// product, and a later record is passed to the products that use its version.
TEST_F(ProductManagerTest, VersionRecordsReachTheirProducts)
{
    // No product exists yet, and the record is stored and counted nonetheless.
    ASSERT_TRUE(manager.updateProductVersions({versionRecord(1, 3)}).storedCount == 1);
    // Created while its target record is known: figures at once, and the record is not asked for.
    const auto added = addSearchPage(items(1, 2));
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(product(1).data().totalSize, 3000);
    // Two products would ask for four records, target before oldest. The target of product 1 is
    // known already, which leaves three.
    EXPECT_EQ(added->versionsToFetch, (std::vector{versionOf(1, 1), versionOf(2, 3), versionOf(2, 1)}));

    // Three records and one stored: the second 2/3 repeats the first, and 1/3 is known from the
    // start of the test. Product 1 is therefore not reported as changed either.
    auto result = manager.updateProductVersions({versionRecord(2, 3), versionRecord(2, 3), versionRecord(1, 3)});
    EXPECT_EQ(result.storedCount, 1);
    EXPECT_EQ(result.changedProducts, std::vector{idOf(2)});
    EXPECT_FALSE(result.listChanged);
    EXPECT_EQ(product(2).data().totalSize, 3000);
    EXPECT_EQ(manager.getProductVersion(versionOf(2, 3))->totalSize, 3000);
    // The version has no record, yet its product is known: users come from the product's own
    // version descriptions, not from records.
    EXPECT_EQ(manager.getProductVersion(versionOf(2, 2)), std::nullopt);
    EXPECT_EQ(manager.getVersionProducts(versionOf(2, 2)), std::vector{idOf(2)});
}

// A page added a record per slice ends as the page added at once does; the search track lists it
// only at its end and plans no further page meanwhile; a refused page begins nothing; a clear()
// between two slices drops the rest of the page.
TEST_F(ProductManagerTest, APageInSlicesEndsAsAPageAtOnce)
{
    // A deadline that has already passed. A slice still does one step before it stops, so each
    // call below adds exactly one record.
    const auto past = std::chrono::steady_clock::now();
    // Page 0 with 128 of 200 items; page 1 brings the other 72, which makes two pages.
    const PageInfo first{0, 128, 2, 200};
    const PageInfo second{1, 72, 2, 200};
    // The reference: the same two pages, each added in a single call.
    ProductManager atOnce;
    ASSERT_TRUE(atOnce.addFirstPage(atOnce.getSearchTrack(), items(1, 128), first));
    const auto expected = atOnce.addNextPage(atOnce.getSearchTrack(), items(129, 72), second);
    ASSERT_TRUE(expected.has_value());

    ASSERT_TRUE(manager.addFirstPage(manager.getSearchTrack(), items(1, 128), first));
    // Page index 2 does not follow page 0, so it is refused before any record is read; product 129
    // does not exist afterwards, and the real page 1 is still accepted.
    EXPECT_FALSE(manager.beginSearchPage(items(129, 72), {2, 72, 2, 200}, false).has_value());
    EXPECT_EQ(manager.getProduct(idOf(129)), nullptr);

    auto page = manager.beginSearchPage(items(129, 72), second, false);
    ASSERT_TRUE(page.has_value());
    std::vector<ProductId> newProducts;
    // Runs 72 times. The size check also keeps the loop from going on for ever, because a slice
    // that adds nothing ends the test.
    for (int slice = 0; !ProductManager::isPageAdded(*page); ++slice) {
        const auto added = manager.addPageSlice(*page, past);
        ASSERT_TRUE(added.has_value());
        ASSERT_EQ(added->newProducts.size(), 1u) << slice;
        newProducts.push_back(added->newProducts.front());
        // The products exist by now but are not listed: the search list stays at the 128 of the
        // first page until endPage.
        EXPECT_EQ(manager.getVisibleProducts().size(), 128u);
        // Item 127 is the last one listed, where a further page would be due. None may be planned
        // while this page is still being added.
        EXPECT_FALSE(manager.getPageRequestForItem(127).fetch.has_value());
    }
    // Takes the page over and returns one result for all of it, equal to that of the single call.
    // The slices' own results, joined together, give the same new products.
    const auto ended = manager.endPage(std::move(*page));
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(*ended, *expected);
    EXPECT_EQ(newProducts, expected->newProducts);
    EXPECT_EQ(idsOf(manager.getVisibleProducts()), idsOf(atOnce.getVisibleProducts()));

    // A new catalogue: the owned page's slices count as they come, until a clear() drops the rest.
    manager.clear();
    ASSERT_TRUE(manager.startTrack(kPartner));
    // The last argument is true here for a first page and false above for a following one.
    auto owned = manager.beginOwnedPage(kPartner, items(1, 3), wholePage(3), true);
    ASSERT_TRUE(owned.has_value());
    ASSERT_TRUE(manager.addPageSlice(*owned, past).has_value());
    ASSERT_NE(manager.getTrackProductIds(kPartner), nullptr);
    // Unlike the search list, the owned ids grow with each slice: one slice, one id.
    EXPECT_EQ(*manager.getTrackProductIds(kPartner), std::vector{idOf(1)});
    manager.clear();
    // The page object outlives the clear() and still has two records to add. Both calls have to
    // refuse it, or products of the old catalogue would turn up in the new one.
    EXPECT_FALSE(manager.addPageSlice(*owned, past).has_value());
    EXPECT_FALSE(manager.endPage(std::move(*owned)).has_value());
    EXPECT_TRUE(manager.getAllProducts().empty());
}

// A product is listed once, at its first record, however its records are spread over the update
// and its slices.
TEST_F(ProductManagerTest, ChangedProductsAreListedOnceInTheOrderTheirRecordsCame)
{
    ASSERT_TRUE(addSearchPage(items(1, 3)).has_value());
    // The products come as 3, 1, 3, 2, 1, 3, which leaves 3, 1, 2 when each keeps its first place.
    // The repeats are other versions, so they are all stored and not refused as duplicates.
    const std::vector records{versionRecord(3, 3), versionRecord(1, 3), versionRecord(3, 1),
                              versionRecord(2, 3), versionRecord(1, 1), versionRecord(3, 2)};
    auto update = manager.beginVersionUpdate(records);
    // Stays empty until the last slice, which returns the result for the whole update; the
    // progress in between is kept in update.
    std::optional<ProductManager::VersionUpdateResult> result;
    while (!result)
        result = manager.addVersionSlice(update, std::chrono::steady_clock::now());
    EXPECT_EQ(result->changedProducts, (std::vector{idOf(3), idOf(1), idOf(2)}));
}

// Version records stored a record or product per slice give what storing them at once gives.
TEST_F(ProductManagerTest, VersionRecordsInSlicesEndAsRecordsAtOnce)
{
    // Builds a new list at each call, so that both managers get equal records. Three variants with
    // three versions make 9, and the last argument is true for the 3.0.0 records alone.
    const auto records = [] {
        std::vector<ProductVersion> list;
        for (std::uint32_t variant = 1; variant <= 3; ++variant) {
            for (int major = 1; major <= 3; ++major)
                list.push_back(versionRecord(variant, major, major == 3));
        }
        return list;
    };
    ProductManager atOnce;
    // Both managers need the same starting state. Product 2 is put in 1.0.0, so that the records
    // also decide about an update.
    for (auto* each : {&atOnce, &manager}) {
        ASSERT_TRUE(each->addFirstPage(each->getSearchTrack(), items(1, 3), wholePage(3)));
        ASSERT_TRUE(each->getProduct(idOf(2))->setAsComplete(locationOf(2), versionOf(2, 1), std::nullopt));
    }
    const auto expected = atOnce.updateProductVersions(records());

    auto update = manager.beginVersionUpdate(records());
    std::optional<ProductManager::VersionUpdateResult> result;
    int slices = 0;
    for (; !result; ++slices)
        result = manager.addVersionSlice(update, std::chrono::steady_clock::now());
    // Nine records take nine slices, and the products they concern take further ones after that.
    EXPECT_GT(slices, 9);
    // The last slice's result has to cover the whole update, not just the step it did itself.
    EXPECT_EQ(result->storedCount, expected.storedCount);
    EXPECT_EQ(result->changedProducts, expected.changedProducts);
    EXPECT_EQ(result->wantedVersions, expected.wantedVersions);
    EXPECT_EQ(result->listChanged, expected.listChanged);
    EXPECT_TRUE(product(2).data().hasUpdate);
    EXPECT_EQ(product(3).data().totalSize, atOnce.getProduct(idOf(3))->data().totalSize);
}

// Fills each kind of state first, then checks which part survives: kept products, their install
// state, all their version records and the search text do; lists, packages, groups, thumbnails and
// tracks do not.
TEST_F(ProductManagerTest, ClearKeepsTheKeptProductsWithTheirVersionRecords)
{
    ASSERT_TRUE(addSearchPage(items(1, 3)));
    ASSERT_TRUE(locate(2, 3));
    manager.updateProductVersions({versionRecord(1, 3), versionRecord(2, 3), versionRecord(2, 1)});
    ASSERT_TRUE(manager.setVersionPackages(versionOf(2, 3), {{AssetPackageId{5}}}));
    ASSERT_TRUE(manager.setProductGroups(kPartner, {{ProductGroupId{1}, "Group", std::nullopt, 0}}));
    ASSERT_TRUE(manager.setSearchFilter("forest"));
    manager.startTrack(kPartner);

    // The ids are a set of wishes: 3 before 2 does not change the products' order, and the unknown
    // 9 is ignored.
    const auto dropped = manager.clear({idOf(3), idOf(2), idOf(9)});
    EXPECT_EQ(manager.getProduct(idOf(1)), nullptr);
    EXPECT_EQ(idsOf(manager.getAllProducts()), (std::vector{idOf(2), idOf(3)})) << "in their order";
    // Dropped products are handed to the caller, who decides when they are destroyed. Product 1 is
    // still readable here.
    ASSERT_EQ(dropped.products.size(), 1u);
    EXPECT_EQ(dropped.products.front()->id(), idOf(1));
    EXPECT_TRUE(manager.getVisibleProducts().empty());
    EXPECT_TRUE(product(2).isLocated());
    // The counters are built again from the kept products, so the located product 2 counts from
    // the start.
    EXPECT_EQ(manager.getStatusSetSizes(kPartner).installed, 1);
    EXPECT_TRUE(manager.getProductVersion(versionOf(2, 3)).has_value());
    // All records of a kept product stay, not just that of the version it is installed in.
    EXPECT_TRUE(manager.getProductVersion(versionOf(2, 1)).has_value());
    EXPECT_FALSE(manager.getProductVersion(versionOf(1, 3)).has_value());
    EXPECT_TRUE(manager.getVersionProducts(versionOf(1, 3)).empty());
    EXPECT_EQ(manager.getVersionPackageIds(versionOf(2, 3)), std::nullopt);
    EXPECT_EQ(manager.getProductGroups(kPartner), nullptr);
    EXPECT_EQ(manager.getThumbnailUrl(idOf(2)), std::nullopt);
    EXPECT_EQ(manager.getOwnedTrack(kPartner), nullptr);
    EXPECT_EQ(manager.getSearchQuery().searchText, "forest");

    // Still reporting: its callback survived.
    productChanges.clear();
    // Removes the entry left by locate(), then changes a kept product. The single entry shows that
    // it is still connected to the manager.
    ASSERT_TRUE(product(2).setAsMissing(Product::MissingMode::kClearRemembered, locationOf(2)));
    EXPECT_EQ(productChanges, std::vector<std::optional<ProductId>>{idOf(2)});

    // With no ids to keep, products, version records and version users all go.
    manager.clear({});
    EXPECT_TRUE(manager.getAllProducts().empty());
    EXPECT_FALSE(manager.getProductVersion(versionOf(2, 3)).has_value());
    EXPECT_TRUE(manager.getVersionProducts(versionOf(2, 3)).empty());
}

// A version is known by its package ids, and its contents exist once each of those packages has
// assets. No product is needed for any of this.
TEST_F(ProductManagerTest, PackagesAndAssetsMakeTheVersionContents)
{
    const auto version = versionOf(1, 3);
    const AssetPackage a{AssetPackageId{1}, 10, 20, 0, 0};
    const AssetPackage b{AssetPackageId{2}, 30, 40, 0, 0};
    EXPECT_EQ(manager.hasVersionContents(version), std::nullopt);
    EXPECT_TRUE(manager.setVersionPackages(version, {a, b}));
    EXPECT_FALSE(manager.setVersionPackages(version, {a, b}));
    // Package 2 came with 3.0.0 already. That does not stop another version from using it; what is
    // refused is a second list for the same version.
    EXPECT_TRUE(manager.setVersionPackages(versionOf(1, 2), {b})); // a new version of known packages
    EXPECT_EQ(manager.getPackage(AssetPackageId{2}), b);
    EXPECT_EQ(manager.hasVersionContents(version), false);
    EXPECT_EQ(manager.getVersionContents(version), std::nullopt);

    EXPECT_TRUE(manager.setPackageAssets(AssetPackageId{1}, {{"a.txt", 1, true}}));
    // The first assets of a package stand; a.txt is still found below.
    EXPECT_FALSE(manager.setPackageAssets(AssetPackageId{1}, {{"other.txt", 1, true}}));
    EXPECT_TRUE(manager.setPackageAssets(AssetPackageId{2}, {{"b.txt", 2, true}}));
    EXPECT_EQ(manager.hasVersionContents(version), true);
    EXPECT_EQ(manager.getPackageAssets(AssetPackageId{1})->front().path, "a.txt");
    const auto contents = manager.getVersionContents(version);
    ASSERT_TRUE(contents.has_value());
    ASSERT_EQ(contents->allAssets.size(), 2u);
    // This order also gives the indexes by which file mismatches name their assets, so changing it
    // would move the marks.
    EXPECT_EQ(contents->allAssets[0].path, "b.txt"); // packages last to first
    const std::vector<AssetPackageId> expectedIds{AssetPackageId{1}, AssetPackageId{2}};
    // Just the assets are walked backwards; the ids keep the order they were given in.
    EXPECT_TRUE(std::ranges::equal(*manager.getVersionPackageIds(version), expectedIds));
}

// Marks refer to positions in the full asset list, so they have to be matched before the filter
// hides files and the sort moves them.
TEST_F(ProductManagerTest, ContentListMarksMismatchesPastFilteredOutFiles)
{
    ASSERT_TRUE(addSearchPage(items(1, 1)));
    const auto version = versionOf(1, 3);
    ASSERT_TRUE(manager.setVersionPackages(version, {{AssetPackageId{1}}, {AssetPackageId{2}}}));
    // Without this empty list the version would have no contents. Package 2 is walked first and
    // adds nothing, so the four assets below have the indexes 0 to 3.
    ASSERT_TRUE(manager.setPackageAssets(AssetPackageId{2}, {}));
    // Asset 1 is missing but hidden by the filter; asset 3 has the wrong size.
    ASSERT_TRUE(manager.setPackageAssets(AssetPackageId{1}, {{"Data/zeta.bin", 1, true},
                                                             {"Docs/readme.txt", 2, true},
                                                             {"data/Alpha.bin", 3, true},
                                                             {"Data/b eta.bin", 4, true}}));
    // Two lookups that fail with nullopt: a version without contents, and a product the manager
    // does not have.
    EXPECT_EQ(manager.getContentList(idOf(1), versionOf(9, 9)), std::nullopt);
    EXPECT_EQ(manager.getContentList(idOf(2), version), std::nullopt);
    ASSERT_TRUE(locateIncomplete(1));
    // Spaces and case do not count in a filter. " d ata " and "DATA" are the same filter, so the
    // second call returns false, yet the text that was set last is the one handed back.
    EXPECT_TRUE(manager.setInspectSearchFilter(" d ata "));
    EXPECT_FALSE(manager.setInspectSearchFilter("DATA")); // same normalised text
    EXPECT_EQ(manager.getInspectSearchFilter(), "DATA");

    using Kind = FileMismatchKind;
    // Sorted without regard to case. Index 3 is "Data/b eta.bin", which has its mark; index 1 is
    // the readme, hidden because its path lacks "data".
    const std::vector<ContentInfo> expected{{"data/Alpha.bin", 3, std::nullopt},
                                            {"Data/b eta.bin", 4, Kind::kFileSizeMismatch},
                                            {"Data/zeta.bin", 1, std::nullopt}};
    EXPECT_EQ(manager.getContentList(idOf(1), version), expected);

    // Size differences ignored: no mark. Another version of the product: no marks at all.
    manager.setIgnoreFileSizeMismatch(true);
    // Entry 1 is still "Data/b eta.bin": the setting removes the mark, not the file.
    EXPECT_EQ(manager.getContentList(idOf(1), version)->at(1).mismatch, std::nullopt);
    manager.setIgnoreFileSizeMismatch(false);
    // 2.0.0 shares package 1 with the installed version, so the same files are listed. The
    // mismatches belong to 3.0.0 and must not show here.
    EXPECT_TRUE(manager.setVersionPackages(versionOf(1, 2), {{AssetPackageId{1}}}));
    const auto other = manager.getContentList(idOf(1), versionOf(1, 2));
    ASSERT_TRUE(other.has_value());
    EXPECT_TRUE(std::ranges::none_of(*other, [](const ContentInfo& info) { return info.mismatch.has_value(); }));

    // Matches anywhere in the path: "zeta.bin" and "b eta.bin" both contain it.
    EXPECT_TRUE(manager.setInspectSearchFilter("ETA.B"));
    EXPECT_EQ(manager.getContentList(idOf(1), version)->size(), 2u);
    EXPECT_TRUE(manager.setInspectSearchFilter(""));
    const auto all = manager.getContentList(idOf(1), version);
    ASSERT_EQ(all->size(), 4u);
    // With the filter gone the readme is back at its sorted place, last, and its missing mark with
    // it.
    EXPECT_EQ(all->back(), (ContentInfo{"Docs/readme.txt", 2, Kind::kMissing}));
}

// Paths that differ in case alone are one file. The first one walked is kept with its own spelling
// and id, and later ones are left out before the indexes are counted.
TEST_F(ProductManagerTest, ContentListKeepsOnePathOfEachFoldedFormAndMarksItsOwnIndexes)
{
    ASSERT_TRUE(addSearchPage(items(1, 1)));
    const auto version = versionOf(1, 3);
    const AssetPackageId first{1};
    const AssetPackageId last{2};
    ASSERT_TRUE(manager.setVersionPackages(version, {{first}, {last}}));
    // Some paths contain a zero byte. Built from a view with a length they keep it, while a plain
    // literal would end there.
    const auto text = [](std::string_view bytes) { return std::string(bytes); };
    using namespace std::string_view_literals;
    // The last package is walked first: allAssets is 0 Data/Beta.bin, 1 data/ALPHA.bin,
    // 2 "Tie\0b", 3 Zé.txt, 4 Docs/Readme.txt, 5 "tie\0a", 6 _x.txt, 7 ZA.txt.
    ASSERT_TRUE(manager.setPackageAssets(last, {{"Data/Beta.bin", 20, true},
                                                {"data/ALPHA.bin", 21, true},
                                                {"Data/beta.BIN", 22, true}, // the same path in this package
                                                {text("Tie\0b"sv), 23, true},
                                                {"Z\xc3\xa9.txt", 24, true}}));
    // Eleven entries in the two packages, three of them duplicates, leave the eight listed above.
    // Here "DATA/alpha.bin" and "tie\0B" give way to the spellings of the last package.
    ASSERT_TRUE(manager.setPackageAssets(first, {{"DATA/alpha.bin", 10, true}, // the last package has it
                                                 {"Docs/Readme.txt", 11, true},
                                                 {text("tie\0B"sv), 12, true}, // folded whole, as "Tie\0b"
                                                 {text("tie\0a"sv), 13, true},
                                                 {"_x.txt", 14, true},
                                                 {"ZA.txt", 15, true}}));
    // Indexes into allAssets: counted over the assets of the package lists, 4 and 6 would mark
    // left-out duplicates.
    using Kind = FileMismatchKind;
    // Index 1 is "data/ALPHA.bin", 4 is "Docs/Readme.txt" and 6 is "_x.txt".
    ASSERT_TRUE(product(1).setAsIncomplete(locationOf(1), version, std::nullopt, {first}, {first},
                                           {{1, Kind::kMissing}, {4, Kind::kFileSizeMismatch}, {6, Kind::kFileSizeMismatch}},
                                           std::vector<AssetPackageId>{first, last}));

    // Folded bytes compared unsigned ('_' before 'd', 'a' before 0xc3), a path ending at its first
    // zero byte for the order (the two "tie" paths tie and keep the assets' order).
    const std::optional<Kind> none;
    // A filter, the size setting and the complete list expected, in order and with marks.
    struct Case {
        const char* filter;
        bool ignoreFileSizeMismatch;
        std::vector<ContentInfo> expected;
    };
    // The first two cases differ in the setting alone: the size marks go, the missing mark stays.
    // "T A/" loses its space and finds "data/". "Tie\0b" comes before "tie\0a" because the zero
    // byte ends the comparison and the asset order decides. A filter that matches nothing gives an
    // empty list, not nullopt.
    for (const auto& [filter, ignore, expected] : std::initializer_list<Case>{
             {"", false, {{"_x.txt", 14, Kind::kFileSizeMismatch}, {"data/ALPHA.bin", 21, Kind::kMissing},
                          {"Data/Beta.bin", 20, none}, {"Docs/Readme.txt", 11, Kind::kFileSizeMismatch},
                          {text("Tie\0b"sv), 23, none}, {text("tie\0a"sv), 13, none}, {"ZA.txt", 15, none},
                          {"Z\xc3\xa9.txt", 24, none}}},
             {"", true, {{"_x.txt", 14, none}, {"data/ALPHA.bin", 21, Kind::kMissing}, {"Data/Beta.bin", 20, none},
                         {"Docs/Readme.txt", 11, none}, {text("Tie\0b"sv), 23, none}, {text("tie\0a"sv), 13, none},
                         {"ZA.txt", 15, none}, {"Z\xc3\xa9.txt", 24, none}}},
             {".txt", false, {{"_x.txt", 14, Kind::kFileSizeMismatch}, {"Docs/Readme.txt", 11, Kind::kFileSizeMismatch},
                              {"ZA.txt", 15, none}, {"Z\xc3\xa9.txt", 24, none}}},
             {"T A/", false, {{"data/ALPHA.bin", 21, Kind::kMissing}, {"Data/Beta.bin", 20, none}}},
             {"TIE", false, {{text("Tie\0b"sv), 23, none}, {text("tie\0a"sv), 13, none}}},
             {"nothing", false, {}},
         }) {
        SCOPED_TRACE(testing::Message() << '"' << filter << "\" " << ignore);
        // Both settings are made for each case, so no case depends on the one before. Their
        // results are not checked, since a repeated value returns false.
        manager.setInspectSearchFilter(filter);
        manager.setIgnoreFileSizeMismatch(ignore);
        EXPECT_EQ(manager.getContentList(idOf(1), version), expected);
    }
}

// Saved records wait in the manager until a product with their id arrives; it takes its record
// over, and the record stops waiting.
TEST_F(ProductManagerTest, SavedRecordsRestoreArrivingProductsOnce)
{
    // Records written by another manager, read back through the stream.
    ProductManager previous;
    // Three kinds of record: product 1 installed in 2.0.0, product 2 missing with a known
    // location, product 3 never touched. All three are written.
    ASSERT_TRUE(previous.addFirstPage(previous.getSearchTrack(), items(1, 3), wholePage(3)));
    ASSERT_TRUE(previous.getProduct(idOf(1))->setAsComplete(locationOf(1), versionOf(1, 2), std::nullopt));
    ASSERT_TRUE(previous.getProduct(idOf(2))->setAsMissing(Product::MissingMode::kClearRemembered, locationOf(2)));
    juce::MemoryOutputStream stream;
    previous.toValueTree().writeToStream(stream);
    const auto tree = readProductsCacheTree(std::span(static_cast<const std::uint8_t*>(stream.getData()), stream.getDataSize()));
    // Proves the stream round trip by itself, so that a later difference can be put down to the
    // restoring.
    ASSERT_TRUE(tree.isEquivalentTo(previous.toValueTree()));

    // An invalid tree counts as nothing to load and succeeds.
    EXPECT_TRUE(manager.loadValueTree(juce::ValueTree()));
    EXPECT_EQ(manager.getWaitingSavedInfoCount(), 0u);
    ASSERT_TRUE(manager.loadValueTree(tree));
    EXPECT_EQ(manager.getWaitingSavedInfoCount(), 3u);
    auto wrongVersion = tree.createCopy();
    // A tree with this version number is refused as a whole, and the three records loaded before
    // keep waiting.
    wrongVersion.setProperty(savedinfo::kVersion, juce::int64{2}, nullptr);
    EXPECT_FALSE(manager.loadValueTree(wrongVersion));
    EXPECT_EQ(manager.getWaitingSavedInfoCount(), 3u);

    const auto result = addSearchPage(items(1, 3));
    ASSERT_TRUE(result.has_value());
    // Product 2 gets its location back too, as the check below shows, but only the installed
    // product is listed as restored.
    EXPECT_EQ(result->restoredProducts, std::vector{idOf(1)});
    EXPECT_EQ(product(1).data().install, previous.getProduct(idOf(1))->data().install);
    EXPECT_EQ(product(2).data().install.location, locationOf(2));
    EXPECT_EQ(manager.getWaitingSavedInfoCount(), 0u);
    EXPECT_EQ(manager.getStatusSetSizes(kPartner).installed, 1);
    // Restoring is reported once without an id. The saved information does not count as changed,
    // because the products now hold what was saved.
    EXPECT_EQ(productChanges, std::vector<std::optional<ProductId>>{std::nullopt});
    EXPECT_EQ(savedInfoChanges, 0);
    // The installed version's record is asked for, and reported when it arrives.
    EXPECT_TRUE(std::ranges::find(result->versionsToFetch, versionOf(1, 2)) != result->versionsToFetch.end());
    EXPECT_EQ(result->installedVersionsToFetch, std::vector{versionOf(1, 2)});
    // The request made while the page was added is answered here. The 2000 come from the 2.0.0
    // record, the version product 1 is installed in.
    const auto versions = manager.updateProductVersions({versionRecord(1, 2)});
    EXPECT_EQ(versions.requestedVersionsReceived, std::vector{versionOf(1, 2)});
    EXPECT_EQ(product(1).data().totalSize, 2000);
    // The first child is the record of product 1: saved, restored and saved again, it comes out
    // the same.
    EXPECT_TRUE(manager.toValueTree().getChild(0).isEquivalentTo(previous.toValueTree().getChild(0)));
}

// Follows a partner's owned list from the refused page before its start, through two pages, to a
// finished track that cannot start again.
TEST_F(ProductManagerTest, OwnedTracksPageThroughAndFinish)
{
    // Without a track there is no request, no id list and no way to add a page.
    EXPECT_EQ(manager.getOwnedFirstPageRequest(kPartner), std::nullopt);
    EXPECT_EQ(manager.getTrackProductIds(kPartner), nullptr);
    EXPECT_FALSE(manager.addFirstOwnedPage(kPartner, items(1, 2), wholePage(2)).has_value());
    EXPECT_TRUE(manager.startTrack(kPartner));
    EXPECT_FALSE(manager.startTrack(kPartner));
    EXPECT_EQ(manager.getOwnedFirstPageRequest(kPartner), (PageRequest{0, 2048}));
    ASSERT_TRUE(manager.startTrack(PartnerId{4}));

    // The backend sent a full first page of 2048 of 3000; the reader kept two of them.
    const auto first = manager.addFirstOwnedPage(kPartner, items(1, 2), {0, 2048, 2, 3000});
    ASSERT_TRUE(first.has_value());
    // 2048 of 3000 items are in, so page 1 is next. The count the backend sent decides, not the
    // two records that were kept; counting those would ask for the wrong page.
    EXPECT_EQ(first->nextPage, (PageRequest{1, 2048}));
    EXPECT_TRUE(manager.hasOwnedProducts(kPartner));
    EXPECT_EQ(manager.getProductActionsEnabledPartners(), std::unordered_set{kPartner});
    // 2048 and 952 make 3000, which ends the list and finishes the track. Item 2 comes a second
    // time and is listed once.
    const auto second = manager.addNextOwnedPage(kPartner, {item(2), item(3, false)}, {1, 952, 2, 3000});
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->nextPage, std::nullopt);
    EXPECT_EQ(manager.getOwnedTrackState(kPartner), ProductManager::Track::State::kFinished);
    EXPECT_EQ(*manager.getTrackProductIds(kPartner), (std::vector{idOf(1), idOf(2), idOf(3)}));
    EXPECT_FALSE(manager.startTrack(kPartner));
    EXPECT_EQ(manager.getOwnedFirstPageRequest(kPartner), std::nullopt);

    // Partner 4 brings only products that are not owned: no product actions there.
    const auto partner4 = [](std::uint32_t variant) {
        // Partner 4's record is an ordinary item with its id made anew, since the id is what ties
        // a product to its partner.
        auto record = item(variant, false);
        record.id = ProductId::make(PartnerId{4}, variant);
        return record;
    };
    ASSERT_TRUE(manager.addFirstOwnedPage(PartnerId{4}, {partner4(1)}, wholePage(1)));
    EXPECT_FALSE(manager.hasOwnedProducts(PartnerId{4}));
    EXPECT_EQ(manager.getOwnedTrackState(PartnerId{4}), ProductManager::Track::State::kFinished);
    // The track lists the product although it is not owned: being on the list and being owned are
    // separate.
    EXPECT_EQ(manager.getTrackProductIds(PartnerId{4})->size(), 1u);
    // Bought since: the same product arrives owned.
    auto bought = partner4(1);
    // Ownership follows from the versions' access. The record then comes in through the search
    // track, so the partner's owned state does not depend on which track brings the news.
    for (auto& version : bought.versions)
        version.hasAccess = true;
    manager.setupAndAddProducts(manager.getSearchTrack(), {bought});
    EXPECT_TRUE(manager.hasOwnedProducts(PartnerId{4}));
}

// A saved record waits for its own partner's owned list, whichever other partners' lists come in
// first or never start: a partner opened later in the run restores its products from it.
TEST_F(ProductManagerTest, SavedRecordsWaitForTheirOwnPartnersOwnedList)
{
    // Two products of one partner and one of another are saved together, which gives the three
    // waiting records checked below.
    const PartnerId other{4};
    ProductManager previous;
    ASSERT_TRUE(previous.addFirstPage(previous.getSearchTrack(), items(1, 2), wholePage(2)));
    auto ofOther = item(7);
    ofOther.id = ProductId::make(other, 7);
    // A second first page replaces the search list, but the products of the first one stay in the
    // manager, so the tree has all three.
    ASSERT_TRUE(previous.addFirstPage(previous.getSearchTrack(), {ofOther}, wholePage(1)));
    ASSERT_TRUE(manager.loadValueTree(previous.toValueTree()));
    ASSERT_EQ(manager.getWaitingSavedInfoCount(), 3u);

    // Only the first partner's list runs: the other's record waits.
    manager.startTrack(kPartner);
    manager.finishTrack(kPartner);
    // The first partner's list ended without bringing its two products, so their records wait no
    // longer: 3 less 2 leaves the other partner's.
    EXPECT_EQ(manager.getWaitingSavedInfoCount(), 1u);
    EXPECT_EQ(manager.getPartnersWithEverySavedRecord(), std::unordered_set{kPartner});

    // The other partner opened later: its product takes the record, then its list ends.
    manager.startTrack(other);
    // A whole page both delivers the product and ends the list, so the partner joins the set
    // without a call to finishTrack.
    ASSERT_TRUE(manager.addFirstOwnedPage(other, {ofOther}, wholePage(1)).has_value());
    EXPECT_EQ(manager.getWaitingSavedInfoCount(), 0u);
    EXPECT_EQ(manager.getPartnersWithEverySavedRecord(), (std::unordered_set{kPartner, other}));

    // A clear forgets which lists are in.
    manager.clear({});
    EXPECT_TRUE(manager.getPartnersWithEverySavedRecord().empty());
}

// An operation gathers its products in a track of its own, across pages, and can be read once the
// last page is in.
TEST_F(ProductManagerTest, OperationTrackCollectsEveryPageOfItsQuery)
{
    // Before beginOperationTrack a page is refused and there is no product list, not even an empty
    // one.
    EXPECT_FALSE(manager.addFirstOperationPage(items(1, 2), wholePage(2)).has_value());
    EXPECT_EQ(manager.getOperationProducts(), std::nullopt);
    ASSERT_TRUE(addSearchPage(items(1, 4)));
    // Product 2 is complete and product 4 incomplete; 1 and 3 stay missing, so the filter has
    // something to leave out.
    ASSERT_TRUE(locate(2, 3));
    ASSERT_TRUE(locateIncomplete(4));

    ProductManager::Track::Query query;
    query.statusFilter = ProductExclusiveStatusFilter::kInstalled;
    manager.beginOperationTrack(query);
    EXPECT_EQ(manager.getOperationFirstPageRequest(), (PageRequest{0, 2048}));
    EXPECT_EQ(*manager.getOperationQuery(), query);
    // 2048 of 2052 items, so the operation must not count as complete until page 1 brings the
    // other 4.
    const auto first = manager.addFirstOperationPage(items(1, 2), {0, 2048, 2, 2052});
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->nextPage, (PageRequest{1, 2048}));
    EXPECT_TRUE(first->thumbnailChanged.empty());
    EXPECT_FALSE(manager.isOperationComplete());
    const auto last = manager.addNextOperationPage(items(3, 2), {1, 4, 2, 2052});
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->nextPage, std::nullopt);
    EXPECT_TRUE(manager.isOperationComplete());
    // Filtered by the operation's own status filter; the search list is left alone.
    EXPECT_EQ(idsOf(*manager.getOperationProducts()), (std::vector{idOf(2), idOf(4)}));
    EXPECT_EQ(manager.getVisibleProducts().size(), 4u);

    manager.dropOperationTrack();
    EXPECT_EQ(manager.getOperationTrack(), nullptr);
    // No track is not the same as a complete one, so nothing can act on an operation that was
    // dropped.
    EXPECT_FALSE(manager.isOperationComplete());
}
