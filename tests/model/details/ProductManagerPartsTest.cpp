// The product manager's parts on their own: the version store, the tracks and the status sets.

#include "model/details/Product.h"
#include "model/details/ProductStatusSets.h"
#include "model/details/ProductTracks.h"
#include "model/details/VersionStore.h"

#include "ProductManagerTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace tovlin::test::manager;

namespace {

// EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns void. A
// failed create is reported here and the null pointer is still returned.
std::unique_ptr<Product> makeProduct(std::uint32_t variant)
{
    auto product = Product::create(item(variant), false);
    EXPECT_NE(product, nullptr);
    return product;
}

/** The store as the manager fills it: every version of the products has them as users. */
void addUsers(VersionStore& store, const std::vector<std::unique_ptr<Product>>& products)
{
    // Products are walked in vector order, which becomes the order of the users of any version
    // they share.
    for (const auto& product : products) {
        for (const auto& description : product->versionDescriptions())
            store.addUser(description.id, *product);
    }
}

} // namespace

// Users and records are kept apart: a version can have users before its record exists, and the
// record's arrival is what runs the callback for them.
TEST(VersionStoreTest, KeepsTheFirstRecordAndListsEachUserOnceInOrder)
{
    std::vector<std::unique_ptr<Product>> products;
    products.push_back(makeProduct(1));
    products.push_back(makeProduct(2));
    VersionStore store;
    const auto shared = versionOf(1, 3);
    store.addUser(shared, *products[1]);
    store.addUser(shared, *products[0]);
    store.addUser(shared, *products[1]);
    // products[1] is variant 2 and was added first, so its id leads. The order is that of the
    // first addUser call, not of the ids, and the third call repeats a known user and adds
    // nothing.
    EXPECT_EQ(store.userIds(shared), (std::vector<ProductId>{idOf(2), idOf(1)}));
    EXPECT_TRUE(store.userIds(versionOf(9, 3)).empty());

    EXPECT_EQ(store.findRecord(shared), nullptr);
    std::vector<ProductId> visited;
    // The callback runs while the record is being added, once for each user, in the order userIds
    // gives.
    const auto stored = store.addRecord(versionRecord(1, 3), [&](Product& user, const ProductVersion& record) {
        visited.push_back(user.id());
        EXPECT_EQ(record.id, shared);
    });
    ASSERT_NE(stored.record, nullptr);
    EXPECT_FALSE(stored.wasRequested);
    EXPECT_EQ(visited, (std::vector<ProductId>{idOf(2), idOf(1)}));
    // Differs from the stored record in its size alone. The refused add returns a null record, and
    // the 3000 read below shows that the 1 did not get in.
    auto other = versionRecord(1, 3);
    other.totalSize = 1;
    EXPECT_EQ(store.addRecord(other).record, nullptr) << "a record is never replaced";
    ASSERT_NE(store.findRecord(shared), nullptr);
    EXPECT_EQ(store.findRecord(shared)->totalSize, 3000);
}

// reset() takes the products that stay, rebuilds the users from them, moves on with their records
// and returns the earlier contents. Products hold pointers to records, so the kept ones have to be
// pointed at the records the store now has.
TEST(VersionStoreTest, ResetKeepsOnlyTheRecordsOfTheKeptProductsAndDropsPackages)
{
    std::vector<std::unique_ptr<Product>> products;
    products.push_back(makeProduct(1));
    products.push_back(makeProduct(2));
    VersionStore store;
    addUsers(store, products);
    // The same callback for both adds: each user gets the stored record, which
    // targetVersionRecord() is later compared with by address.
    const auto setRecord = [](Product& user, const ProductVersion& record) { user.setVersionRecord(record); };
    ASSERT_NE(store.addRecord(versionRecord(1, 3), setRecord).record, nullptr);
    ASSERT_NE(store.addRecord(versionRecord(2, 3), setRecord).record, nullptr);
    ASSERT_TRUE(store.setVersionPackages(versionOf(1, 3), {AssetPackage{.id = AssetPackageId{5}}}));

    // Product 2 is destroyed before the reset, so the store's entry for it must not be followed
    // from here on.
    products.pop_back();
    // Held in a local, so the earlier records stay alive while the checks below compare against
    // them.
    const auto previous = store.reset(products);
    EXPECT_NE(previous.findRecord(versionOf(2, 3)), nullptr) << "handed back for the caller to destroy";
    ASSERT_NE(store.findRecord(versionOf(1, 3)), nullptr);
    EXPECT_EQ(store.findRecord(versionOf(1, 3))->totalSize, 3000);
    EXPECT_EQ(products[0]->targetVersionRecord(), store.findRecord(versionOf(1, 3)))
        << "a kept product refers to the kept record, not to the one handed back";
    EXPECT_EQ(store.findRecord(versionOf(2, 3)), nullptr);
    EXPECT_EQ(store.userIds(versionOf(1, 3)), std::vector<ProductId>{idOf(1)});
    EXPECT_TRUE(store.userIds(versionOf(2, 3)).empty()) << "no entry names a product that is gone";
    // Packages go even for the version whose record is kept, and come back as nullopt, the same as
    // for a version never given any.
    EXPECT_FALSE(store.versionPackageIds(versionOf(1, 3)).has_value());
    EXPECT_EQ(store.findPackage(AssetPackageId{5}), nullptr);
}

// A mark set by markRequested is used up by the first record of that version; a duplicate, an
// unmarked version and a mark from before the reset all report false.
TEST(VersionStoreTest, RequestedRecordsAreReportedOnceWhenItArrivesAndDroppedByReset)
{
    std::vector<std::unique_ptr<Product>> products;
    products.push_back(makeProduct(1));
    VersionStore store;
    addUsers(store, products);
    // Neither mark needs a record yet. The one for 2.0.0 is left unanswered, so that the reset
    // below has a pending mark to drop.
    store.markRequested(versionOf(1, 3));
    store.markRequested(versionOf(1, 2));
    const auto requested = store.addRecord(versionRecord(1, 3));
    ASSERT_NE(requested.record, nullptr);
    EXPECT_TRUE(requested.wasRequested);
    EXPECT_FALSE(store.addRecord(versionRecord(1, 3)).wasRequested) << "known already";
    EXPECT_FALSE(store.addRecord(versionRecord(1, 1)).wasRequested) << "never asked for";

    (void)store.reset(products);
    const auto afterReset = store.addRecord(versionRecord(1, 2));
    ASSERT_NE(afterReset.record, nullptr);
    EXPECT_FALSE(afterReset.wasRequested);
}

// hasVersionContents has three answers: nullopt while the version's packages are unknown, false
// while a package lacks its assets, true once all have them.
TEST(VersionStoreTest, AVersionHasItsContentsOnceEveryPackageHasItsAssets)
{
    VersionStore store;
    const auto version = versionOf(1, 3);
    const std::vector<AssetPackage> packages{{.id = AssetPackageId{5}, .size = 10}, {.id = AssetPackageId{6}, .size = 20}};
    EXPECT_FALSE(store.hasVersionContents(version).has_value());
    EXPECT_TRUE(store.setVersionPackages(version, packages));
    EXPECT_FALSE(store.setVersionPackages(version, packages)) << "known already";
    ASSERT_TRUE(store.versionPackageIds(version).has_value());
    // The ids keep the order of the list that was passed in.
    EXPECT_EQ(std::vector<AssetPackageId>(store.versionPackageIds(version)->begin(), store.versionPackageIds(version)->end()),
              (std::vector<AssetPackageId>{AssetPackageId{5}, AssetPackageId{6}}));
    ASSERT_NE(store.findPackage(AssetPackageId{6}), nullptr);
    EXPECT_EQ(store.findPackage(AssetPackageId{6})->size, 20);

    EXPECT_TRUE(store.setPackageAssets(AssetPackageId{5}, {{"a/one.bin", 1}}));
    // An empty optional does not equal false, so this also proves that the packages are known by
    // now. Package 5 has its assets, package 6 has none yet.
    EXPECT_EQ(store.hasVersionContents(version), false);
    EXPECT_FALSE(store.versionContents(version).has_value());
    EXPECT_TRUE(store.setPackageAssets(AssetPackageId{6}, {{"b/two.bin", 2}, {"b/three.bin", 3}}));
    // An empty list is refused like any other second one; the two assets set before are still
    // counted at the end.
    EXPECT_FALSE(store.setPackageAssets(AssetPackageId{6}, {})) << "known already";
    EXPECT_EQ(store.hasVersionContents(version), true);
    const auto contents = store.versionContents(version);
    ASSERT_TRUE(contents.has_value());
    // One asset from package 5 and two from package 6.
    EXPECT_EQ(contents->allAssets.size(), 3u);
    ASSERT_NE(store.findPackageAssets(AssetPackageId{6}), nullptr);
    EXPECT_EQ(store.findPackageAssets(AssetPackageId{6})->size(), 2u);
}

// A partner's track goes from absent to fetching to finished and stays there until clear(), so
// starting is possible once per partner.
TEST(ProductTracksTest, OwnedTracksStartOnceAndFinishEachOnItsOwn)
{
    ProductTracks tracks;
    const PartnerId other{4};
    EXPECT_EQ(tracks.owned(kPartner), nullptr);
    EXPECT_FALSE(tracks.finishOwned(kPartner)) << "no track";
    EXPECT_TRUE(tracks.startOwned(kPartner));
    EXPECT_FALSE(tracks.startOwned(kPartner)) << "already fetching";
    EXPECT_TRUE(tracks.startOwned(other));
    EXPECT_EQ(tracks.ownedState(kPartner), ProductTracks::Track::State::kFetching);
    // A first page is offered while the track is fetching; after finishOwned the same call gives
    // nullopt.
    EXPECT_EQ(tracks.ownedFirstPageRequest(kPartner), (PagesTracker::PageRequest{0, ProductTrack::kLargePageSize}));

    EXPECT_TRUE(tracks.finishOwned(kPartner));
    EXPECT_EQ(tracks.ownedState(kPartner), ProductTracks::Track::State::kFinished);
    EXPECT_EQ(tracks.ownedState(other), ProductTracks::Track::State::kFetching) << "the other partner's track goes on";
    EXPECT_FALSE(tracks.ownedFirstPageRequest(kPartner).has_value());
    EXPECT_FALSE(tracks.startOwned(kPartner)) << "a finished track does not start again";
    EXPECT_TRUE(tracks.finishOwned(other));

    // The id list is separate from the state: this track is finished and still has no list. It
    // appears with the first addOwnedProducts call, which a finished track accepts.
    EXPECT_EQ(tracks.ownedProducts(other), nullptr);
    const std::vector<ProductId> first{idOf(1), idOf(2)};
    const std::vector<ProductId> second{idOf(2), idOf(3)};
    tracks.addOwnedProducts(other, first);
    // Id 2 comes in both lists and is kept at its first place: {1, 2} and {2, 3} give {1, 2, 3}.
    tracks.addOwnedProducts(other, second);
    ASSERT_NE(tracks.ownedProducts(other), nullptr);
    EXPECT_EQ(*tracks.ownedProducts(other), (std::vector<ProductId>{idOf(1), idOf(2), idOf(3)}));

    tracks.clear();
    EXPECT_EQ(tracks.owned(other), nullptr);
    EXPECT_EQ(tracks.ownedProducts(other), nullptr);
}

TEST(ProductTracksTest, TheOperationTrackLivesFromItsBeginToItsDropAndClearKeepsTheSearchQuery)
{
    ProductTracks tracks;
    EXPECT_EQ(tracks.operation(), nullptr);
    EXPECT_FALSE(tracks.operationFirstPageRequest().has_value());
    ProductTrack::Query query;
    query.searchText = "forest";
    tracks.beginOperation(query);
    ASSERT_NE(tracks.operation(), nullptr);
    EXPECT_EQ(tracks.operation()->query, query);
    EXPECT_EQ(tracks.operationFirstPageRequest(), (PagesTracker::PageRequest{0, ProductTrack::kLargePageSize}));
    tracks.dropOperation();
    EXPECT_EQ(tracks.operation(), nullptr);

    // The query is written straight into the search track, then an operation is begun, so that
    // clear() has one track to drop and one query to keep.
    tracks.search().query = query;
    tracks.beginOperation(query);
    tracks.clear();
    EXPECT_EQ(tracks.operation(), nullptr);
    EXPECT_EQ(tracks.search().query, query);
    // The search track asks for kPageSize items, unlike the owned and operation tracks with
    // kLargePageSize.
    EXPECT_EQ(tracks.searchFirstPageRequest(), (PagesTracker::PageRequest{0, ProductTrack::kPageSize}));
}

// update() compares the product's state with the sets it is in, moves it where needed and returns
// whether anything moved.
TEST(ProductStatusSetsTest, AProductIsInTheSetsItsStateSelects)
{
    ProductStatusSets sets;
    EXPECT_EQ(sets.sizes(kPartner), ProductStatusSets::Sizes{});
    // For a partner without sets, count() gives nullopt while sizes() gives zeros. After
    // addPartner the count is a real 0.
    EXPECT_FALSE(sets.count(kPartner, ProductExclusiveStatusFilter::kInstalled).has_value()) << "no sets yet";
    sets.addPartner(kPartner);
    EXPECT_EQ(sets.count(kPartner, ProductExclusiveStatusFilter::kInstalled), 0);

    // One row is a state to apply, the result expected from update() and the sizes after it, in
    // the order installed, updates, repairs.
    struct Step {
        const char* name;
        ProductExists exists;
        bool hasUpdate;
        bool changes;
        ProductStatusSets::Sizes sizes;
    };
    // One object is changed through all the rows, so each row starts from the sets the row before
    // left. Reordering them changes the expected results.
    ProductData product;
    product.id = idOf(1);
    for (const auto& [name, exists, hasUpdate, changes, sizes] : std::vector<Step>{
             {"missing", ProductExists::kMissing, false, false, {0, 0, 0}},
             {"complete", ProductExists::kComplete, false, true, {1, 0, 0}},
             {"complete again", ProductExists::kComplete, false, false, {1, 0, 0}},
             {"complete with an update", ProductExists::kComplete, true, true, {1, 1, 0}},
             {"incomplete with an update", ProductExists::kIncomplete, true, true, {1, 1, 1}},
             {"missing again", ProductExists::kMissing, true, true, {0, 0, 0}},
         }) {
        SCOPED_TRACE(name);
        product.install.exists = exists;
        product.hasUpdate = hasUpdate;
        EXPECT_EQ(sets.update(product), changes);
        EXPECT_EQ(sets.sizes(kPartner), sizes);
    }

    // hasUpdate is still true from the last row, so the product enters updates and repairs
    // together.
    product.install.exists = ProductExists::kIncomplete;
    sets.update(product);
    EXPECT_EQ(sets.count(kPartner, ProductExclusiveStatusFilter::kRepairs), 1);
    EXPECT_EQ(sets.count(kPartner, ProductExclusiveStatusFilter::kUpdates), 1);
    // There is no set for kAvailable, so the count is nullopt even for a partner that has sets.
    EXPECT_FALSE(sets.count(kPartner, ProductExclusiveStatusFilter::kAvailable).has_value());
    EXPECT_EQ(sets.sizes(PartnerId{4}), ProductStatusSets::Sizes{}) << "sets are kept by the product's partner";
}
