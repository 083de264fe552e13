/*
 * Runs the component that hosts the user interface through its life: set-up, reload of its
 * documents, orderly teardown and two ways to fail. Every test builds it on a HostFixture, whose
 * context shows what the component registers and whose list of steps records the order of the
 * teardown. Failures are followed on two paths, the critical line in the log and the
 * reportSetupFailure callback. A failure on the OpenGL thread only reaches the callback through
 * the message queue, so that test has to pump messages before it looks.
 */
#include "util/rml/RmlUiOpenGlComponent.h"

#include "debug/Log.h"
#include "support/JuceEnvironment.h"
#include "support/TestLogger.h"
#include "util/model/ControllerContext.h"
#include "util/rml/HostFixture.h"

#include <Rml/Context.h>
#include <Rml/ElementDocument.h>
#include <Rml/Property.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tovlin::test {
namespace {

using ::testing::ElementsAre;
using velk::util::model::ControllerContext;
using velk::util::rml::RmlUiOpenGlComponent;

// Reads the value set on the document element itself, so an index that came only from a style
// sheet would count as missing. Missing gives -1.
int zIndexOf(Rml::ElementDocument& document)
{
    const auto* property = document.GetLocalProperty(Rml::PropertyId::ZIndex);
    return property ? property->Get<int>() : -1;
}

TEST(RmlUiOpenGlComponentTest, SevenDocumentsLoadInOrderReloadAndCloseInOrder)
{
    HostFixture fixture;
    // Held by pointer so that the test can destroy it at a chosen point, while the fixture that
    // records the steps lives on.
    auto component = std::make_unique<RmlUiOpenGlComponent>(fixture.context.get());
    ASSERT_TRUE(component->isRmlActive());
    EXPECT_TRUE(fixture.context->hasProductsServiceDataBinder());
    auto* rml = component->rmlContext();
    EXPECT_EQ(fixture.context->rmlContext, rml);

    const auto documents = component->documents();
    // The documents, their paths and their z-indices are parallel lists: the same index has to
    // mean the same document in all three.
    for (std::size_t i = 0; i < documents.size(); ++i) {
        SCOPED_TRACE(RmlUiOpenGlComponent::kDocumentPaths[i]);
        ASSERT_NE(documents[i], nullptr);
        EXPECT_EQ(zIndexOf(*documents[i]), RmlUiOpenGlComponent::kDocumentZIndices[i]);
    }
    for (const char* id : {"root", "product-inspect-document", "settings-doc", "open-screen", "alert",
                           "notifications-overlay"})
        EXPECT_NE(rml->GetDocument(id), nullptr) << id;

    component->reloadDocuments();
    rml->Update(); // closed documents go at the next update
    const auto reloaded = component->documents();
    for (std::size_t i = 0; i < reloaded.size(); ++i) {
        ASSERT_NE(reloaded[i], nullptr);
        EXPECT_EQ(zIndexOf(*reloaded[i]), RmlUiOpenGlComponent::kDocumentZIndices[i]);
    }
    // The lookup by id must lead to the new document and not to the closed one, which had the same
    // id.
    EXPECT_EQ(rml->GetDocument("settings-doc"), reloaded[2]);

    component.reset();
    // The binder goes before the documents it works on, the library is shut down before the
    // service, and the interfaces it calls into go last.
    EXPECT_THAT(fixture.steps, ElementsAre("binder", "documents", "Rml::Shutdown", "closing listener (service set)",
                                           "service", "render context", "render interface", "file interface"));
    EXPECT_EQ(fixture.context->productsService, nullptr);
}

TEST(RmlUiOpenGlComponentTest, AMissingFontStopsTheSetUpWithACriticalLineAndAQuitRequest)
{
    HostFixture fixture;
    TestLogger log;
    std::vector<std::string> reports;
    RmlUiOpenGlComponent::Options options;
    options.fontPath = "fonts/missing.ttf";
    options.reportSetupFailure = [&](const juce::String& message) { reports.push_back(message.toStdString()); };
    {
        // The inner block ends the component's life before the reports are counted, so a second
        // report made during destruction would be noticed too.
        RmlUiOpenGlComponent component(fixture.context.get(), options);
        EXPECT_FALSE(component.isRmlActive());
        // A set-up that stops at the font must not leave a binder registered in the shared
        // context, and the list of documents holds only null pointers.
        EXPECT_FALSE(fixture.context->hasProductsServiceDataBinder());
        for (auto* document : component.documents())
            EXPECT_EQ(document, nullptr);
    }
    EXPECT_THAT(reports, ElementsAre("The user interface could not be set up."));
    EXPECT_EQ(log.count(quarn::debug::kCritical, "The user interface could not be set up."), 1u);
    EXPECT_EQ(fixture.context->productsService, nullptr);
}

TEST(RmlUiOpenGlComponentTest, ARendererThatCannotStartIsReportedOnceOnTheMessageThreadWithItsReason)
{
    HostFixture fixture;
    TestLogger log;
    std::vector<std::string> reports;
    RmlUiOpenGlComponent::Options options;
    options.reportSetupFailure = [&](const juce::String& message) {
        // The failure arises on another thread, but the callback may touch the user interface, so
        // the report has to arrive here on the message thread.
        EXPECT_TRUE(juce::MessageManager::getInstance()->isThisTheMessageThread());
        reports.push_back(message.toStdString());
    };
    RmlUiOpenGlComponent component(fixture.context.get(), options);
    ASSERT_TRUE(component.isRmlActive());

    // The OpenGL thread's callback, on a thread without a current OpenGL context, where the
    // graphics library cannot make its device; a context made again fails again.
    std::thread([&component] {
        component.newOpenGLContextCreated();
        component.newOpenGLContextCreated();
    }).join();
    // The thread has ended and the queue has not been run yet. An entry here would mean that the
    // report was made directly from the OpenGL thread.
    EXPECT_TRUE(reports.empty());
    ASSERT_TRUE(pumpMessagesUntil([&reports] { return !reports.empty(); }));
    // Runs whatever is still queued after the first report. A second one from the repeated
    // callback would then be in the list.
    ASSERT_TRUE(runQueuedMessages());
    const std::string expected = "The user interface could not be set up: Graphics context not initialized.";
    EXPECT_THAT(reports, ElementsAre(expected));
    EXPECT_EQ(log.count(quarn::debug::kCritical, expected), 1u);
}

} // namespace
} // namespace tovlin::test
