/*
 * Loads a small list document for card tests, steps the engine without letting time pass, and
 * takes the binder down at the end.
 */
#include "CardFixture.h"

#include <Rml/Element.h>
#include <Rml/ElementDocument.h>

#include <gtest/gtest.h>

namespace tovlin::test {

CardDocumentFixture::CardDocumentFixture()
    : engine_(std::make_unique<Rml::Testing::HeadlessEngine>(readingFrom(files)))
    , engine(*engine_)
{
    document = engine.Load(kProductListDocument, "gui/test-list.rml");
    EXPECT_NE(document, nullptr);
    // EXPECT does not stop the constructor, so it must return before using a null document.
    if (document == nullptr)
        return;
    container = document->GetElementById("products-container");
    cards = document->GetElementById("products-container-cards");
    engine.Step(0);
}

CardDocumentFixture::~CardDocumentFixture()
{
    // A recorded confirmation's yes callback holds the service.
    service->confirmations.clear();
    if (controller.hasProductsServiceDataBinder())
        controller.destroyProductsServiceDataBinder();
}

void CardDocumentFixture::frame()
{
    engine.Step(0);
    // The callbacks may have changed the document, so it is laid out again.
    if (controller.runRmlUpdateCallbacks())
        engine.Step(0);
}

} // namespace tovlin::test
