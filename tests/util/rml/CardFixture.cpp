#include "CardFixture.h"

#include <Rml/Element.h>
#include <Rml/ElementDocument.h>

#include <gtest/gtest.h>

namespace tovlin::test {
namespace {

constexpr const char* kListDocument = R"(<rml>
<head>
    <link type="text/rcss" href="/css/default.rcss"/>
    <link type="text/rcss" href="/css/app.rcss"/>
    <link type="text/template" href="/gui/product-card-template.rml"/>
    <link type="text/template" href="/gui/product-row-template.rml"/>
</head>
<body>
    <div id="products-container" style="display: block; overflow-y: auto; width: 1000px; height: 600px;"><div id="products-container-cards" class="grid-view"></div></div>
</body>
</rml>)";

} // namespace

velk::model::ProductData makeProduct(std::uint64_t id, std::string name, bool owned, velk::model::ProductExists exists)
{
    velk::model::ProductData product;
    product.id = velk::model::ProductId{id};
    product.name = std::move(name);
    product.isOwned = owned;
    product.install.exists = exists;
    product.targetVersion = velk::model::details::SemanticVersion::make(1, 1, 0);
    product.totalSize = 1536;
    product.totalAssets = 120;
    return product;
}

CardDocumentFixture::CardDocumentFixture()
    : engine_(std::make_unique<Rml::Testing::HeadlessEngine>(readingFrom(files)))
    , engine(*engine_)
{
    document = engine.Load(kListDocument, "gui/test-list.rml");
    EXPECT_NE(document, nullptr);
    if (document == nullptr)
        return;
    container = document->GetElementById("products-container");
    cards = document->GetElementById("products-container-cards");
    engine.Step(0);
}

CardDocumentFixture::~CardDocumentFixture()
{
    if (controller.hasProductsServiceDataBinder())
        controller.destroyProductsServiceDataBinder();
}

void CardDocumentFixture::frame()
{
    engine.Step(0);
    if (controller.runRmlUpdateCallbacks())
        engine.Step(0);
}

} // namespace tovlin::test
