#include "util/rml/CardFixture.h"

#include "gfx/RenderContext.h"
#include "model/events/EventBroadcaster.h"
#include "model/events/Events.h"
#include "support/TestLogger.h"
#include "util/model/FailedChecks.h"
#include "util/model/ProductsServiceRmlDataBinder.h"
#include "util/rml/ProductCard.h"
#include "util/rml/ViewFixture.h"

#include <Rml/Debug.h>
#include <Rml/Element.h>
#include <Rml/ElementDocument.h>

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace tovlin::test {
namespace {

using velk::model::ProductId;
using velk::util::rml::ProductCard;

constexpr std::uint64_t kPlaceholderBase = std::uint64_t{1} << 31;

class ProductCardListTest : public ::testing::Test {
protected:
    ProductCardListTest()
    {
        f.controller.initGfx(quarn::gfx::makeGpuRenderContext());
        f.controller.makeProductsServiceDataBinder(&f.engine.GetContext());
        binder = f.controller.getProductsServiceDataBinder();
        binder->setProductCardServiceForTest(f.service);
        binder->setProductCardContainersForTest(f.container, f.cards);
    }

    /** Lists products 1..count (each owned and installed), with a list size of `count`. */
    void listProducts(std::uint64_t count)
    {
        f.service->listed.clear();
        for (std::uint64_t id = 1; id <= count; ++id) {
            if (!f.service->products.contains(id))
                f.service->products[id] = makeProduct(id, "Product " + std::to_string(id), true,
                                                      velk::model::ProductExists::kComplete);
            f.service->listed.push_back(ProductId{id});
        }
        f.service->size.count = static_cast<std::int64_t>(count);
        f.service->size.pageSize = 128;
    }
    std::vector<const ProductCard*> cards() const { return binder->productCardsForTest(); }
    /** The slots whose card holds an element tree. */
    std::vector<std::int64_t> slotsWithTrees() const
    {
        std::vector<std::int64_t> slots;
        for (const auto* card : cards())
            if (card->elements() != nullptr)
                slots.push_back(card->getIndex());
        return slots;
    }
    /** Element trees alive: in the document and in the pool. */
    std::size_t treesAlive() const
    {
        Rml::ElementList contents;
        f.cards->GetElementsByClassName(contents, "card-content");
        Rml::ElementList rows;
        f.cards->GetElementsByClassName(rows, "row-content");
        return contents.size() + rows.size() + binder->pooledCardTreesForTest();
    }
    /** Lays out, then lets the frame step assign the trees, as after a scroll of the list. */
    void frame()
    {
        f.engine.Step(0);
        f.controller.requestProductViewRefresh();
        f.frame();
    }

    CardDocumentFixture f;
    velk::util::model::ProductsServiceRmlDataBinder* binder = nullptr;
};

std::vector<std::int64_t> range(std::int64_t first, std::int64_t last)
{
    std::vector<std::int64_t> values;
    for (std::int64_t i = first; i <= last; ++i)
        values.push_back(i);
    return values;
}

TEST_F(ProductCardListTest, ANewSearchOnAnEmptyListShows128PlaceholdersAndReportsNoVisibleSlot)
{
    f.service->refreshing = true;
    EXPECT_TRUE(binder->recreateProductCardElementsForTest());
    const auto all = cards();
    ASSERT_EQ(all.size(), 128u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i]->getProductId().value, kPlaceholderBase + i);
        EXPECT_EQ(all[i]->getIndex(), static_cast<std::int64_t>(i));
        EXPECT_TRUE(all[i]->isPlaceholder());
        EXPECT_EQ(f.cards->GetChild(static_cast<int>(i)), all[i]->getElement());
    }
    EXPECT_TRUE(f.cards->IsClassSet("grid-view"));
    EXPECT_FALSE(f.cards->IsClassSet("list-view"));
    frame();
    EXPECT_EQ(slotsWithTrees(), range(0, 7)); // two rows of four in view
    EXPECT_TRUE(f.service->lastVisible.empty());

    // The first page arrives: the placeholders go, the products come.
    f.service->refreshing = false;
    listProducts(10);
    EXPECT_TRUE(binder->recreateProductCardElementsForTest());
    ASSERT_EQ(cards().size(), 10u);
    EXPECT_EQ(f.cards->GetNumChildren(), 10);
    EXPECT_FALSE(cards().front()->isPlaceholder());
    frame();
    EXPECT_EQ(f.service->lastVisible, std::vector<std::int64_t>{7});
}

TEST_F(ProductCardListTest, AppendingAPageKeepsTheHeadCardsAndTheirElementsInPlace)
{
    listProducts(6);
    binder->recreateProductCardElementsForTest();
    frame();
    const auto head = cards();
    std::vector<const Rml::Element*> elements, contents;
    for (const auto* card : head) {
        elements.push_back(card->getElement());
        contents.push_back(card->elements()->content);
    }

    listProducts(12);
    EXPECT_TRUE(binder->recreateProductCardElementsForTest());
    const auto all = cards();
    ASSERT_EQ(all.size(), 12u);
    for (std::size_t i = 0; i < head.size(); ++i) {
        EXPECT_EQ(all[i], head[i]);
        EXPECT_EQ(all[i]->getElement(), elements[i]);
        EXPECT_EQ(all[i]->elements()->content, contents[i]); // no tree was rebuilt
    }
    for (int i = 0; i < 12; ++i) // the container's children are in slot order
        EXPECT_EQ(f.cards->GetChild(i), all[static_cast<std::size_t>(i)]->getElement());
    EXPECT_EQ(binder->pooledCardTreesForTest(), 0u);

    // A changed head: the cards after the change leave and come back in slot order.
    std::swap(f.service->listed[2], f.service->listed[3]);
    EXPECT_FALSE(binder->recreateProductCardElementsForTest()); // same products, same cards
    const auto reordered = cards();
    EXPECT_EQ(reordered[2]->getProductId().value, 4u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(f.cards->GetChild(i), reordered[static_cast<std::size_t>(i)]->getElement());
}

TEST_F(ProductCardListTest, SwitchingBetweenGridAndListDestroysTheCardsAndThePool)
{
    listProducts(40);
    binder->recreateProductCardElementsForTest();
    frame();
    f.container->SetScrollTop(1000); // three rows in view
    frame();
    f.container->SetScrollTop(0); // two rows: four trees wait in the pool
    frame();
    EXPECT_EQ(binder->pooledCardTreesForTest(), 4u);

    binder->setGridViewForTest(false);
    EXPECT_TRUE(binder->recreateProductCardElementsForTest());
    EXPECT_EQ(binder->pooledCardTreesForTest(), 0u);
    EXPECT_TRUE(f.cards->IsClassSet("list-view"));
    EXPECT_FALSE(f.cards->IsClassSet("grid-view"));
    const auto all = cards();
    ASSERT_EQ(all.size(), 40u);
    EXPECT_EQ(f.cards->GetNumChildren(), 40);
    for (const auto* card : all) {
        EXPECT_TRUE(card->isRow());
        EXPECT_TRUE(card->getElement()->IsClassSet("product-row"));
    }
    frame();
    Rml::ElementList gridTrees;
    f.cards->GetElementsByClassName(gridTrees, "card-content");
    EXPECT_TRUE(gridTrees.empty());
    EXPECT_FALSE(slotsWithTrees().empty());
}

TEST_F(ProductCardListTest, TheSlotCountFollowsThePageSizeTheVisibleCountAndALocalFilter)
{
    struct Case {
        const char* name;
        std::int64_t listed, count, pageSize;
        std::optional<std::int64_t> visibleCount;
        bool isFinal, isStatusFiltered;
        std::size_t slots;
    };
    const Case cases[] = {
        {"page size 0", 5, 300, 0, 3, true, true, 5},
        {"visible count", 5, 300, 128, 3, true, true, 3},
        {"final and locally filtered", 130, 300, 128, {}, true, true, 256},
        {"final, filtered, short", 5, 100, 128, {}, true, true, 100},
        {"not final", 130, 300, 128, {}, false, true, 130},
        {"not filtered", 130, 300, 128, {}, true, false, 130},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        listProducts(static_cast<std::uint64_t>(c.listed));
        f.service->size = {.count = c.count, .isFinal = c.isFinal, .isStatusFiltered = c.isStatusFiltered,
                           .visibleCount = c.visibleCount, .pageSize = c.pageSize};
        binder->recreateProductCardElementsForTest();
        const auto all = cards();
        ASSERT_EQ(all.size(), c.slots);
        for (std::size_t i = 0; i < all.size(); ++i) {
            const bool isProduct = static_cast<std::int64_t>(i) < c.listed;
            EXPECT_EQ(all[i]->isPlaceholder(), !isProduct);
            EXPECT_EQ(all[i]->getProductId().value, isProduct ? i + 1 : kPlaceholderBase + i);
        }
    }
}

TEST_F(ProductCardListTest, OnlyVisibleSlotsHoldTreesAndTheLastOneIsReported)
{
    binder->setGridViewForTest(false);
    listProducts(40);
    binder->recreateProductCardElementsForTest();
    frame();
    const auto all = cards();
    const float pitch = all[1]->getElement()->GetAbsoluteOffset(Rml::BoxArea::Border).y
                        - all[0]->getElement()->GetAbsoluteOffset(Rml::BoxArea::Border).y;
    ASSERT_GT(pitch, 0.0f);
    // Ten rows fit exactly, less a pixel: scrolled by ten rows, slots 10 to 19 show.
    f.container->SetProperty("height", std::to_string(10 * pitch - 1) + "px");
    frame();
    f.container->SetScrollTop(10 * pitch);
    f.service->lastVisible.clear();
    frame();
    EXPECT_EQ(slotsWithTrees(), range(10, 19));
    EXPECT_EQ(f.service->lastVisible, std::vector<std::int64_t>{19});
    // Trees moved through the pool: no more were built than ever showed at once.
    EXPECT_LE(treesAlive(), 20u);
}

TEST_F(ProductCardListTest, ADetailsRefreshReachesOnlyACardHoldingItsTree)
{
    listProducts(40);
    binder->recreateProductCardElementsForTest();
    frame();
    ASSERT_EQ(slotsWithTrees(), range(0, 7));
    const auto all = cards();
    const auto title = [](const ProductCard* card) { return onlyText(card->elements()->title.element()); };
    for (const std::uint64_t id : {1, 40})
        f.service->products[id].name = "Renamed " + std::to_string(id);
    EXPECT_EQ(title(all[0]), "PRODUCT 1"); // nothing shows the new name before the event

    auto& bus = *f.controller.getEventBroadcaster();
    bus.broadcast(velk::model::events::ProductTargetVersionDataChanged{ProductId{1}});
    bus.broadcast(velk::model::events::ProductTargetVersionDataChanged{ProductId{40}});
    bus.handleUpdateNowIfNeeded();
    EXPECT_EQ(title(all[0]), "RENAMED 1");
    EXPECT_EQ(all[39]->elements(), nullptr); // no tree was built for the card out of view
    EXPECT_EQ(slotsWithTrees(), range(0, 7));
}

TEST_F(ProductCardListTest, CardsShownAfterTheListChangesWorkLikeTheFirstOnes)
{
    for (std::uint64_t id = 1; id <= 24; ++id)
        f.service->products[id] = makeProduct(id, "Product " + std::to_string(id), true);
    const auto show = [&](std::vector<std::uint64_t> ids) {
        f.service->listed.clear();
        for (const auto id : ids)
            f.service->listed.push_back(ProductId{id});
        f.service->size.count = static_cast<std::int64_t>(ids.size());
        f.service->size.pageSize = 128;
        binder->recreateProductCardElementsForTest();
        frame();
    };
    auto& bus = *f.controller.getEventBroadcaster();
    // Real mouse input: the pointer comes from elsewhere onto the element laid out last frame.
    const auto click = [this](Rml::Element* element) {
        f.engine.GetContext().ProcessMouseMove(999, 599, 0);
        f.frame();
        f.engine.Click(*element);
    };
    // Whether the card lays out an element of the id (what is drawn and takes the pointer).
    const auto laidOut = [this](const ProductCard* card, const char* id) {
        f.frame();
        std::ostringstream layout;
        Rml::Debug::DumpLayout(*card->getElement(), layout, {.header = false});
        return layout.str().find(std::string("#") + id) != std::string::npos;
    };
    // Every shown card opens its menu, starts its download, shows the task's progress and then
    // the product installed.
    const auto expectWorking = [&](const char* list) {
        SCOPED_TRACE(list);
        for (const ProductCard* card : cards()) {
            const auto* e = card->elements();
            if (e == nullptr)
                continue;
            const std::uint64_t id = card->getProductId().value;
            SCOPED_TRACE(id);
            click(e->actionsButton.get());
            EXPECT_TRUE(e->actionsMenu.isAttached());
            EXPECT_TRUE(laidOut(card, "action-remove"));
            click(e->title.get());
            EXPECT_FALSE(e->actionsMenu.isAttached());

            f.service->calls.clear();
            ASSERT_NE(e->download.element(), nullptr);
            click(e->download.element());
            EXPECT_EQ(f.service->calls,
                      (std::vector<std::string>{"action 0", "download(/elsewhere) " + std::to_string(id) + " dry"}));

            f.service->imports[id].phase = velk::model::ImportState::Phase::kDownloading;
            f.service->imports[id].progress = 0.5;
            bus.broadcast(velk::model::events::ProductAddedToDownloadQueue{ProductId{id}});
            bus.handleUpdateNowIfNeeded();
            EXPECT_NE(e->progress.element(), nullptr);
            EXPECT_NE(e->cancel.element(), nullptr);
            EXPECT_TRUE(laidOut(card, "progress"));
            EXPECT_TRUE(laidOut(card, "cancel-btn"));
            f.service->calls.clear();
            if (e->cancel.element() != nullptr)
                click(e->cancel.element());
            EXPECT_EQ(f.service->calls, std::vector<std::string>{"cancel " + std::to_string(id)});

            f.service->imports.erase(id);
            f.service->products[id].install.exists = velk::model::ProductExists::kComplete;
            bus.broadcast(velk::model::events::ProductRemovedFromDownloadQueue{ProductId{id}});
            bus.handleUpdateNowIfNeeded();
            EXPECT_NE(e->installedLabel.element(), nullptr);
            EXPECT_EQ(e->progress.element(), nullptr);
            EXPECT_TRUE(laidOut(card, "installed-label"));
            f.service->products[id].install.exists = velk::model::ProductExists::kMissing;
            bus.broadcast(velk::model::events::ProductRemovedFromDownloadQueue{ProductId{id}});
            bus.handleUpdateNowIfNeeded();
        }
    };

    // The shown cards change (their details being fetched) and the list changes in the same
    // turn, before any frame: the trees go to the pool with changes not laid out yet.
    const auto changeShownCards = [&] {
        for (const ProductCard* card : cards()) {
            f.service->fetching.insert(card->getProductId().value);
            bus.broadcast(velk::model::events::ProductServerFetchTypesChanged{card->getProductId()});
        }
        bus.handleUpdateNowIfNeeded();
        f.service->fetching.clear();
    };

    show({1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_EQ(slotsWithTrees(), range(0, 7));
    expectWorking("first list");
    // A search: placeholders while it runs, then other products in the same slots, their trees
    // from the pool.
    changeShownCards();
    f.service->refreshing = true;
    show({});
    f.service->refreshing = false;
    show({9, 10, 11, 12, 13, 14, 15, 16});
    ASSERT_EQ(slotsWithTrees(), range(0, 7));
    EXPECT_LE(treesAlive(), 8u);
    expectWorking("a search");
    // A filter that keeps the head and changes the rest.
    changeShownCards();
    show({9, 10, 17, 18, 19, 20, 21, 22, 23, 24});
    expectWorking("a filter");
}

TEST_F(ProductCardListTest, AShortListGivesEveryCardATreeAndReportsItsLastSlot)
{
    listProducts(3);
    binder->recreateProductCardElementsForTest();
    frame();
    EXPECT_EQ(slotsWithTrees(), range(0, 2));
    EXPECT_EQ(f.service->lastVisible, std::vector<std::int64_t>{2});
}

TEST_F(ProductCardListTest, ACardTallerThanTheViewGetsATree)
{
    listProducts(8);
    f.container->SetProperty("height", "100px");
    binder->recreateProductCardElementsForTest();
    frame();
    // The first row's cards (300 px) cover the whole view: neither their top nor bottom is in it.
    f.container->SetScrollTop(150);
    frame();
    EXPECT_EQ(slotsWithTrees(), range(0, 3));
    EXPECT_EQ(f.service->lastVisible.back(), 3);
}

TEST_F(ProductCardListTest, FiveHundredProductsBuildTreesOnlyForTheCardsInView)
{
    listProducts(500);
    EXPECT_TRUE(binder->recreateProductCardElementsForTest());
    frame();
    EXPECT_EQ(slotsWithTrees(), range(0, 7));
    EXPECT_EQ(treesAlive(), 8u);
    std::size_t mostInView = 8;
    for (const float scroll : {500.0f, 5000.0f, 20000.0f, 1000.0f}) {
        f.container->SetScrollTop(scroll);
        frame();
        mostInView = std::max(mostInView, slotsWithTrees().size());
        // Trees come from the pool; only as many were ever built as were in view at once.
        EXPECT_LE(treesAlive(), mostInView);
    }
    EXPECT_LE(mostInView, 12u);

    // Leaving the manage-products document drops the cards and the pool.
    binder->clearDocuments();
    EXPECT_TRUE(cards().empty());
    EXPECT_EQ(binder->pooledCardTreesForTest(), 0u);
}

TEST(ProductCardListFacadeTest, OverTheFacadeAnEmptyCatalogueBuildsNoCardAndNoServiceMeansNothing)
{
    CardDocumentFixture f;
    // Without a service the facade-backed seam reads nothing and does nothing.
    const auto detached = velk::util::rml::makeProductCardService(&f.controller);
    EXPECT_EQ(detached->getProduct(ProductId{1}), nullptr);
    EXPECT_TRUE(detached->getListedProducts().empty());
    detached->removeProduct(ProductId{1});
    EXPECT_TRUE(detached->repairProduct(ProductId{1}, velk::model::DryRun::kYes).errors.none());

    f.controller.initGfx(quarn::gfx::makeGpuRenderContext());
    f.controller.makeProductsServiceDataBinder(&f.engine.GetContext());
    auto* binder = f.controller.getProductsServiceDataBinder();
    binder->setProductCardContainersForTest(f.container, f.cards);
    const TestLogger log;
    EXPECT_FALSE(binder->recreateProductCardElementsForTest());
    EXPECT_TRUE(binder->productCardsForTest().empty());
    EXPECT_TRUE(f.cards->IsClassSet("grid-view"));
    EXPECT_TRUE(failedChecks(log).empty());
}

} // namespace
} // namespace tovlin::test
