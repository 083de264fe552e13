/*
 * Drives a ProductManager through search pages, filter changes, version records and changes of
 * products on disk, and checks the list, the counts and the results it reports. Pages bring
 * products, while setAsComplete, setAsIncomplete and setAsMissing give them a state, and the
 * filter in force turns both into the visible list. Where a test changes the exclusive status
 * filter and then checks the list, it adds a first page after the change. The tests of the sliced
 * switch run the same catalogue through a second manager that switches in one call, and compare
 * the two.
 */
#include "model/details/ProductManager.h"

#include "ProductManagerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_set>
#include <vector>

using namespace tovlin::test::manager;
using PageRequest = PagesTracker::PageRequest;
using Filter = ProductExclusiveStatusFilter;
using SwitchResult = ProductManager::SetShowNonFeaturedVerionsResult;
using ProductIds = velk::util::FlatHashSet<ProductId>;

namespace {

// A deadline that has already passed when a slice starts, so a slice stops after the least work it
// can do and the tests can count slices exactly.
const auto kPast = std::chrono::steady_clock::time_point::min();

/** Twelve owned products and a kUpdates filter: 4, 8 and 12 not on disk, 2, 6 and 10 in their
    target, the others in 1.0.0. 3.0.0 is featured for 3, 6, 9 and 12; 2.0.0 is known and not
    featured but for 1, 4, 7 and 10, whose 2.0.0 is unknown. Non-featured updates switched on, 1,
    5, 7 and 11 gain an update; switched off, they lose it and 1 and 7 want their 2.0.0. */
void addSwitchCatalogue(ProductManager& manager)
{
    // A failed ASSERT here returns from this helper alone; the calling test goes on with a
    // half-built catalogue and its later checks fail too.
    ASSERT_TRUE(manager.setExclusiveStatusFilter(Filter::kUpdates));
    ASSERT_TRUE(manager.addFirstPage(manager.getSearchTrack(), items(1, 12), wholePage(12)));
    std::vector<ProductVersion> records;
    for (std::uint32_t variant = 1; variant <= 12; ++variant) {
        records.push_back(versionRecord(variant, 3, variant % 3 == 0));
        // Skips 1, 4, 7 and 10. Of these, 4 is not on disk and 10 is already in 3.0.0, which is
        // why 1 and 7 alone come to want the missing record.
        if (variant % 3 != 1)
            records.push_back(versionRecord(variant, 2));
    }
    // The records go in before the products are located, so each product is judged against known
    // versions as soon as it gets its installed one.
    manager.updateProductVersions(std::move(records));
    for (std::uint32_t variant = 1; variant <= 12; ++variant) {
        if (variant % 4 != 0) {
            // A remainder of 2 gives 2, 6 and 10 version 3.0.0, with nothing newer to gain. The
            // rest get 1.0.0: 3 and 9 then have the featured 3.0.0 as an update whatever the
            // switch says, while 5 needs the switch on.
            const auto installed = versionOf(variant, variant % 4 == 2 ? 3 : 1);
            ASSERT_TRUE(manager.getProduct(idOf(variant))->setAsComplete(locationOf(variant), installed, std::nullopt));
        }
    }
}

// Keeps the order of getAllProducts, so comparing two managers also compares the order in which
// they hold their products.
std::vector<ProductId> withUpdate(const ProductManager& manager)
{
    std::vector<ProductId> ids;
    for (const auto* data : manager.getAllProducts()) {
        if (data->hasUpdate)
            ids.push_back(data->id);
    }
    return ids;
}

std::vector<ProductId> visibleIds(const ProductManager& manager)
{
    std::vector<ProductId> ids;
    for (const auto* data : manager.getVisibleProducts())
        ids.push_back(data->id);
    return ids;
}

// Compares update flags, set sizes and the visible list separately, since a walk could get the
// flags right and still leave the counts or the list behind.
void expectSameProducts(const ProductManager& manager, const ProductManager& expected)
{
    EXPECT_EQ(withUpdate(manager), withUpdate(expected));
    EXPECT_EQ(manager.getStatusSetSizes(kPartner), expected.getStatusSetSizes(kPartner));
    EXPECT_EQ(visibleIds(manager), visibleIds(expected));
}

void expectSameResult(const SwitchResult& result, const SwitchResult& expected)
{
    EXPECT_EQ(result.changedProducts, expected.changedProducts);
    EXPECT_EQ(result.wantedVersions, expected.wantedVersions);
    EXPECT_EQ(result.listAction, expected.listAction);
}

/** Runs at most `limit` slices of the walk, a product each; its result once it ended. */
std::optional<SwitchResult> runSlices(ProductManager& manager, ProductManager::NonFeaturedSwitchInSlices& walk,
                                      int limit, int* taken = nullptr)
{
    std::optional<SwitchResult> result;
    // A limit of 0 makes no call at all and gives nullopt, which the steps with no slices before
    // the next switch rely on.
    for (int slice = 0; slice < limit && !result; ++slice) {
        result = manager.addShowNonFeaturedSlice(walk, kPast);
        // The slice that returns the result is counted as well. The counter is added to and not
        // reset, so the caller starts it at 0.
        if (taken != nullptr)
            ++*taken;
    }
    return result;
}

// googletest builds a new fixture for each test, so the manager starts without products, filters
// or callbacks every time.
struct ProductFiltersTest : testing::Test {
    std::optional<ProductManager::NewProductsResult> addSearchPage(std::vector<Init> records)
    {
        // The size is read before the records are moved. Within the call below the order of the
        // arguments is not fixed, and the size could be taken from an emptied vector.
        const auto page = wholePage(records.size());
        return manager.addFirstPage(manager.getSearchTrack(), std::move(records), page);
    }

    // Dereferences the lookup without a check, so a page must have brought the variant before.
    Product& product(std::uint32_t variant) { return *manager.getProduct(idOf(variant)); }

    bool locate(std::uint32_t variant, int major)
    {
        return product(variant).setAsComplete(locationOf(variant), versionOf(variant, major), std::nullopt);
    }

    // Puts the product on disk in 3.0.0 with file 0 of its one package missing. The package goes
    // in the first of the two lists; a product that just has files of the wrong size names it in
    // the second, as product 9 does in a later test.
    bool locateIncomplete(std::uint32_t variant)
    {
        const AssetPackageId packages[] = {AssetPackageId{1}};
        return product(variant).setAsIncomplete(locationOf(variant), versionOf(variant, 3), std::nullopt, {packages[0]}, {},
                                                {{0, FileMismatchKind::kMissing}}, packages);
    }

    /** Ten owned products: 1 and 2 incomplete, 3 to 5 complete, 6 to 10 not on disk. */
    void addTenProducts()
    {
        ASSERT_TRUE(addSearchPage(items(1, 10)));
        ASSERT_TRUE(locateIncomplete(1));
        ASSERT_TRUE(locateIncomplete(2));
        for (std::uint32_t variant = 3; variant <= 5; ++variant)
            ASSERT_TRUE(locate(variant, 3));
    }

    std::size_t visibleCount() const { return manager.getVisibleProducts().size(); }

    ProductManager manager;
};

} // namespace

// The return value of setSearchFilter follows the normalised query, not the typed text: "forest
// pack" after "forest  pack" is no change, because both give the same query.
TEST_F(ProductFiltersTest, SearchTextIsCutAndNormalisedOnce)
{
    struct Case {
        std::string typed;
        bool changes;
        std::string query;
    };
    const std::string longText(300, 'x');
    // The cases run in order on one manager, and each `changes` is judged against the query the
    // case before left. The last is a change because it replaces the 255 x's.
    const Case cases[] = {
        {"forest  pack", true, "forest pack"},
        {"forest pack", false, "forest pack"},
        {" forest\t\npack ", false, "forest pack"},
        // A removed control character leaves no second blank behind.
        {"forest \x01 pack\x7f", false, "forest pack"},
        {longText, true, std::string(255, 'x')},
        {"", true, ""},
    };
    for (const auto& [typed, changes, query] : cases) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(manager.setSearchFilter(typed), changes);
        EXPECT_EQ(manager.getSearchQuery().searchText, query);
    }
    // getSearchFilter gives back the text as typed, cut to 255 characters but with its blanks
    // kept, unlike the query text checked above.
    manager.setSearchFilter(longText + " ");
    EXPECT_EQ(manager.getSearchFilter(), std::string(255, 'x'));
    manager.setSearchFilter("  two  words");
    EXPECT_EQ(manager.getSearchFilter(), "  two  words");
}

TEST_F(ProductFiltersTest, CriteriaChangeOnlyWhenDifferent)
{
    // Each setter and clear step returns whether it changed something, so clearing a filter that
    // is not set gives false.
    EXPECT_FALSE(manager.clearExclusiveStatusFilter());
    EXPECT_TRUE(manager.setExclusiveStatusFilter(Filter::kInstalled));
    EXPECT_FALSE(manager.setExclusiveStatusFilter(Filter::kInstalled));
    EXPECT_EQ(manager.getExclusiveStatusFilter(), Filter::kInstalled);
    EXPECT_TRUE(manager.clearExclusiveStatusFilter());

    const ProductOrderBy byName{ProductSortableParameter::kName, true};
    EXPECT_TRUE(manager.setOrderBy(byName));
    EXPECT_FALSE(manager.setOrderBy(byName));
    // The same parameter with its flag turned is another order, so both parts take part in the
    // comparison.
    EXPECT_TRUE(manager.setOrderBy({ProductSortableParameter::kName, false}));
    EXPECT_TRUE(manager.clearOrderBy());
    EXPECT_FALSE(manager.clearOrderBy());
    EXPECT_EQ(manager.getOrderBy(), std::nullopt);

    EXPECT_TRUE(manager.setGroupFilter(ProductGroupId{4}));
    EXPECT_FALSE(manager.setGroupFilter(ProductGroupId{4}));
    EXPECT_EQ(manager.getSearchQuery().groupFilter, ProductGroupId{4});
    // The query survives a new first page and the clear step.
    ASSERT_TRUE(addSearchPage(items(1, 2)));
    manager.clear();
    EXPECT_EQ(manager.getGroupFilter(), ProductGroupId{4});
}

TEST_F(ProductFiltersTest, GroupsSortByWeightThenNameWithoutCase)
{
    // By weight x (9) comes before the two groups of weight 5, and the name decides between those:
    // Alpha before beta, though beta is given first. That Alpha refers to group 2 does not move
    // it.
    const std::vector<ProductGroupData> groups{{ProductGroupId{1}, "beta", std::nullopt, 5},
                                               {ProductGroupId{2}, "x", std::nullopt, 9},
                                               {ProductGroupId{3}, "Alpha", ProductGroupId{2}, 5}};
    // A partner without groups gives a null pointer, not an empty list.
    EXPECT_EQ(manager.getProductGroups(kPartner), nullptr);
    EXPECT_TRUE(manager.setProductGroups(kPartner, groups));
    const auto* stored = manager.getProductGroups(kPartner);
    ASSERT_NE(stored, nullptr);
    std::vector<std::string> names;
    for (const auto& group : *stored)
        names.push_back(group.name);
    EXPECT_EQ(names, (std::vector<std::string>{"x", "Alpha", "beta"}));
    // The groups come again in their first order, which differs from the sorted one stored, and
    // this still counts as no change.
    EXPECT_FALSE(manager.setProductGroups(kPartner, groups));

    // A filter on a group the new list lacks is cleared; one on a listed group stays.
    ASSERT_TRUE(manager.setGroupFilter(ProductGroupId{3}));
    auto renamed = groups;
    renamed[0].name = "Beta";
    EXPECT_TRUE(manager.setProductGroups(kPartner, renamed));
    EXPECT_EQ(manager.getGroupFilter(), ProductGroupId{3});
    // Leaves group 1 alone in the list, so the filter on group 3 has nothing to refer to.
    EXPECT_TRUE(manager.setProductGroups(kPartner, {groups[0]}));
    EXPECT_EQ(manager.getGroupFilter(), std::nullopt);
    // An empty list takes the partner back to the state before the first call, with a null pointer
    // for its groups.
    EXPECT_TRUE(manager.setProductGroups(kPartner, {}));
    EXPECT_EQ(manager.getProductGroups(kPartner), nullptr);
}

TEST_F(ProductFiltersTest, LocalStatusFiltersSelectFromEachPage)
{
    addTenProducts();
    struct Case {
        Filter filter;
        std::size_t visible;
        std::int64_t count;
        bool empty;
    };
    // Available: owned products not on disk, counted as the total minus the installed ones.
    const Case cases[] = {{Filter::kRepairs, 2, 2, false},
                          {Filter::kInstalled, 5, 5, false},
                          {Filter::kUpdates, 0, 0, true},
                          {Filter::kAvailable, 5, 5, false}};
    for (const auto& [filter, visible, count, empty] : cases) {
        SCOPED_TRACE(toInt(filter));
        ASSERT_TRUE(manager.setExclusiveStatusFilter(filter));
        // A local filter asks for pages of 2048 instead of 128, because much of what a page brings
        // may be filtered out.
        EXPECT_EQ(manager.getSearchFirstPageRequest(), (PageRequest{0, 2048}));
        const auto result = addSearchPage(items(1, 10));
        ASSERT_TRUE(result.has_value());
        // The page repeats products the manager already holds, so none counts as new even though
        // the list is built afresh.
        EXPECT_TRUE(result->newProducts.empty());
        EXPECT_EQ(visibleCount(), visible);
        const auto size = manager.getProductsSize(kPartner);
        EXPECT_EQ(size.count, count);
        EXPECT_TRUE(size.isFinal);
        EXPECT_TRUE(size.isStatusFiltered);
        // A count of 0 has no visible count, as opposed to a visible count of 0.
        EXPECT_EQ(size.visibleCount, count > 0 ? std::optional(count) : std::nullopt);
        EXPECT_EQ(size.pageSize, 2048);
        EXPECT_EQ(manager.isFilteredListEmpty(kPartner), empty);
    }

    // With a search text the count is what the pages brought.
    ASSERT_TRUE(manager.setExclusiveStatusFilter(Filter::kRepairs));
    ASSERT_TRUE(manager.setSearchFilter("Product"));
    ASSERT_TRUE(addSearchPage(items(1, 10)));
    EXPECT_EQ(manager.getProductsSize(kPartner).count, 2);
    // With a search text the count no longer comes from a partner's status sets, so another
    // partner gets the same 2.
    EXPECT_EQ(manager.getProductsSize(PartnerId{9}).count, 2);
    // No local filter: the backend's total.
    ASSERT_TRUE(manager.setExclusiveStatusFilter(Filter::kMyProducts));
    ASSERT_TRUE(addSearchPage(items(1, 10)));
    // The fields are count, final, status filtered, visible count and page size. With no local
    // filter there is no visible count, and pages are back to 128.
    EXPECT_EQ(manager.getProductsSize(kPartner), (ProductsSize{10, true, false, std::nullopt, 128}));
    EXPECT_FALSE(manager.isFilteredListEmpty(kPartner));
}

TEST_F(ProductFiltersTest, APageFiltersTheProductsItBrings)
{
    addTenProducts();
    ASSERT_TRUE(manager.setExclusiveStatusFilter(Filter::kInstalled));
    // The page info tells of 2058 products on two pages, 2048 + 10, while the test hands over just
    // a few of them. That keeps a second page open for addNextPage.
    ASSERT_TRUE(manager.addFirstPage(manager.getSearchTrack(), items(1, 4), {0, 2048, 2, 2058}));
    EXPECT_EQ(visibleCount(), 4u);
    // Product 2 goes missing, product 6 is found; a page bringing 2 again and 6 drops 2, adds 6.
    ASSERT_TRUE(product(2).setAsMissing(Product::MissingMode::kClearRemembered, locationOf(2)));
    ASSERT_TRUE(locate(6, 3));
    ASSERT_TRUE(manager.addNextPage(manager.getSearchTrack(), {item(2), item(5), item(6), item(7)}, {1, 10, 2, 2058}));
    std::vector<ProductId> visible;
    for (const auto* data : manager.getVisibleProducts())
        visible.push_back(data->id);
    // Product 5 was on disk all along but joins now, since the first page did not bring it.
    // Product 7 is not on disk and stays out.
    EXPECT_EQ(visible, (std::vector{idOf(1), idOf(3), idOf(4), idOf(5), idOf(6)}));
}

// The list must lose the product during the state change itself, with no new page in between, and
// the callback must name that product and no other.
TEST_F(ProductFiltersTest, AProductWhoseNewStateTheFilterRejectsLeavesTheListAtOnce)
{
    addTenProducts();
    std::vector<ProductId> left;
    manager.setOnProductLeftList([&](ProductId id) { left.push_back(id); });
    // Lambdas without captures fit the plain function pointer, so the fixture is passed in as an
    // argument.
    struct Case {
        const char* name;
        Filter filter;
        std::uint32_t variant;
        void (*change)(ProductFiltersTest&, std::uint32_t);
        bool leaves;
    };
    const auto install = [](ProductFiltersTest& test, std::uint32_t variant) { ASSERT_TRUE(test.locate(variant, 3)); };
    const auto remove = [](ProductFiltersTest& test, std::uint32_t variant) {
        ASSERT_TRUE(test.product(variant).setAsMissing(Product::MissingMode::kClearRemembered, locationOf(variant)));
    };
    const auto breakFile = [](ProductFiltersTest& test, std::uint32_t variant) { ASSERT_TRUE(test.locateIncomplete(variant)); };
    // The cases share the fixture and build on each other. By the repairs case, for instance, 6 is
    // installed, 3 is gone and 4 is incomplete, so the repairs listed are 1, 2 and 4 before 1 is
    // repaired.
    const Case cases[] = {
        {"available, installed", Filter::kAvailable, 6, install, true},
        {"installed, removed", Filter::kInstalled, 3, remove, true},
        {"installed, a file lost", Filter::kInstalled, 4, breakFile, false},
        {"repairs, repaired", Filter::kRepairs, 1, install, true},
        {"my products, installed", Filter::kMyProducts, 7, install, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)manager.setExclusiveStatusFilter(c.filter); // false when the case before set it
        ASSERT_TRUE(addSearchPage(items(1, 10)));
        const auto before = visibleIds(manager);
        // Without this a case could pass with a product that was never listed and so could not
        // leave.
        ASSERT_NE(std::ranges::find(before, idOf(c.variant)), before.end());
        left.clear();
        c.change(*this, c.variant);
        auto expected = before;
        if (c.leaves)
            std::erase(expected, idOf(c.variant));
        // The rest of the list must keep its order; an incomplete product still counts as
        // installed, so losing a file changes nothing under that filter.
        EXPECT_EQ(visibleIds(manager), expected);
        EXPECT_EQ(left, c.leaves ? std::vector{idOf(c.variant)} : std::vector<ProductId>{});
    }
}

// A listed product whose new state a local filter keeps joins the list where its arrival puts it,
// as a new search would show it; one the filter rejects leaves it. For every filter applied here,
// by a change of state (found, found incomplete, removed, an update known), a page that brings the
// product again, and the switch that ignores files of the wrong size.
TEST_F(ProductFiltersTest, AProductWhoseNewStateTheFilterKeepsJoinsTheListInItsPlace)
{
    addTenProducts();
    // 9 only has files of the wrong size.
    const AssetPackageId packages[] = {AssetPackageId{1}};
    // Both the installed and the repairs filter take product 9 in at first. Once wrong sizes are
    // ignored it is no repair any more, but it is still on disk and so not available.
    ASSERT_TRUE(product(9).setAsIncomplete(locationOf(9), versionOf(9, 3), std::nullopt, {}, {packages[0]},
                                           {{0, FileMismatchKind::kFileSizeMismatch}}, packages));
    // Products 6 and 8 get a featured 3.0.0 while neither is on disk, so no update shows until the
    // updates case locates them in 1.0.0.
    manager.updateProductVersions({versionRecord(6, 3, true), versionRecord(8, 3, true)});
    std::vector<ProductId> left;
    int reports = 0;
    manager.setOnProductLeftList([&](ProductId id) { left.push_back(id); });
    manager.setOnSearchListChanged([&] { ++reports; });
    const auto ids = [](std::initializer_list<std::uint32_t> variants) {
        std::vector<ProductId> list;
        for (const auto variant : variants)
            list.push_back(idOf(variant));
        return list;
    };
    // Two pages of 2048: 10 is not owned on the first, owned on the second (by then 1 to 9 but 3
    // are on disk).
    auto firstOfTwo = items(1, 2048);
    // Index 9 is product 10. Not owned, it is kept out of the available list by the first page,
    // and the second page then has to place it between 3 and 11 rather than at the end.
    firstOfTwo[9] = item(10, false);
    std::vector<ProductId> availableOfTwo = ids({3, 10});
    for (std::uint32_t variant = 11; variant <= 2049; ++variant)
        availableOfTwo.push_back(idOf(variant));

    using Change = void (*)(ProductFiltersTest&);
    struct Case {
        const char* name;
        Filter filter;
        std::vector<Init> page; ///< the list's first page
        PageInfo pageInfo;
        Change change;
        std::vector<ProductId> shown; ///< after the change
        std::vector<ProductId> left;
        int reports; ///< of a changed list
    };
    // State carries over from case to case: 7 is found in the first, 6 in the second, and both
    // stay on disk. The expected lists of the later cases depend on this order.
    const Case cases[] = {
        {"installed, found", Filter::kInstalled, items(1, 10), wholePage(10),
         [](ProductFiltersTest& test) { ASSERT_TRUE(test.locate(7, 3)); }, ids({1, 2, 3, 4, 5, 7, 9}), {}, 1},
        {"installed, found incomplete", Filter::kInstalled, items(1, 10), wholePage(10),
         [](ProductFiltersTest& test) { ASSERT_TRUE(test.locateIncomplete(6)); }, ids({1, 2, 3, 4, 5, 6, 7, 9}), {}, 1},
        {"repairs, a file lost", Filter::kRepairs, items(1, 10), wholePage(10),
         [](ProductFiltersTest& test) { ASSERT_TRUE(test.locateIncomplete(4)); }, ids({1, 2, 4, 6, 9}), {}, 1},
        {"repairs, sizes ignored", Filter::kRepairs, items(1, 10), wholePage(10),
         [](ProductFiltersTest& test) { ASSERT_TRUE(test.manager.setIgnoreFileSizeMismatch(true)); },
         ids({1, 2, 4, 6}), ids({9}), 1},
        {"available, removed", Filter::kAvailable, items(1, 10), wholePage(10),
         [](ProductFiltersTest& test) {
             ASSERT_TRUE(test.product(3).setAsMissing(Product::MissingMode::kClearRemembered, locationOf(3)));
         },
         ids({3, 8, 10}), {}, 1},
        {"updates, found in older versions", Filter::kUpdates, items(1, 10), wholePage(10),
         [](ProductFiltersTest& test) {
             // Product 8 is located before 6, yet the list must read 6, 8, the order in which the
             // page brought them. Two separate changes give two reports.
             ASSERT_TRUE(test.locate(8, 1));
             ASSERT_TRUE(test.locate(6, 1));
         },
         ids({6, 8}), {}, 2},
        {"available, owned on a later page", Filter::kAvailable, firstOfTwo, {0, 2048, 2, 2050},
         [](ProductFiltersTest& test) {
             ASSERT_TRUE(test.manager.addNextPage(test.manager.getSearchTrack(), {item(10), item(2049)}, {1, 2, 2, 2050}));
         },
         availableOfTwo, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)manager.setExclusiveStatusFilter(c.filter); // false when the case before set it
        ASSERT_TRUE(manager.addFirstPage(manager.getSearchTrack(), c.page, c.pageInfo));
        // Cleared after the first page, so just the events of the change itself are compared.
        left.clear();
        reports = 0;
        c.change(*this);
        EXPECT_EQ(visibleIds(manager), c.shown);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(reports, c.reports);
        // The case without reports is left out, because its first page alone would bring 10 as not
        // owned again and would lack 2049.
        if (c.reports > 0) {
            // As a new search of the list shows it.
            ASSERT_TRUE(manager.addFirstPage(manager.getSearchTrack(), c.page, c.pageInfo));
            EXPECT_EQ(visibleIds(manager), c.shown);
        }
    }
}

// Changes of state made while the list's changes are held reach it in one pass when the last hold
// ends, in arrival order, with one report.
TEST_F(ProductFiltersTest, ChangesHeldReachTheListTogetherWhenTheLastHoldEnds)
{
    addTenProducts();
    ASSERT_TRUE(manager.setExclusiveStatusFilter(Filter::kInstalled));
    ASSERT_TRUE(addSearchPage(items(1, 10)));
    std::vector<ProductId> left;
    int listChanges = 0;
    manager.setOnProductLeftList([&](ProductId id) { left.push_back(id); });
    manager.setOnSearchListChanged([&] { ++listChanges; });
    const auto before = visibleIds(manager);
    {
        // The returned object is the hold and ends with its scope, so it needs a name; a discarded
        // temporary would end the hold at once.
        const auto outer = manager.holdListChanges();
        {
            const auto inner = manager.holdListChanges();
            // Product 9 is found and then breaks, which still makes it installed. Product 3 is
            // removed and found again, so it stays and is not reported as left. In the end 6 and 9
            // join and 4 leaves.
            ASSERT_TRUE(locate(9, 3));
            ASSERT_TRUE(product(3).setAsMissing(Product::MissingMode::kClearRemembered, locationOf(3)));
            ASSERT_TRUE(locate(6, 3));
            ASSERT_TRUE(locateIncomplete(9));
            ASSERT_TRUE(locate(3, 3));
            ASSERT_TRUE(product(4).setAsMissing(Product::MissingMode::kClearRemembered, locationOf(4)));
        }
        // The inner hold has ended here, but the outer one still stands, so the list must not have
        // moved.
        EXPECT_EQ(visibleIds(manager), before);
        EXPECT_EQ(listChanges, 0);
    }
    EXPECT_EQ(visibleIds(manager), (std::vector{idOf(1), idOf(2), idOf(3), idOf(5), idOf(6), idOf(9)}));
    EXPECT_EQ(left, std::vector{idOf(4)});
    EXPECT_EQ(listChanges, 1);
}

TEST_F(ProductFiltersTest, SwitchingNonFeaturedUpdatesAsksForMissingRecords)
{
    std::vector<std::vector<ProductVersionId>> asked;
    manager.setOnVersionsNeeded([&](std::vector<ProductVersionId> ids) { asked.push_back(std::move(ids)); });
    ASSERT_TRUE(addSearchPage(items(1, 1)));
    manager.updateProductVersions({versionRecord(1, 3)}); // 3.0.0 is not featured; 2.0.0 is unknown
    // In 1.0.0 the product has two newer versions: 3.0.0 is known and does not count, and 2.0.0
    // might be featured, so its record is asked for.
    ASSERT_TRUE(locate(1, 1));
    EXPECT_FALSE(product(1).data().hasUpdate);
    EXPECT_EQ(asked, std::vector<std::vector<ProductVersionId>>{{versionOf(1, 2)}});

    const auto on = manager.setShowNonFeaturedUpdates(true);
    ASSERT_TRUE(on.has_value());
    // With the switch on, the known 3.0.0 is an update by itself, so 2.0.0 need not be asked for.
    // There is no list action because no updates filter is set.
    EXPECT_EQ(on->changedProducts, velk::util::FlatHashSet{idOf(1)});
    EXPECT_TRUE(on->wantedVersions.empty());
    EXPECT_EQ(on->listAction, std::nullopt);
    EXPECT_TRUE(product(1).data().hasUpdate);
    EXPECT_EQ(manager.getStatusSetSizes(kPartner).updates, 1);

    const auto off = manager.setShowNonFeaturedUpdates(false);
    ASSERT_TRUE(off.has_value());
    EXPECT_EQ(off->changedProducts, velk::util::FlatHashSet{idOf(1)});
    // Back to featured versions alone, the answer hangs on 2.0.0 again, whose record never came,
    // so it is wanted a second time.
    EXPECT_EQ(off->wantedVersions, std::vector{versionOf(1, 2)});
    EXPECT_FALSE(product(1).data().hasUpdate);
    EXPECT_EQ(manager.getStatusSetSizes(kPartner).updates, 0);
    EXPECT_FALSE(manager.setShowNonFeaturedUpdates(false).has_value());

    // The asked-for record is featured: an update after all.
    const auto result = manager.updateProductVersions({versionRecord(1, 2, true)});
    EXPECT_EQ(result.changedProducts, std::vector{idOf(1)});
    EXPECT_TRUE(result.wantedVersions.empty());
    EXPECT_TRUE(product(1).data().hasUpdate);
}

// Products are recomputed while the update goes on; one whose records come far apart is
// recomputed after its last.
TEST_F(ProductFiltersTest, AProductWhoseRecordsComeFarApartIsJudgedByAllOfThem)
{
    constexpr std::uint32_t kOthers = 100;
    ASSERT_TRUE(addSearchPage(items(1, kOthers + 1)));
    ASSERT_TRUE(locate(1, 1));
    // Product 1 has its two records at the ends of a batch of 102. Judged after the first alone it
    // would have no update and would still want 3.0.0.
    std::vector<ProductVersion> records{versionRecord(1, 2)}; // not featured
    for (std::uint32_t variant = 2; variant <= kOthers + 1; ++variant)
        records.push_back(versionRecord(variant, 3));
    records.push_back(versionRecord(1, 3, true));

    const auto result = manager.updateProductVersions(std::move(records));
    EXPECT_TRUE(product(1).data().hasUpdate);
    EXPECT_TRUE(result.wantedVersions.empty()) << "3.0.0 came in the same update";
    // However often product 1 is recomputed during the update, the result names it once.
    EXPECT_EQ(std::ranges::count(result.changedProducts, idOf(1)), 1);
    // Products 2 to 101 also got records but are not on disk, so they add nothing to the updates.
    EXPECT_EQ(manager.getStatusSetSizes(kPartner).updates, 1);
}

// A switch walked a product per slice ends as the whole switch does; the switch holds its new
// value from the start.
TEST_F(ProductFiltersTest, SwitchingInSlicesEndsAsTheWholeSwitch)
{
    ProductManager whole;
    addSwitchCatalogue(whole);
    addSwitchCatalogue(manager);
    // The second round starts from the state the first one left, so switching off is tested on
    // products the walk itself switched on.
    for (const bool show : {true, false}) {
        SCOPED_TRACE(show);
        const auto expected = whole.setShowNonFeaturedUpdates(show);
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(expected->changedProducts, (ProductIds{idOf(1), idOf(5), idOf(7), idOf(11)}));
        // Switched on, a known 3.0.0 is enough. Switched off, 1 and 7 depend on their unknown
        // 2.0.0, while 5 and 11 have both records and want nothing.
        const auto wanted = show ? std::vector<ProductVersionId>{} : std::vector{versionOf(1, 2), versionOf(7, 2)};
        EXPECT_EQ(expected->wantedVersions, wanted);

        auto walk = manager.beginShowNonFeaturedUpdates(show);
        ASSERT_TRUE(walk.has_value());
        EXPECT_EQ(manager.getShowNonFeaturedUpdates(), show);
        // The new value already holds before the first slice, so asking for it again starts no
        // second walk and leaves the one under way alone.
        EXPECT_FALSE(manager.beginShowNonFeaturedUpdates(show).has_value());
        int slices = 0;
        const auto result = runSlices(manager, *walk, 100, &slices);
        ASSERT_TRUE(result.has_value());
        // A product per slice, then the lists in a slice of their own.
        EXPECT_EQ(slices, 13);
        expectSameResult(*result, *expected);
        expectSameProducts(manager, whole);
    }
}

// A switch made while an older one is still walking ends the older walk at once with the products
// it changed, and walks every product again: those flipped already flip back, and the events of
// every product that ends changed are given.
TEST_F(ProductFiltersTest, ANewerSwitchTakesOverTheWalkUnderWay)
{
    struct Step {
        bool show;
        int slices; ///< before the next switch
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // In the last case the first walk reaches 1 to 8 and switches 1, 5 and 7 on, the second
    // reaches 1 and 2 and switches 1 off again, and the third runs to its end, bringing back 1 and
    // adding 11.
    const Case cases[] = {
        {"back before any slice", {{true, 0}, {false, 0}}},
        {"back midway", {{true, 6}, {false, 0}}},
        {"back and forth, the second walk shorter", {{true, 8}, {false, 2}, {true, 0}}},
    };
    for (const auto& [name, steps] : cases) {
        SCOPED_TRACE(name);
        ProductManager sliced;
        ProductManager whole;
        addSwitchCatalogue(sliced);
        addSwitchCatalogue(whole);
        const auto before = withUpdate(sliced);

        std::optional<SwitchResult> expected;
        ProductIds changed;
        std::optional<ProductManager::NonFeaturedSwitchInSlices> running;
        for (const auto& [show, slices] : steps) {
            // Overwritten at each step, so the last switch of the whole manager is what the final
            // walk is compared with.
            expected = whole.setShowNonFeaturedUpdates(show);
            auto next = sliced.beginShowNonFeaturedUpdates(show);
            ASSERT_TRUE(next.has_value());
            // The older walk is asked once more after the newer switch began. It hands over the
            // products it changed, while wanted versions and the list action are left to the
            // newest walk.
            if (running) {
                const auto stale = sliced.addShowNonFeaturedSlice(*running, kPast);
                ASSERT_TRUE(stale.has_value());
                EXPECT_TRUE(stale->wantedVersions.empty());
                EXPECT_EQ(stale->listAction, std::nullopt);
                for (const auto id : stale->changedProducts)
                    changed.insert(id);
            }
            running = std::move(next);
            // Each step takes fewer than the 13 slices a full walk needs, so no walk may end
            // before the next switch takes it over.
            ASSERT_FALSE(runSlices(sliced, *running, slices).has_value());
        }
        const auto result = runSlices(sliced, *running, 100);
        ASSERT_TRUE(result.has_value());
        for (const auto id : result->changedProducts)
            changed.insert(id);

        // The changed products are not compared here: the whole manager flips 1, 5, 7 and 11 at
        // each switch, but a walk cut short has fewer to flip back.
        EXPECT_EQ(result->wantedVersions, expected->wantedVersions);
        EXPECT_EQ(result->listAction, expected->listAction);
        expectSameProducts(sliced, whole);
        // Every product that ends otherwise than it began was named by some walk.
        const auto after = withUpdate(sliced);
        const auto has = [](const std::vector<ProductId>& ids, ProductId id) { return std::ranges::find(ids, id) != ids.end(); };
        for (std::uint32_t variant = 1; variant <= 12; ++variant) {
            const auto id = idOf(variant);
            // Checked in one direction only, as a product that flips and flips back may be named
            // too. In the last case 5 and 7 keep the update the first walk gave them, which is why
            // the results of all walks are gathered.
            if (has(before, id) != has(after, id)) {
                EXPECT_TRUE(changed.contains(id)) << variant;
            }
        }
    }
}

// A clear during a walk drops the products that went from it; the kept ones end right, the one
// the walk had not reached included, with the records they want. A newer switch that takes over
// the walk after the clear hears of the kept products alone.
TEST_F(ProductFiltersTest, AClearDuringASwitchLeavesTheKeptProductsRight)
{
    // Product 1 has been walked when the clear comes and 7 has not, so the two cover both sides of
    // the point the walk had reached.
    const std::unordered_set<ProductId> keep{idOf(1), idOf(7)};
    for (const bool newerSwitch : {false, true}) {
        SCOPED_TRACE(newerSwitch);
        ProductManager sliced;
        ProductManager whole;
        for (auto* each : {&sliced, &whole}) {
            addSwitchCatalogue(*each);
            ASSERT_TRUE(each->setShowNonFeaturedUpdates(true));
        }
        // The reference clears first and then switches in one call; the sliced manager clears in
        // the middle of its walk and must end the same.
        whole.clear(keep);
        auto expected = whole.setShowNonFeaturedUpdates(false);
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(expected->changedProducts, (ProductIds{idOf(1), idOf(7)}));

        auto walk = sliced.beginShowNonFeaturedUpdates(false);
        ASSERT_TRUE(walk.has_value());
        // Products 1 to 6 walked: 1 and 5 changed.
        ASSERT_FALSE(runSlices(sliced, *walk, 6).has_value());
        sliced.clear(keep);
        if (newerSwitch) {
            expected = whole.setShowNonFeaturedUpdates(true);
            auto next = sliced.beginShowNonFeaturedUpdates(true);
            ASSERT_TRUE(next.has_value());
            const auto stale = sliced.addShowNonFeaturedSlice(*walk, kPast);
            ASSERT_TRUE(stale.has_value());
            // Product 5 was changed by the walk too, but the clear dropped it, so the older walk
            // must not name it any more.
            EXPECT_EQ(stale->changedProducts, ProductIds{idOf(1)});
            walk = std::move(next);
        }
        const auto result = runSlices(sliced, *walk, 100);
        ASSERT_TRUE(result.has_value());
        // With a newer switch the two may differ: the whole manager turned 7 off and on again,
        // while the sliced one never reached it and had nothing to turn back.
        if (!newerSwitch) {
            EXPECT_EQ(result->changedProducts, expected->changedProducts);
        }
        EXPECT_EQ(result->wantedVersions, expected->wantedVersions);
        EXPECT_EQ(result->listAction, expected->listAction);
        expectSameProducts(sliced, whole);
    }
}

TEST_F(ProductFiltersTest, UpdatesFilterRebuildsItsListFromCandidates)
{
    ASSERT_TRUE(addSearchPage(items(1, 2)));
    ASSERT_TRUE(locate(1, 1));
    ASSERT_TRUE(manager.setExclusiveStatusFilter(Filter::kUpdates));
    ASSERT_TRUE(addSearchPage(items(1, 2)));
    // Both products came with the page, but no record is known yet, so the list is empty while
    // product 1 stays a candidate for it.
    EXPECT_EQ(visibleCount(), 0u);

    // An operation on all updates collects the same way.
    manager.beginOperationTrack(manager.getSearchQuery());
    ASSERT_TRUE(manager.addFirstOperationPage(items(1, 2), wholePage(2)));
    EXPECT_TRUE(manager.getOperationProducts()->empty());

    // The record gives product 1 an update, and both the search list and the operation's list take
    // it in without a new page.
    const auto result = manager.updateProductVersions({versionRecord(1, 3, true)});
    EXPECT_TRUE(result.listChanged);
    ASSERT_EQ(visibleCount(), 1u);
    EXPECT_EQ(manager.getVisibleProducts().front()->id, idOf(1));
    EXPECT_EQ(manager.getOperationProducts()->size(), 1u);

    const auto on = manager.setShowNonFeaturedUpdates(true);
    // The page's products are still at hand as candidates, so the list can be rebuilt in place and
    // no new search is needed.
    EXPECT_EQ(on->listAction, ProductManager::ListAction::kListChanged);
    // An empty list has no candidates: only a new search can show updates.
    ASSERT_TRUE(addSearchPage({}));
    EXPECT_EQ(manager.setShowNonFeaturedUpdates(false)->listAction, ProductManager::ListAction::kNewSearchNeeded);
}

TEST_F(ProductFiltersTest, InstalledFilterRevealsDisplayPagesAndClampsTheCount)
{
    manager.setupAndAddProducts(manager.getSearchTrack(), items(1, 300));
    for (std::uint32_t variant = 1; variant <= 300; ++variant)
        ASSERT_TRUE(locate(variant, 3));
    // Without a local filter the given count passes through, with no visible count and the page
    // size of 128.
    EXPECT_EQ(manager.clampVisibleCount(5, false), (ProductsSize{5, false, false, std::nullopt, 128}));

    ASSERT_TRUE(manager.setExclusiveStatusFilter(Filter::kInstalled));
    ASSERT_TRUE(addSearchPage(items(1, 300)));
    // All 300 are held at once, but the list shows them in display pages of 128, so 128 are
    // visible at first.
    EXPECT_EQ(manager.getProductsSize(kPartner), (ProductsSize{300, true, true, 128, 2048}));
    // The visible count is the smaller of the pages revealed and the count given: 128 against 100
    // gives 100. A count of 0 gives none.
    EXPECT_EQ(manager.clampVisibleCount(100, false), (ProductsSize{100, false, true, 100, 2048}));
    EXPECT_EQ(manager.clampVisibleCount(0, true).visibleCount, std::nullopt);

    // Item 96 is still inside the 128 visible ones, yet display page 1 is due already, ahead of
    // the end. Nothing is fetched, as one page of 2048 brought all 300.
    const auto requests = manager.getPageRequestForItem(96);
    EXPECT_EQ(requests.fetch, std::nullopt);
    ASSERT_EQ(requests.display, (PageRequest{1, 128}));
    // The call is not a mere query: it reveals the page and returns true, and a repeat finds the
    // page revealed and returns false.
    EXPECT_TRUE(manager.needsPageForItem(*requests.display));
    EXPECT_FALSE(manager.needsPageForItem(*requests.display));
    EXPECT_EQ(manager.getProductsSize(kPartner).visibleCount, 256);
    // A third display page would reach 3 * 128 = 384, so the visible count stops at the 300 there
    // are and no further page is offered.
    EXPECT_TRUE(manager.needsPageForItem(*manager.getPageRequestForItem(299).display));
    EXPECT_EQ(manager.getProductsSize(kPartner).visibleCount, 300);
    EXPECT_EQ(manager.getPageRequestForItem(299).display, std::nullopt);
}

TEST_F(ProductFiltersTest, TheUnfilteredListHoldsEveryProductTheSearchBrought)
{
    addTenProducts();
    std::vector<ProductId> all;
    for (std::uint32_t variant = 1; variant <= 10; ++variant)
        all.push_back(idOf(variant));
    // With no filter set, this list and the visible one would hold the same; the repairs filter
    // below tells them apart, with 2 visible against all 10.
    EXPECT_EQ(manager.getUnfilteredSearchProducts(), all);
    ASSERT_TRUE(manager.setExclusiveStatusFilter(Filter::kRepairs));
    ASSERT_TRUE(addSearchPage(items(1, 10)));
    EXPECT_EQ(visibleCount(), 2u);
    EXPECT_EQ(manager.getUnfilteredSearchProducts(), all);
}
