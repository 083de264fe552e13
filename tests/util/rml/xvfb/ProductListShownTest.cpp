// The product list in the host component shown in a window (run under xvfb-run by ctest): 500
// products scroll with element trees only for the cards in view, and the grid (at the top and deep
// in) and the list deep in match their pictures.

#include "model/events/EventBroadcaster.h"
#include "model/events/Events.h"
#include "support/JuceEnvironment.h"
#include "util/model/ProductsServiceRmlDataBinder.h"
#include "util/rml/FakeCardService.h"
#include "util/rml/HostFixture.h"
#include "util/rml/ShownCards.h"
#include "util/rml/xvfb/WindowedRun.h"

#include <Rml/Context.h>
#include <Rml/Element.h>
#include <Rml/ElementDocument.h>

#include <gtest/gtest.h>

#include <vector>

namespace tovlin::test {
namespace {

std::vector<std::int64_t> range(std::int64_t first, std::int64_t last)
{
    std::vector<std::int64_t> values;
    for (std::int64_t i = first; i <= last; ++i)
        values.push_back(i);
    return values;
}

TEST(ProductListShownTest, FiveHundredProductsScrollWithTreesOnlyInViewAndTheGridMatchesItsPicture)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    ignoreXErrors();

    HostFixture fixture;
    FrameCapture capture;
    auto component = makeCapturedHost(*fixture.context, capture);
    ASSERT_TRUE(component->isRmlActive());
    auto* binder = fixture.context->getProductsServiceDataBinder();
    ASSERT_NE(binder, nullptr);

    // The list over everything else in place of the manage-products document (which the host
    // keeps, under another id), set up as the binder sets up its documents after a load.
    binder->clearDocuments();
    if (Rml::ElementDocument* manageProducts = component->rmlContext()->GetDocument("root"))
        manageProducts->SetId("manage-products-set-aside");
    auto* document = component->rmlContext()->LoadDocumentFromMemory(kProductListDocument, "gui/test-list.rml");
    ASSERT_NE(document, nullptr);
    ASSERT_EQ(component->rmlContext()->GetDocument("root"), document);
    document->SetProperty("z-index", "8");
    document->SetProperty("background-color", "#1b1e24");
    document->Show();
    Rml::Element* container = document->GetElementById("products-container");
    Rml::Element* cards = document->GetElementById("products-container-cards");
    auto service = std::make_shared<FakeCardService>(fixture.context.get());
    for (std::uint64_t id = 1; id <= 500; ++id) {
        auto product = makeProduct(id, "Product " + std::to_string(id), id % 3 != 0,
                                   id % 5 == 0 ? velk::model::ProductExists::kComplete
                                               : velk::model::ProductExists::kMissing);
        product.brandName = "Maker";
        product.variantName = "Figure";
        service->products[id] = product;
        service->listed.push_back(velk::model::ProductId{id});
    }
    service->size = {.count = 500, .isFinal = true, .isStatusFiltered = false, .visibleCount = {}, .pageSize = 128};
    binder->setProductCardServiceForTest(service);
    binder->setupDocuments();
    fixture.context->getEventBroadcaster()->broadcast(velk::model::events::ProductsListChanged{});
    fixture.context->getEventBroadcaster()->handleUpdateNowIfNeeded();
    ASSERT_EQ(binder->productSlotCount(), 500u);
    ASSERT_LT(listSlots(cards).size(), 500u); // only the slots near the view are in the document

    const auto treesAlive = [document, binder] {
        Rml::ElementList trees;
        document->GetElementsByClassName(trees, "card-content");
        return trees.size() + binder->pooledCardTreeCount();
    };
    /** Pumps until the trees are assigned and a few frames have been drawn since. */
    const auto settle = [&](std::int64_t firstSlot) {
        const bool assigned = pumpMessagesUntil(
            [&] {
                const auto slots = slotsWithTrees(cards, binder->attachedProductSlots().first);
                return !slots.empty() && slots.front() == firstSlot;
            },
            std::chrono::seconds(30));
        return assigned && drawFrames(*component, capture);
    };

    showInWindow(*component, 1000, 600);

    ASSERT_TRUE(settle(0)) << capture.frames.load() << " frames";
    // Rows of four 312 px apart in 600 px: the first two rows.
    EXPECT_EQ(slotsWithTrees(cards, binder->attachedProductSlots().first), range(0, 7));
    EXPECT_EQ(treesAlive(), 8u);
    EXPECT_EQ(service->lastVisible.back(), 7);
    EXPECT_TRUE(matchesPicture(capture.image(), "product-grid"));

    // Scrolled to just below row 100's top (the scroll listener asks for the refresh).
    container->SetScrollTop(312.0f * 100 + 6);
    fixture.context->requestProductViewRefresh();
    ASSERT_TRUE(settle(400));
    EXPECT_EQ(slotsWithTrees(cards, binder->attachedProductSlots().first), range(400, 407));
    EXPECT_EQ(treesAlive(), 8u); // the trees moved through the pool; none was built
    EXPECT_EQ(service->lastVisible.back(), 407);
    // Only the rows near the view are in the container: the rows above stand in its margin.
    EXPECT_TRUE(matchesPicture(capture.image(), "product-grid-deep"));

    // The list view shows the same product first, its rows as deep in the list.
    // The binder's toggle, clicked in a document of its model.
    Rml::ElementDocument* toggle = component->rmlContext()->LoadDocumentFromMemory(
        "<rml><body data-model='ProductsService' style='display: none;'><p id='toggle' "
        "data-event-click='toggleGridView()'>x</p></body></rml>",
        "toggle.rml");
    ASSERT_NE(toggle, nullptr);
    component->rmlContext()->Update();
    toggle->GetElementById("toggle")->DispatchEvent(Rml::EventId::Click, Rml::Dictionary());
    toggle->Close();
    ASSERT_TRUE(settle(400));
    ASSERT_TRUE(cards->IsClassSet("list-view"));
    EXPECT_TRUE(matchesPicture(capture.image(), "product-list-deep"));

    binder->clearDocuments();
    component.reset();
}

} // namespace
} // namespace tovlin::test
