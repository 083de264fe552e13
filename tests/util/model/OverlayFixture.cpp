/*
 * Loads the two overlay documents, steps frames and finds elements by class name. After a failed
 * load the lookups return an empty list or null.
 */
#include "util/model/OverlayFixture.h"

#include <gtest/gtest.h>

namespace tovlin::test {

OverlayFixture::OverlayFixture()
{
    // The binder comes first because RmlUi looks up a document's data model while loading it.
    makeBinder();
    alertDocument = engine.LoadFile("gui/alert.rml");
    notificationsDocument = engine.LoadFile("gui/notifications.rml");
    // gtest's ASSERT macros cannot stand in a constructor, so a failed load is recorded and
    // construction goes on.
    EXPECT_NE(alertDocument, nullptr);
    EXPECT_NE(notificationsDocument, nullptr);
    frame();
}

void OverlayFixture::frame(double seconds)
{
    engine.Step(seconds);
    // The zero step shows what the callbacks changed without advancing the clock.
    if (controller.runRmlUpdateCallbacks())
        engine.Step(0);
}

void OverlayFixture::callFromDocument(const std::string& script)
{
    // A failure returns from this function only; the calling test runs on.
    ASSERT_TRUE(shown().call(script)) << script;
}

Rml::ElementList OverlayFixture::alerts()
{
    Rml::ElementList elements;
    if (alertDocument != nullptr)
        alertDocument->GetElementsByClassName(elements, "alert");
    return elements;
}

Rml::Element* OverlayFixture::alertContainer()
{
    return first(alertDocument, "alert-container");
}

Rml::ElementList OverlayFixture::toasts()
{
    Rml::ElementList elements;
    if (notificationsDocument != nullptr)
        notificationsDocument->GetElementsByClassName(elements, "notification");
    return elements;
}

Rml::Element* OverlayFixture::first(Rml::Element* root, const std::string& className)
{
    if (root == nullptr)
        return nullptr;
    Rml::ElementList elements;
    root->GetElementsByClassName(elements, className);
    return elements.empty() ? nullptr : elements.front();
}

} // namespace tovlin::test
