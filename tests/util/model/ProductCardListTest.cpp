#include "util/rml/CardFixture.h"

#include "gfx/RenderContext.h"
#include "model/events/EventBroadcaster.h"
#include "model/events/Events.h"
#include "support/TestLogger.h"
#include "util/model/FailedChecks.h"
#include "util/model/ProductsServiceRmlDataBinder.h"
#include "util/model/ShownModel.h"
#include "util/rml/ElementLookup.h"
#include "util/rml/ShownCards.h"
#include "util/rml/ViewFixture.h"
#include "util/rml/Visibility.h"

#include <Rml/Debug.h>
#include <Rml/Element.h>
#include <Rml/ElementDocument.h>

#include <testing/Input.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <sstream>

namespace tovlin::test {
namespace {

using velk::model::ProductId;
class ProductCardListTest : public ::testing::Test {
protected:
    ProductCardListTest()
    {
        f.controller.initGfx(quarn::gfx::makeGpuRenderContext());
        f.controller.makeProductsServiceDataBinder(&f.engine.GetContext());
        binder = f.controller.getProductsServiceDataBinder();
        binder->setProductCardServiceForTest(f.service);
        binder->setupDocuments(); // the list document stands for the manage-products document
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
    /** Announces a changed list on the bus, as the service does after a page or a search. */
    void listChanged()
    {
        auto& bus = *f.controller.getEventBroadcaster();
        bus.broadcast(velk::model::events::ProductsListChanged{});
        bus.handleUpdateNowIfNeeded();
    }
    /** Switches between grid and list as the document's toggle does. */
    void toggleGridView()
    {
        const ShownModel model(&f.engine.GetContext(), [this] { f.engine.Step(0); });
        ASSERT_TRUE(model.call("toggleGridView()"));
    }
    /** The slots in the container: those near the view, from `firstAttached()` on. */
    std::vector<Rml::Element*> slots() const { return listSlots(f.cards); }
    /** Makes the list's view `rows` rows of the list view high, less a pixel; returns a row's
        pitch (0 when fewer than two slots are laid out). */
    float viewRows(int rows)
    {
        const auto all = slots();
        if (all.size() < 2)
            return 0.0f;
        const float pitch = all[1]->GetAbsoluteOffset(Rml::BoxArea::Border).y
                            - all[0]->GetAbsoluteOffset(Rml::BoxArea::Border).y;
        f.container->SetProperty("height", std::to_string(static_cast<float>(rows) * pitch - 1) + "px");
        return pitch;
    }
    std::size_t firstAttached() const { return binder->attachedProductSlots().first; }
    /** The element of slot `slot`, or null when it is not in the container. */
    Rml::Element* slotElement(std::size_t slot) const
    {
        const auto attached = slots();
        return slot >= firstAttached() && slot - firstAttached() < attached.size() ? attached[slot - firstAttached()]
                                                                                   : nullptr;
    }
    static Rml::Element* treeOf(const Rml::Element* slot) { return cardTreeOf(slot); }
    std::vector<std::int64_t> slotsWithTrees() const { return tovlin::test::slotsWithTrees(f.cards, firstAttached()); }
    /** What each slot shows: its product's title, "placeholder" for a loading placeholder, ""
        without a tree. */
    std::vector<std::string> shownSlots() const
    {
        std::vector<std::string> shown;
        for (const Rml::Element* slot : slots()) {
            Rml::Element* tree = treeOf(slot);
            if (tree == nullptr) {
                shown.emplace_back();
                continue;
            }
            Rml::ElementList placeholders;
            tree->GetElementsByClassName(placeholders, "placeholder-layout");
            const Rml::Element* title = velk::util::rml::findChildElementById(tree, "tittle");
            if (!placeholders.empty())
                shown.emplace_back(title == nullptr ? "placeholder" : "placeholder with a title");
            else
                shown.push_back(title != nullptr ? onlyText(title) : "no title");
        }
        return shown;
    }
    /** What every slot shows once all are in view: the list no longer scrolls (and stays so). */
    std::vector<std::string> shownWithAllInView()
    {
        f.container->SetProperty("overflow-y", "visible");
        frame();
        return shownSlots();
    }
    /** Element trees alive: in the document and in the pool. */
    std::size_t treesAlive() const
    {
        Rml::ElementList contents;
        f.cards->GetElementsByClassName(contents, "card-content");
        Rml::ElementList rows;
        f.cards->GetElementsByClassName(rows, "row-content");
        return contents.size() + rows.size() + binder->pooledCardTreeCount();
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

/** "PRODUCT first" .. "PRODUCT last", as the cards' titles show them. */
std::vector<std::string> titles(std::uint64_t first, std::uint64_t last)
{
    std::vector<std::string> shown;
    for (std::uint64_t id = first; id <= last; ++id)
        shown.push_back("PRODUCT " + std::to_string(id));
    return shown;
}

/** Marks the slots shown now: a card kept through a change keeps its element and the mark. */
void markSlots(const std::vector<Rml::Element*>& slots)
{
    for (Rml::Element* slot : slots)
        slot->SetAttribute("data-seen", Rml::String());
}

std::size_t markedSlots(const std::vector<Rml::Element*>& slots)
{
    return static_cast<std::size_t>(
        std::ranges::count_if(slots, [](const Rml::Element* slot) { return slot->HasAttribute("data-seen"); }));
}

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
    listChanged();
    const auto placeholders = slots();
    ASSERT_EQ(placeholders.size(), 128u);
    EXPECT_EQ(std::set<Rml::Element*>(placeholders.begin(), placeholders.end()).size(), 128u); // one card a slot
    markSlots(placeholders);
    EXPECT_TRUE(f.cards->IsClassSet("grid-view"));
    EXPECT_FALSE(f.cards->IsClassSet("list-view"));
    frame();
    EXPECT_EQ(slotsWithTrees(), range(0, 7)); // two rows of four in view
    EXPECT_TRUE(f.service->lastVisible.empty());
    EXPECT_EQ(shownWithAllInView(), std::vector<std::string>(128, "placeholder"));
    f.container->SetProperty("overflow-y", "auto");
    f.service->lastVisible.clear();

    // The first page arrives: the placeholders go, the products come.
    f.service->refreshing = false;
    listProducts(10);
    listChanged();
    ASSERT_EQ(slots().size(), 10u);
    EXPECT_EQ(markedSlots(slots()), 0u); // new cards
    frame();
    EXPECT_EQ(shownSlots(), (std::vector<std::string>{"PRODUCT 1", "PRODUCT 2", "PRODUCT 3", "PRODUCT 4", "PRODUCT 5",
                                                      "PRODUCT 6", "PRODUCT 7", "PRODUCT 8", "", ""}));
    EXPECT_EQ(f.service->lastVisible, std::vector<std::int64_t>{7});
}

TEST_F(ProductCardListTest, AppendingAPageKeepsTheHeadCardsAndTheirElementsInPlace)
{
    listProducts(6);
    listChanged();
    frame();
    const auto head = slots();
    ASSERT_EQ(head.size(), 6u);
    std::vector<const Rml::Element*> trees;
    for (const auto* slot : head)
        trees.push_back(treeOf(slot));
    markSlots(head);

    listProducts(12);
    listChanged();
    const auto all = slots();
    ASSERT_EQ(all.size(), 12u);
    for (std::size_t i = 0; i < head.size(); ++i) {
        EXPECT_EQ(all[i], head[i]);
        EXPECT_NE(trees[i], nullptr);
        EXPECT_EQ(treeOf(all[i]), trees[i]); // no tree was rebuilt
    }
    EXPECT_EQ(markedSlots(all), 6u); // new cards for the new page
    EXPECT_EQ(binder->pooledCardTreeCount(), 0u);
    EXPECT_EQ(shownWithAllInView(), titles(1, 12)); // the slots are in list order

    // A changed head: the cards after the change leave and come back in slot order.
    std::swap(f.service->listed[2], f.service->listed[3]);
    markSlots(all);
    listChanged();
    const auto reordered = slots();
    // Same products, same cards: none made, none destroyed.
    ASSERT_EQ(reordered.size(), 12u);
    EXPECT_EQ(markedSlots(reordered), 12u);
    EXPECT_EQ(reordered[2], all[3]);
    EXPECT_EQ(reordered[3], all[2]);
    frame();
    auto expected = titles(1, 12);
    std::swap(expected[2], expected[3]);
    EXPECT_EQ(shownSlots(), expected);
}

TEST_F(ProductCardListTest, CardsKeptThroughAListChangeBecomePlaceholdersWhileARefreshIsOutAndComeBackAfter)
{
    listProducts(12);
    listChanged();
    EXPECT_EQ(shownWithAllInView(), titles(1, 12));
    const auto before = slots();
    markSlots(before);

    // The same products listed while a refresh is out: the same cards, shown as placeholders.
    f.service->refreshing = true;
    listChanged();
    frame();
    EXPECT_EQ(markedSlots(slots()), 12u);
    EXPECT_EQ(shownSlots(), std::vector<std::string>(12, "placeholder"));

    // The refresh answered with its first products in another order: kept slots and moved ones alike show products.
    f.service->refreshing = false;
    std::swap(f.service->listed[0], f.service->listed[5]);
    listChanged();
    frame();
    auto expected = titles(1, 12);
    std::swap(expected[0], expected[5]);
    EXPECT_EQ(shownSlots(), expected);
}

TEST_F(ProductCardListTest, SwitchingBetweenGridAndListDestroysTheCardsAndThePool)
{
    listProducts(40);
    listChanged();
    frame();
    f.container->SetScrollTop(1000); // three rows in view
    frame();
    f.container->SetScrollTop(0); // two rows: four trees wait in the pool
    frame();
    EXPECT_EQ(binder->pooledCardTreeCount(), 4u);
    markSlots(slots());

    toggleGridView();
    EXPECT_EQ(binder->pooledCardTreeCount(), 0u);
    EXPECT_TRUE(f.cards->IsClassSet("list-view"));
    EXPECT_FALSE(f.cards->IsClassSet("grid-view"));
    const auto all = slots();
    ASSERT_EQ(all.size(), 40u);
    EXPECT_EQ(markedSlots(all), 0u); // new cards
    for (const auto* slot : all) {
        EXPECT_TRUE(slot->IsClassSet("product-row"));
        EXPECT_FALSE(slot->IsClassSet("product-card"));
    }
    frame();
    Rml::ElementList gridTrees;
    f.cards->GetElementsByClassName(gridTrees, "card-content");
    EXPECT_TRUE(gridTrees.empty());
    EXPECT_FALSE(slotsWithTrees().empty());
    for (const auto slot : slotsWithTrees())
        EXPECT_TRUE(treeOf(all[static_cast<std::size_t>(slot)])->IsClassSet("row-content"));
}

/** The first slot that overlaps the list's view, and whether the view shows `slot`. */
std::size_t firstSlotInView(Rml::Element* container, const std::vector<Rml::Element*>& all)
{
    const float top = container->GetAbsoluteOffset(Rml::BoxArea::Border).y;
    for (std::size_t slot = 0; slot < all.size(); ++slot) {
        const float y = all[slot]->GetAbsoluteOffset(Rml::BoxArea::Border).y;
        if (y + all[slot]->GetBox().GetSize(Rml::BoxArea::Border).y > top)
            return slot;
    }
    return all.size();
}

bool slotInView(Rml::Element* container, Rml::Element* slot)
{
    const float top = container->GetAbsoluteOffset(Rml::BoxArea::Border).y;
    const float bottom = top + container->GetClientHeight();
    const float y = slot->GetAbsoluteOffset(Rml::BoxArea::Border).y;
    return y + slot->GetBox().GetSize(Rml::BoxArea::Border).y > top && y < bottom;
}

// A switch keeps the products in view, not the scrolled distance: from the middle of the grid the
// list shows the same product first (also with the grid's first row in view only in part), and
// back in the grid that product is in view again.
TEST_F(ProductCardListTest, ASwitchOfTheViewKeepsTheFirstProductInView)
{
    listProducts(900);
    listChanged();
    frame();
    for (const float depth : {0.0f, 0.5f}) {
        SCOPED_TRACE(depth);
        ASSERT_TRUE(f.cards->IsClassSet("grid-view"));
        const float row = slots()[0]->GetBox().GetSize(Rml::BoxArea::Border).y;
        f.container->SetScrollTop(std::round(f.container->GetScrollHeight() / 2) + std::round(depth * row));
        frame();
        const std::size_t first = firstAttached() + firstSlotInView(f.container, slots());
        ASSERT_GT(first, 100u);
        ASSERT_LT(first, 800u);

        toggleGridView();
        frame();
        ASSERT_TRUE(slots()[0]->IsClassSet("product-row"));
        EXPECT_EQ(firstAttached() + firstSlotInView(f.container, slots()), first);
        ASSERT_NE(slotElement(first), nullptr);
        Rml::Element* tree = treeOf(slotElement(first));
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(onlyText(velk::util::rml::findChildElementById(tree, "tittle")), "PRODUCT " + std::to_string(first + 1));

        toggleGridView();
        frame();
        ASSERT_TRUE(slots()[0]->IsClassSet("product-card"));
        ASSERT_NE(slotElement(first), nullptr);
        EXPECT_TRUE(slotInView(f.container, slotElement(first)));
        EXPECT_NE(treeOf(slotElement(first)), nullptr);
    }
}

// The rows laid out anew deep in the grid (a wider or narrower view, another scale) are no scroll:
// the product first in view before lies in the first row in view after, as deep in it as it was.
TEST_F(ProductCardListTest, AChangeOfTheGridsRowsKeepsTheFirstProductInView)
{
    struct Case {
        const char* what;
        const char* width;
        float scale;
        std::size_t columns;
    };
    for (const Case& c : {Case{"wider", "1100px", 1.0f, 5}, Case{"narrower", "700px", 1.0f, 3},
                          Case{"twice the scale", "1000px", 2.0f, 2}}) {
        SCOPED_TRACE(c.what);
        f.container->SetScrollTop(0);
        f.container->SetProperty("width", "1000px");
        f.engine.GetContext().SetDensityIndependentPixelRatio(1.0f);
        listProducts(6000);
        listChanged();
        frame();
        const float cardHeight = slots()[0]->GetBox().GetSize(Rml::BoxArea::Border).y;
        const float pitch = slots()[4]->GetAbsoluteOffset(Rml::BoxArea::Border).y
                            - slots()[0]->GetAbsoluteOffset(Rml::BoxArea::Border).y;
        ASSERT_GT(pitch, cardHeight); // four columns, a gap between rows
        const float rowZero = slots()[0]->GetAbsoluteOffset(Rml::BoxArea::Border).y
                              - f.container->GetAbsoluteOffset(Rml::BoxArea::Border).y + f.container->GetScrollTop();
        // A third into the card of row 700.
        f.container->SetScrollTop(rowZero + 700 * pitch + std::round(cardHeight / 3));
        frame();
        const std::size_t first = firstAttached() + firstSlotInView(f.container, slots());
        ASSERT_EQ(first, 2800u);

        f.container->SetProperty("width", c.width);
        f.engine.GetContext().SetDensityIndependentPixelRatio(c.scale);
        frame();
        Rml::Element* slot = slotElement(first);
        if (slot == nullptr) {
            ADD_FAILURE() << "first in view now: " << firstAttached() + firstSlotInView(f.container, slots());
            continue;
        }
        ASSERT_EQ(slots()[1]->GetAbsoluteOffset(Rml::BoxArea::Border).y, slots()[0]->GetAbsoluteOffset(Rml::BoxArea::Border).y);
        std::size_t columns = 1;
        while (slots()[columns]->GetAbsoluteOffset(Rml::BoxArea::Border).y == slots()[0]->GetAbsoluteOffset(Rml::BoxArea::Border).y)
            ++columns;
        EXPECT_EQ(columns, c.columns);
        const std::size_t firstNow = firstAttached() + firstSlotInView(f.container, slots());
        EXPECT_EQ(firstNow / columns, first / columns) << "first in view now: " << firstNow;
        const float depth = f.container->GetAbsoluteOffset(Rml::BoxArea::Border).y - slot->GetAbsoluteOffset(Rml::BoxArea::Border).y;
        EXPECT_NEAR(depth / slot->GetBox().GetSize(Rml::BoxArea::Border).y, std::round(cardHeight / 3) / cardHeight, 0.01f);
        ASSERT_NE(treeOf(slot), nullptr);
        EXPECT_EQ(onlyText(velk::util::rml::findChildElementById(treeOf(slot), "tittle")), "PRODUCT 2801");
    }
}

// A switch or a resize at the very top keeps the list at its top: the first row lies where the
// layout puts it unscrolled (the grid's padding above its first row shows, the list has none).
TEST_F(ProductCardListTest, ASwitchOrAResizeAtTheVeryTopKeepsTheFirstRowWhereTheLayoutsTopPutsIt)
{
    listProducts(900);
    listChanged();
    frame();
    ASSERT_GT(f.container->GetScrollHeight(), f.container->GetClientHeight());
    struct Case {
        const char* what;
        const char* width; // the view's width; none: a switch of the view
        bool grid;
    };
    for (const Case& c : {Case{"grid to list", nullptr, false}, Case{"list to grid", nullptr, true},
                          Case{"a wider grid", "1100px", true}, Case{"a narrower grid", "700px", true}}) {
        SCOPED_TRACE(c.what);
        f.container->SetScrollTop(0);
        frame();
        if (c.width == nullptr)
            toggleGridView();
        else
            f.container->SetProperty("width", c.width);
        frame();
        ASSERT_EQ(f.cards->IsClassSet("grid-view"), c.grid);
        EXPECT_EQ(f.container->GetScrollTop(), 0.0f);
        ASSERT_EQ(firstAttached(), 0u);
        const float padding = f.cards->GetBox().GetEdge(Rml::BoxArea::Padding, Rml::BoxEdge::Top);
        EXPECT_EQ(padding, c.grid ? 12.0f : 0.0f);
        EXPECT_EQ(slots()[0]->GetAbsoluteOffset(Rml::BoxArea::Border).y
                      - f.container->GetAbsoluteOffset(Rml::BoxArea::Border).y,
                  padding);
    }
}

// A long list, in both views: the container holds the slots near the view only, and stands for
// the others with its margins, so that the list is as tall as all its rows, every slot lies where
// all of them would put it, and the products in view are shown and take the pointer.
TEST_F(ProductCardListTest, TheCardsAChangedListDropsGoOverTheNextFramesAndPlaceholdersStayUntilTheirPageComes)
{
    // A whole list sorted the other way: the new order's first page is listed, placeholders stand
    // for the rest of its slots.
    constexpr std::uint64_t kProducts = 6000;
    constexpr std::size_t kPage = 128;
    listProducts(kProducts);
    listChanged();
    frame();
    const auto listFirstOfReversed = [&](std::size_t count) {
        f.service->listed.clear();
        for (std::uint64_t id = kProducts; f.service->listed.size() < count; --id)
            f.service->listed.push_back(ProductId{id});
        f.service->size.visibleCount = static_cast<std::int64_t>(kProducts);
        listChanged();
    };
    listFirstOfReversed(kPage);
    ASSERT_EQ(binder->productSlotCount(), kProducts);
    // The listed products keep their cards; the others' wait, and the frames the binder asks for
    // destroy them a batch each.
    EXPECT_EQ(binder->retiredProductCardCount(), kProducts - kPage);
    constexpr std::size_t kBatch = 1024;
    std::vector<std::size_t> left;
    std::vector<std::size_t> expected;
    for (std::size_t waiting = kProducts - kPage; waiting > 0;)
        expected.push_back(waiting -= std::min(waiting, kBatch));
    for (int step = 0; step < 8 && binder->retiredProductCardCount() > 0; ++step) {
        f.frame();
        left.push_back(binder->retiredProductCardCount());
    }
    EXPECT_EQ(left, expected);
    ASSERT_FALSE(shownSlots().empty());
    EXPECT_EQ(shownSlots().front(), "PRODUCT " + std::to_string(kProducts));

    // The next page takes the place of its slots' placeholders: those go, the rest stay.
    listFirstOfReversed(2 * kPage);
    EXPECT_EQ(binder->retiredProductCardCount(), kPage);
    frame();
    EXPECT_EQ(binder->retiredProductCardCount(), 0u);
    EXPECT_EQ(binder->productSlotCount(), kProducts);
}

TEST_F(ProductCardListTest, ALongListHoldsOnlyTheSlotsNearTheViewAndShowsAndHitsTheProductsDeepIn)
{
    constexpr std::size_t kProducts = 6000;
    listProducts(kProducts);
    for (auto& [id, product] : f.service->products)
        product.install.exists = velk::model::ProductExists::kMissing; // a download button to click
    listChanged();
    frame();
    const auto border = [](Rml::Element* element) { return element->GetAbsoluteOffset(Rml::BoxArea::Border).y; };
    std::optional<std::size_t> firstInGrid;
    for (const bool grid : {true, false}) {
        SCOPED_TRACE(grid ? "grid" : "list");
        ASSERT_EQ(binder->productSlotCount(), kProducts);
        if (firstInGrid) {
            // The switch kept the product first in view.
            EXPECT_EQ(firstAttached() + firstSlotInView(f.container, slots()), *firstInGrid);
        }
        // The rows as the top of the list lays them out.
        f.container->SetScrollTop(0);
        frame();
        auto attached = slots();
        ASSERT_EQ(firstAttached(), 0u);
        ASSERT_GT(attached.size(), 8u);
        EXPECT_LE(attached.size(), 100u);
        ASSERT_EQ(attached[0]->IsClassSet("product-card"), grid);
        const float viewTop = border(f.container);
        const float firstTop = border(attached[0]) - viewTop;
        std::size_t columns = 1;
        while (columns < attached.size() && border(attached[columns]) == border(attached[0]))
            ++columns;
        ASSERT_EQ(columns, grid ? 4u : 1u);
        const float pitch = border(attached[columns]) - border(attached[0]);
        const float height = attached[0]->GetBox().GetSize(Rml::BoxArea::Margin).y;
        const std::size_t rows = (kProducts + columns - 1) / columns;
        const float bottomPadding = f.cards->GetBox().GetEdge(Rml::BoxArea::Padding, Rml::BoxEdge::Bottom);
        EXPECT_NEAR(f.container->GetScrollHeight(),
                    firstTop + static_cast<float>(rows - 1) * pitch + height + bottomPadding, 0.5f);

        // A third of a row below the top of a row two thirds down the list.
        const std::size_t deepRow = rows * 2 / 3;
        const float scroll = firstTop + static_cast<float>(deepRow) * pitch + std::round(pitch / 3);
        f.container->SetScrollTop(scroll);
        f.service->lastVisible.clear();
        frame();
        ASSERT_EQ(f.container->GetScrollTop(), scroll);
        attached = slots();
        EXPECT_LE(attached.size(), 100u);
        const float clientHeight = f.container->GetClientHeight();
        std::vector<std::int64_t> inView;
        for (std::size_t row = deepRow; row < rows; ++row) {
            const float top = firstTop + static_cast<float>(row) * pitch - scroll;
            if (!velk::util::rml::overlapsView(top, height, 0.0f, clientHeight))
                break;
            for (std::size_t column = 0; column < columns; ++column)
                inView.push_back(static_cast<std::int64_t>(row * columns + column));
        }
        ASSERT_GT(inView.size(), columns);
        EXPECT_EQ(slotsWithTrees(), inView);
        EXPECT_EQ(f.service->lastVisible, std::vector<std::int64_t>{inView.back()});
        for (std::size_t i = 0; i < attached.size(); ++i) {
            const std::size_t slot = firstAttached() + i;
            SCOPED_TRACE(slot);
            EXPECT_NEAR(border(attached[i]) - viewTop + scroll, firstTop + static_cast<float>(slot / columns) * pitch, 0.5f);
            if (Rml::Element* tree = treeOf(attached[i])) {
                EXPECT_EQ(onlyText(velk::util::rml::findChildElementById(tree, "tittle")),
                          "PRODUCT " + std::to_string(slot + 1));
            }
        }

        // The first product of the first whole row in view is laid out and takes a click.
        const std::size_t target = (deepRow + 1) * columns;
        Rml::Element* element = slotElement(target);
        ASSERT_NE(element, nullptr);
        std::ostringstream layout;
        Rml::Debug::DumpLayout(*element, layout, {.header = false});
        EXPECT_NE(layout.str().find("#download-btn"), std::string::npos);
        Rml::Element* button = velk::util::rml::findChildElementById(treeOf(element), "download-btn");
        ASSERT_NE(button, nullptr);
        f.engine.GetContext().ProcessMouseMove(999, 599, 0);
        f.frame();
        f.service->calls.clear();
        f.engine.Click(*button);
        EXPECT_EQ(f.service->calls,
                  (std::vector<std::string>{"action 0", "download(/elsewhere) " + std::to_string(target + 1) + " dry"}));

        firstInGrid = static_cast<std::size_t>(inView.front());
        if (grid) {
            toggleGridView();
            frame();
        }
    }
}

TEST_F(ProductCardListTest, AViewSwitchedWhileTheListIsEmptyGivesNoSlotATreeOfTheOtherLayout)
{
    // The grid shows its cards and keeps trees in the pool.
    listProducts(40);
    listChanged();
    frame();
    f.container->SetScrollTop(1000);
    frame();
    ASSERT_FALSE(slotsWithTrees().empty());

    // A new search empties the list: every card goes, its tree to the pool. The view is switched
    // before the search's products arrive.
    f.service->listed.clear();
    f.service->size.count = 0;
    listChanged();
    ASSERT_TRUE(slots().empty());
    toggleGridView();
    f.service->lastVisible.clear();
    listProducts(40);
    listChanged();
    frame();

    ASSERT_EQ(binder->productSlotCount(), 40u);
    ASSERT_FALSE(slotsWithTrees().empty());
    for (const auto slot : slotsWithTrees()) {
        SCOPED_TRACE(slot);
        const Rml::Element* tree = treeOf(slotElement(static_cast<std::size_t>(slot)));
        EXPECT_TRUE(tree->IsClassSet("row-content"));
        EXPECT_FALSE(tree->IsClassSet("card-content"));
    }
    Rml::ElementList gridTrees;
    f.cards->GetElementsByClassName(gridTrees, "card-content");
    EXPECT_TRUE(gridTrees.empty());
    // The rows show their products: their titles, no cover of a grid card.
    EXPECT_EQ(shownWithAllInView(), titles(1, 40));

    // And back: the rows' trees stay out of the grid, also when the switch comes with no card.
    f.service->listed.clear();
    f.service->size.count = 0;
    listChanged();
    toggleGridView();
    listProducts(40);
    listChanged();
    frame();
    Rml::ElementList rowTrees;
    f.cards->GetElementsByClassName(rowTrees, "row-content");
    EXPECT_TRUE(rowTrees.empty());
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
        listChanged();
        ASSERT_EQ(slots().size(), c.slots);
        std::vector<std::string> expected = titles(1, static_cast<std::uint64_t>(std::min<std::int64_t>(
                                                          c.listed, static_cast<std::int64_t>(c.slots))));
        expected.resize(c.slots, "placeholder");
        EXPECT_EQ(shownWithAllInView(), expected);
    }
}

TEST_F(ProductCardListTest, OnlyVisibleSlotsHoldTreesAndTheLastOneIsReported)
{
    toggleGridView();
    listProducts(40);
    listChanged();
    frame();
    const auto all = slots();
    ASSERT_EQ(binder->productSlotCount(), 40u);
    ASSERT_EQ(firstAttached(), 0u);
    EXPECT_TRUE(all[0]->IsClassSet("product-row"));
    // Ten rows fit exactly, less a pixel: scrolled by ten rows, slots 10 to 19 show.
    const float pitch = viewRows(10);
    ASSERT_GT(pitch, 0.0f);
    frame();
    f.container->SetScrollTop(10 * pitch);
    f.service->lastVisible.clear();
    frame();
    EXPECT_EQ(slotsWithTrees(), range(10, 19));
    EXPECT_EQ(f.service->lastVisible, std::vector<std::int64_t>{19});
    // Trees moved through the pool: no more were built than ever showed at once.
    EXPECT_LE(treesAlive(), 20u);
}

TEST_F(ProductCardListTest, AViewOfNewCardsTakesItsTreesOverFramesTopFirst)
{
    toggleGridView();
    listProducts(100);
    listChanged();
    frame();
    // Thirty rows in view, then a new list: twelve cards take a tree a frame, and each frame
    // asks for the next until the view is full.
    ASSERT_GT(viewRows(30), 0.0f);
    for (int i = 0; i < 3; ++i)
        frame();
    ASSERT_EQ(slotsWithTrees(), range(0, 29));
    // Another hundred products (a new search): no card keeps its tree.
    f.service->listed.clear();
    for (std::uint64_t id = 101; id <= 200; ++id) {
        f.service->products[id] = makeProduct(id, "Product " + std::to_string(id), true,
                                              velk::model::ProductExists::kComplete);
        f.service->listed.push_back(ProductId{id});
    }
    listChanged();
    f.controller.requestProductViewRefresh();
    f.frame();
    EXPECT_EQ(slotsWithTrees(), range(0, 11));
    EXPECT_EQ(f.service->lastVisible.back(), 29); // the view is reported whole at once
    EXPECT_TRUE(f.controller.needsProductViewRefresh);
    f.frame();
    EXPECT_EQ(slotsWithTrees(), range(0, 23));
    f.frame();
    EXPECT_EQ(slotsWithTrees(), range(0, 29));
    EXPECT_FALSE(f.controller.needsProductViewRefresh);
    EXPECT_EQ(shownSlots()[29], "PRODUCT 130");
}

TEST_F(ProductCardListTest, ScrollingPastProductsWithoutThumbnailsReadsTheirSharedPlaceholderOnce)
{
    auto& render = f.engine.Render();
    render.AddTexture("svg/product-thumbnail-placeholder.svg", {8, 8});
    toggleGridView();
    listProducts(40); // none has a thumbnail
    listChanged();
    frame();
    const float pitch = viewRows(10);
    ASSERT_GT(pitch, 0.0f);
    frame();
    // Row by row down the list: cards give their trees up and others take them.
    for (int row = 1; row <= 20; ++row) {
        f.container->SetScrollTop(static_cast<float>(row) * pitch);
        frame();
    }
    ASSERT_EQ(slotsWithTrees(), range(20, 29));
    const auto& log = render.Log();
    EXPECT_EQ(std::ranges::count_if(log, [](const std::string& line) {
                  return line.starts_with("LoadTexture svg/product-thumbnail-placeholder.svg");
              }),
              1);
    EXPECT_EQ(std::ranges::count_if(log, [](const std::string& line) { return line.starts_with("ReleaseTexture"); }), 0);
}

TEST_F(ProductCardListTest, ADetailsRefreshReachesOnlyACardHoldingItsTree)
{
    listProducts(40);
    listChanged();
    frame();
    ASSERT_EQ(slotsWithTrees(), range(0, 7));
    const auto all = slots();
    const auto title = [](const Rml::Element* slot) {
        return onlyText(velk::util::rml::findChildElementById(treeOf(slot), "tittle"));
    };
    for (const std::uint64_t id : {1, 40})
        f.service->products[id].name = "Renamed " + std::to_string(id);
    EXPECT_EQ(title(all[0]), "PRODUCT 1"); // nothing shows the new name before the event

    auto& bus = *f.controller.getEventBroadcaster();
    bus.broadcast(velk::model::events::ProductTargetVersionDataChanged{ProductId{1}});
    bus.broadcast(velk::model::events::ProductTargetVersionDataChanged{ProductId{40}});
    bus.handleUpdateNowIfNeeded();
    EXPECT_EQ(title(all[0]), "RENAMED 1");
    EXPECT_EQ(treeOf(all[39]), nullptr); // no tree was built for the card out of view
    EXPECT_EQ(slotsWithTrees(), range(0, 7));
}

TEST_F(ProductCardListTest, CardsShownAfterTheListChangesWorkLikeTheFirstOnes)
{
    for (std::uint64_t id = 1; id <= 24; ++id)
        f.service->products[id] = makeProduct(id, "Product " + std::to_string(id), true);
    std::vector<std::uint64_t> shownIds;
    const auto show = [&](std::vector<std::uint64_t> ids) {
        f.service->listed.clear();
        for (const auto id : ids)
            f.service->listed.push_back(ProductId{id});
        f.service->size.count = static_cast<std::int64_t>(ids.size());
        f.service->size.pageSize = 128;
        shownIds = std::move(ids);
        listChanged();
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
    const auto laidOut = [this](const Rml::Element* slot, const char* id) {
        f.frame();
        std::ostringstream layout;
        Rml::Debug::DumpLayout(*slot, layout, {.header = false});
        return layout.str().find(std::string("#") + id) != std::string::npos;
    };
    // Every shown card opens its menu, starts its download, shows the task's progress and then
    // the product installed.
    const auto expectWorking = [&](const char* list) {
        SCOPED_TRACE(list);
        const auto all = slots();
        ASSERT_EQ(all.size(), shownIds.size());
        for (std::size_t slot = 0; slot < all.size(); ++slot) {
            Rml::Element* card = all[slot];
            Rml::Element* tree = treeOf(card);
            if (tree == nullptr)
                continue;
            const std::uint64_t id = shownIds[slot];
            SCOPED_TRACE(id);
            // The part of the card's tree with the id while it is shown, else null.
            const auto part = [tree](const char* partId) { return velk::util::rml::findChildElementById(tree, partId); };
            ASSERT_NE(part("tittle"), nullptr);
            EXPECT_EQ(onlyText(part("tittle")), "PRODUCT " + std::to_string(id));
            ASSERT_NE(part("actions-btn"), nullptr);
            click(part("actions-btn"));
            EXPECT_NE(part("actions-dropdown"), nullptr);
            EXPECT_TRUE(laidOut(card, "action-remove"));
            click(part("tittle"));
            EXPECT_EQ(part("actions-dropdown"), nullptr);

            f.service->calls.clear();
            ASSERT_NE(part("download-btn"), nullptr);
            click(part("download-btn"));
            EXPECT_EQ(f.service->calls,
                      (std::vector<std::string>{"action 0", "download(/elsewhere) " + std::to_string(id) + " dry"}));

            f.service->imports[id].phase = velk::model::ImportState::Phase::kDownloading;
            f.service->imports[id].progress = 0.5;
            bus.broadcast(velk::model::events::ProductAddedToDownloadQueue{ProductId{id}});
            bus.handleUpdateNowIfNeeded();
            EXPECT_NE(part("progress"), nullptr);
            EXPECT_NE(part("cancel-btn"), nullptr);
            EXPECT_TRUE(laidOut(card, "progress"));
            EXPECT_TRUE(laidOut(card, "cancel-btn"));
            f.service->calls.clear();
            if (part("cancel-btn") != nullptr)
                click(part("cancel-btn"));
            EXPECT_EQ(f.service->calls, std::vector<std::string>{"cancel " + std::to_string(id)});

            f.service->imports.erase(id);
            f.service->products[id].install.exists = velk::model::ProductExists::kComplete;
            bus.broadcast(velk::model::events::ProductRemovedFromDownloadQueue{ProductId{id}});
            bus.handleUpdateNowIfNeeded();
            EXPECT_NE(part("installed-label"), nullptr);
            EXPECT_EQ(part("progress"), nullptr);
            EXPECT_TRUE(laidOut(card, "installed-label"));
            f.service->products[id].install.exists = velk::model::ProductExists::kMissing;
            bus.broadcast(velk::model::events::ProductRemovedFromDownloadQueue{ProductId{id}});
            bus.handleUpdateNowIfNeeded();
        }
    };

    // The shown cards change (their details being fetched) and the list changes in the same
    // turn, before any frame: the trees go to the pool with changes not laid out yet.
    const auto changeShownCards = [&] {
        for (const std::uint64_t id : shownIds) {
            f.service->fetching.insert(id);
            bus.broadcast(velk::model::events::ProductServerFetchTypesChanged{ProductId{id}});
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

TEST_F(ProductCardListTest, AClickOnACardThatTookThePlaceOfAnotherUnderAPointerAtRestReachesIt)
{
    // "Available": a product whose install finished leaves the list, and the next takes its place.
    for (std::uint64_t id = 1; id <= 8; ++id)
        f.service->products[id] = makeProduct(id, "Product " + std::to_string(id), true);
    const auto show = [&](std::uint64_t first) {
        f.service->listed.clear();
        for (std::uint64_t id = first; id <= 8; ++id)
            f.service->listed.push_back(ProductId{id});
        f.service->size.count = static_cast<std::int64_t>(f.service->listed.size());
        f.service->size.pageSize = 128;
        listChanged();
        frame();
    };
    const auto pressAndRelease = [this] {
        f.engine.GetContext().ProcessMouseButtonDown(0, 0);
        f.engine.GetContext().ProcessMouseButtonUp(0, 0);
        f.frame();
    };
    show(1);
    Rml::Element* button = velk::util::rml::findChildElementById(treeOf(slots().front()), "download-btn");
    ASSERT_NE(button, nullptr);
    const Rml::Vector2i centre = Rml::Testing::CentreOf(*button);
    f.engine.GetContext().ProcessMouseMove(centre.x, centre.y, 0);
    for (std::uint64_t id = 1; id <= 3; ++id) {
        SCOPED_TRACE(id);
        f.service->calls.clear();
        pressAndRelease(); // the pointer does not move
        EXPECT_EQ(f.service->calls, (std::vector<std::string>{"action 0", "download(/elsewhere) " + std::to_string(id) + " dry"}));
        Rml::Element* shown = velk::util::rml::findChildElementById(treeOf(slots().front()), "download-btn");
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(shown->IsPseudoClassSet("hover"));
        show(id + 1);
    }
}

TEST_F(ProductCardListTest, AShortListGivesEveryCardATreeAndReportsItsLastSlot)
{
    listProducts(3);
    listChanged();
    frame();
    EXPECT_EQ(slotsWithTrees(), range(0, 2));
    EXPECT_EQ(f.service->lastVisible, std::vector<std::int64_t>{2});
}

TEST_F(ProductCardListTest, ACardTallerThanTheViewGetsATree)
{
    listProducts(8);
    f.container->SetProperty("height", "100px");
    listChanged();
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
    listChanged();
    EXPECT_EQ(binder->productSlotCount(), 500u);
    EXPECT_LT(slots().size(), 500u);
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

    // Leaving the manage-products document drops the cards and the pool: the document loaded
    // again lists the products anew, trees only in view, none from the old document.
    binder->clearDocuments();
    EXPECT_EQ(binder->pooledCardTreeCount(), 0u);
    f.document->Close();
    f.engine.Step(0);
    f.document = f.engine.Load(kProductListDocument, "gui/test-list.rml");
    ASSERT_NE(f.document, nullptr);
    f.container = f.document->GetElementById("products-container");
    f.cards = f.document->GetElementById("products-container-cards");
    binder->setupDocuments();
    EXPECT_EQ(binder->productSlotCount(), 500u);
    EXPECT_LT(slots().size(), 500u);
    frame();
    EXPECT_EQ(slotsWithTrees(), range(0, 7));
    EXPECT_EQ(treesAlive(), 8u);
    EXPECT_EQ(binder->pooledCardTreeCount(), 0u);
}

TEST_F(ProductCardListTest, AScrollStepCostsTheSameWhateverTheListHolds)
{
    // The same scroll at the same place of a list of 120 and of 3,000 products: the trees move
    // through the pool alike, and the engine styles, lays out and paints the same.
    const auto step = [this](std::uint64_t count) {
        listProducts(count);
        listChanged();
        frame();
        f.container->SetScrollTop(1240);
        frame();
        (void)f.engine.DumpDraw();
        Rml::Debug::ResetStats();
        f.service->lastVisible.clear();
        f.container->SetScrollTop(1560); // one row of cards leaves the view, the next comes into it
        frame();
        (void)f.engine.DumpDraw();
        return Rml::Debug::GetStats();
    };
    const Rml::Debug::Stats small = step(120);
    const auto shown = slotsWithTrees();
    const auto reported = f.service->lastVisible;
    const std::size_t trees = treesAlive();
    const Rml::Debug::Stats large = step(3000);
    EXPECT_EQ(slotsWithTrees(), shown);
    EXPECT_EQ(f.service->lastVisible, reported);
    EXPECT_EQ(treesAlive(), trees);
    EXPECT_EQ(large.style_visits, small.style_visits);
    EXPECT_EQ(large.elements_restyled, small.elements_restyled);
    EXPECT_EQ(large.boxes_laid_out, small.boxes_laid_out);
    EXPECT_EQ(large.layout_cache_hits, small.layout_cache_hits);
    EXPECT_EQ(large.paint_order_visits, small.paint_order_visits);
    EXPECT_EQ(large.elements_painted, small.elements_painted);
    EXPECT_GT(small.elements_painted, 0u);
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
    const TestLogger log;
    binder->setupDocuments();
    auto& bus = *f.controller.getEventBroadcaster();
    bus.broadcast(velk::model::events::ProductsListChanged{});
    bus.handleUpdateNowIfNeeded();
    f.frame();
    EXPECT_EQ(f.cards->GetNumChildren(), 0);
    EXPECT_TRUE(f.cards->IsClassSet("grid-view"));
    EXPECT_FALSE(f.cards->IsClassSet("list-view"));
    EXPECT_TRUE(failedChecks(log).empty());
}

} // namespace
} // namespace tovlin::test
