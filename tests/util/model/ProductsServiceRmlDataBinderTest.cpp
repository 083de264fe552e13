/*
 * Checks that a data model named ProductsService shows the product service's state in RML
 * documents and answers their events. A typical test makes the binder, loads a small inline
 * document, then reads element text, clicks elements or examines the failed checks held in the
 * log. The binder has to exist before the document loads, because the body looks up its model by
 * name while it is being built. Changes to bound values reach the elements during a context
 * update, so text read before one is still the old text.
 */
#include "util/model/ProductsServiceRmlDataBinder.h"

#include "gfx/RenderContext.h"
#include "model/ProductsService.h"
#include "model/events/Events.h"
#include "support/JuceEnvironment.h"
#include "support/TestLogger.h"
#include "util/model/FailedChecks.h"
#include "util/rml/ViewFixture.h"

#include <Rml/Context.h>
#include <Rml/Debug.h>
#include <Rml/Element.h>
#include <Rml/ElementDocument.h>
#include <Rml/Variant.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovlin::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using velk::model::PartnerId;
using velk::model::ProductId;
using velk::model::ProductOrderBy;
using velk::model::ProductSortableParameter;
using velk::util::model::ProductsServiceRmlDataBinder;

class ProductsServiceRmlDataBinderTest : public ::testing::Test, public InspectDocumentFixture {
protected:
    // Dereferences the controller's pointer unchecked, so call it only while a binder exists.
    ProductsServiceRmlDataBinder& binder() { return *controller.getProductsServiceDataBinder(); }
    Rml::ElementDocument* load(const std::string& body)
    {
        Rml::ElementDocument* loaded =
            engine.Load("<rml><body data-model='ProductsService'>" + body + "</body></rml>", "binder-test.rml");
        // A non-fatal check, since the fatal ASSERT macros cannot be used in a function that
        // returns a value. Callers therefore repeat the null test with ASSERT_NE before using the
        // document.
        EXPECT_NE(loaded, nullptr);
        if (loaded != nullptr)
            loaded->Show();
        // Runs the data views once, so callers can read text as soon as this returns.
        update();
        return loaded;
    }
    static std::string text(Rml::ElementDocument* in, const char* id) { return onlyText(in->GetElementById(id)); }

    TestLogger log;
};

// Reads every bound member through one document before the service is initialised, then rebuilds
// the binder for several sort orders to see how each is translated into name, id and direction.
TEST_F(ProductsServiceRmlDataBinderTest, TheModelRegistersEveryRecordAndStartsFromTheServicesState)
{
    makeBinder();
    Rml::ElementDocument* doc = load(R"rml(
        <p id="email">{{userEmail}}</p>
        <p id="grid">{{isGridView ? 'grid' : 'list'}}</p>
        <p id="sort">{{sortBy.name}}|{{sortBy.id}}|{{isSortOrderAsc ? 'asc' : 'desc'}}</p>
        <p id="lists">{{sortByList.size}}|{{importFlowList.size}}|{{sortByList[1].name}}|{{sortByList[3].id}}|{{importFlowList[1].name}}</p>
        <p id="version">{{installedVersion}}|{{buildHash}}|{{isAppVersionUptoDate ? 'current' : 'old'}}</p>
        <p id="members">{{settings.importFlow.name}}|{{multiSelection.selectionCounter}}|{{productInspect.hasValue ? 'x' : 'none'}}|{{appUpdateDetails.hasValue ? 'x' : 'none'}}|{{confirmAlerts.size}}|{{notifications.size}}</p>
        <div><p class="partner" data-for="partners">{{it.name}}</p></div>
        <div><p class="location" data-for="contentLocations">{{it.path}}</p></div>)rml");
    ASSERT_NE(doc, nullptr);

    EXPECT_EQ(text(doc, "email"), "...");
    EXPECT_EQ(text(doc, "grid"), "grid");
    EXPECT_EQ(text(doc, "sort"), "Release Date|0|desc"); // the service's own default order
    EXPECT_EQ(text(doc, "lists"), "4|2|File Size|3|Concurrent");
    EXPECT_EQ(text(doc, "version"), "1.0.0||current");
    EXPECT_EQ(text(doc, "members"), "Sequential|0|none|none|0|0");
    // The data-for element itself is not expected to count as a row, so an empty list must yield
    // no element of the class.
    Rml::ElementList items;
    doc->GetElementsByClassName(items, "partner");
    EXPECT_THAT(items, IsEmpty());
    doc->GetElementsByClassName(items, "location");
    EXPECT_THAT(items, IsEmpty());
    // Made before the service was initialised, on the message thread: no check failed.
    EXPECT_THAT(failedChecks(log), IsEmpty());
    doc->Close();

    struct SortCase {
        std::optional<ProductOrderBy> order;
        const char* expected;
    };
    // The bool is the descending flag: Name with true must read "desc", File Size with false
    // "asc". With no order set, the name falls back to Release Date with id 0, but ascending,
    // unlike the service's default, which is descending.
    const SortCase cases[] = {
        {std::nullopt, "Release Date|0|asc"},
        {ProductOrderBy{ProductSortableParameter::kName, true}, "Name|2|desc"},
        {ProductOrderBy{ProductSortableParameter::kSize, false}, "File Size|1|asc"},
    };
    for (const auto& sortCase : cases) {
        auto& service = *controller.productsService;
        sortCase.order ? service.setProductOrderBy(*sortCase.order) : service.clearProductOrderBy();
        // Rebuilding after the order is set makes the text show what a new binder reads from the
        // service, not what an older one had stored.
        controller.destroyProductsServiceDataBinder();
        controller.makeProductsServiceDataBinder(&engine.GetContext());
        Rml::ElementDocument* sorted =
            load("<p id='sort'>{{sortBy.name}}|{{sortBy.id}}|{{isSortOrderAsc ? 'asc' : 'desc'}}</p>");
        ASSERT_NE(sorted, nullptr);
        EXPECT_EQ(text(sorted, "sort"), sortCase.expected);
        sorted->Close();
    }
}

// Sends 64-bit ids through text and event arguments to prove that no bits are lost on the way, as
// they would be if an id passed through a double.
TEST_F(ProductsServiceRmlDataBinderTest, IdsReachDocumentsAndCallbacksExactly)
{
    makeBinder();
    std::vector<Rml::Variant> received;
    ASSERT_TRUE(binder().bindEventCallbackForTest(
        "echo", [&](Rml::DataModelHandle, Rml::Event&, const Rml::VariantList& arguments) {
            received.insert(received.end(), arguments.begin(), arguments.end());
        }));
    // Test variables of the model's registered id types.
    std::vector<PartnerId> partners{PartnerId{7}, PartnerId{std::int64_t{1} << 33}};
    // The top bit is set, so as a signed 64-bit value this id is negative. The check below casts
    // it back to unsigned before comparing.
    ProductId product{0xC000'0000'8000'0007ull};
    auto constructor = engine.GetContext().GetDataModel("ProductsService");
    // The vector type must be registered before a variable of that type can be bound, and both
    // bindings must be in place before the document that names them loads.
    ASSERT_TRUE(constructor.RegisterArray<std::vector<PartnerId>>());
    ASSERT_TRUE(constructor.Bind("testPartners", &partners));
    ASSERT_TRUE(constructor.Bind("testProduct", &product));

    Rml::ElementDocument* doc = load(R"rml(
        <div><p class="partner" data-for="testPartners" data-event-click="echo(it)">{{it}}</p></div>
        <p id="product" data-event-click="echo(testProduct)">{{testProduct}}</p>)rml");
    ASSERT_NE(doc, nullptr);
    Rml::ElementList items;
    doc->GetElementsByClassName(items, "partner");
    ASSERT_EQ(items.size(), 2u);
    // A partner id is published with 4 in the upper 32 bits and its number in the lower 32, so 7
    // becomes 17179869184 + 7 = 17179869191.
    constexpr std::int64_t kPartner7 = (std::int64_t{4} << 32) + 7;
    EXPECT_EQ(onlyText(items[0]), std::to_string(kPartner7));

    // The click order fixes the indexes below: received[0] is partner 7, received[1] the product
    // and received[2] the wide partner id.
    engine.Click(*items[0]);
    engine.Click(*doc->GetElementById("product"));
    engine.Click(*items[1]);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].GetType(), Rml::Variant::INT64);
    EXPECT_EQ(received[0].Get<std::int64_t>(), kPartner7);
    EXPECT_EQ(static_cast<std::uint64_t>(received[1].Get<std::int64_t>()), product.value);
    // A partner number wider than 32 bits is published as 0, with the failed check.
    EXPECT_EQ(received[2].Get<std::int64_t>(-1), 0);
    // The wide id is converted twice, once for its text and once for the click argument, and each
    // conversion reports its own failure.
    EXPECT_THAT(failedChecks(log), ElementsAre("didConvert", "didConvert"));

    doc->Close();
    controller.destroyProductsServiceDataBinder(); // before the test variables go
}

// Follows one toggle from the event to the screen: the callback marks the variable, the context
// asks for an immediate update, and that update re-evaluates just the views that use the variable.
TEST_F(ProductsServiceRmlDataBinderTest, MarkingAVariableReevaluatesOnlyItsViewsAtOnce)
{
    makeBinder();
    Rml::ElementDocument* doc = load(R"rml(
        <p id="grid">{{isGridView ? 'grid' : 'list'}}</p>
        <p id="shown" data-if="isGridView">cards</p>
        <p id="version">{{installedVersion}}</p>
        <p id="toggle" data-event-click="toggleGridView()">toggle</p>)rml");
    ASSERT_NE(doc, nullptr);
    engine.Step(1.0);
    // The context must be idle first, otherwise the zero delay checked after the toggle would
    // prove nothing.
    ASSERT_GT(engine.GetContext().GetNextUpdateDelay(), 0.0);

    // Drops the evaluations made while loading, so the later count covers the toggle alone.
    Rml::Debug::ResetStats();
    // Dispatching straight to the element runs the callback without updating the context, which
    // leaves the old text in place for the check below.
    doc->GetElementById("toggle")->DispatchEvent(Rml::EventId::Click, Rml::Dictionary());
    EXPECT_EQ(engine.GetContext().GetNextUpdateDelay(), 0.0);
    EXPECT_EQ(text(doc, "grid"), "grid"); // not before the update
    update();
    // The two are the text of "grid" and the data-if on "shown". The installedVersion text does
    // not depend on isGridView and must not be counted.
    EXPECT_EQ(Rml::Debug::GetStats().data_views_evaluated, 2u);
    EXPECT_EQ(text(doc, "grid"), "list");
    EXPECT_EQ(doc->GetElementById("shown")->GetLocalProperty("display")->ToString(), "none");
}

TEST_F(ProductsServiceRmlDataBinderTest, ABinderMadeAfterTheServiceStartedOrMadeTwiceStillWorks)
{
    // The setup is done by hand here because the service has to be initialised before the binder
    // is made.
    controller.initGfx(quarn::gfx::makeGpuRenderContext());
    controller.productsService->initialize();
    controller.makeProductsServiceDataBinder(&engine.GetContext());
    // Making the binder late fails this check but still goes ahead, as the working document below
    // shows.
    EXPECT_THAT(failedChecks(log), ElementsAre("!service->isInitialized()"));
    log.clear();

    // A second make replaces the binder and its model: documents read the new one.
    controller.makeProductsServiceDataBinder(&engine.GetContext());
    EXPECT_TRUE(controller.hasProductsServiceDataBinder());
    Rml::ElementDocument* doc = load("<p id='version'>{{installedVersion}}</p><p id='sort'>{{sortBy.name}}</p>");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(text(doc, "version"), "1.0.0");
    EXPECT_EQ(text(doc, "sort"), "Release Date");
}

// Covers a name clash: the binder reports the failed registration, and destroying it must not
// remove a model that it did not create.
TEST_F(ProductsServiceRmlDataBinderTest, AModelNameTakenAlreadyIsReportedAndLeftToItsOwner)
{
    controller.initGfx(quarn::gfx::makeGpuRenderContext());
    ASSERT_TRUE(engine.GetContext().CreateDataModel("ProductsService"));
    controller.makeProductsServiceDataBinder(&engine.GetContext());
    EXPECT_THAT(failedChecks(log), ElementsAre("didRegister"));
    controller.destroyProductsServiceDataBinder();
    EXPECT_TRUE(engine.GetContext().GetDataModel("ProductsService"));
}

// Removes the model while a document is still bound to it, then uses both the document and an old
// model handle.
TEST_F(ProductsServiceRmlDataBinderTest, TheModelGoesFirstAndBoundDocumentsKeepTheirLastStateAndCloseCleanly)
{
    makeBinder();
    Rml::ElementDocument* doc = load(R"rml(<p id="grid">{{isGridView ? 'grid' : 'list'}}</p>)rml");
    ASSERT_NE(doc, nullptr);
    auto handle = engine.GetContext().GetDataModel("ProductsService").GetModelHandle();
    ASSERT_TRUE(handle);

    controller.destroyProductsServiceDataBinder();
    EXPECT_FALSE(engine.GetContext().GetDataModel("ProductsService"));
    // The handle outlives its model, so marking a variable through it must do nothing, and the
    // variable must not read as dirty afterwards.
    handle.DirtyVariable("isGridView");
    EXPECT_FALSE(handle.IsVariableDirty("isGridView"));
    update();
    EXPECT_EQ(text(doc, "grid"), "grid");
    doc->Close();
    // Closing only queues the document for release; the next context update destroys it, so this
    // is where a view still tied to the removed model would cause trouble.
    update();
}

} // namespace
} // namespace tovlin::test
