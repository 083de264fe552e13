#include "flows/FlowFixture.h"

// The settings view end to end: set up and shown from one callback it leaves display: none and
// slides in by `left`; cleared it slides out, and only its own transitionend (not a child's)
// sends "hide", whose clearSettings() takes it out of the document within the same update.

namespace Rml::Testing {
namespace {

class StackedViewFlow : public FlowFixture {
protected:
    void SetUp() override
    {
        DataModelConstructor constructor = engine.GetContext().CreateDataModel("ProductsService");
        ASSERT_TRUE(constructor);
        ASSERT_TRUE(constructor.Bind("settingsReady", &m_ready));
        ASSERT_TRUE(constructor.Bind("settingsVisible", &m_visible));
        ASSERT_TRUE(constructor.Bind("settingsMainTabVisible", &m_mainTab));
        ASSERT_TRUE(constructor.Bind("settingsAccountTabVisible", &m_accountTab));
        m_handle = constructor.GetModelHandle();

        // The program's handler: only the view's own slide-out ends in "hide".
        constructor.BindEventCallback("stackedViewTransitionEnd", [this](DataModelHandle, Event& event, const VariantList&) {
            calls.push_back("stackedViewTransitionEnd " + event.GetTargetElement()->GetId());
            Element* view = event.GetCurrentElement();
            if (event.GetTargetElement() == view && !view->HasAttribute("open"))
                view->DispatchEvent("hide", {});
        });
        constructor.BindEventCallback("clearSettings", Logged("clearSettings", [this](Event&, const VariantList&) {
            m_ready = false;
            m_mainTab = true;
            m_accountTab = false;
            for (const char* name : {"settingsReady", "settingsMainTabVisible", "settingsAccountTabVisible"})
                m_handle.DirtyVariable(name);
        }));

        m_document = Open("gui/settings.rml");
        ASSERT_NE(m_document, nullptr);
        m_view = WithClass(*m_document, "stacked-view").at(0);
    }

    /** openSettings(account): the tab, then "settingsReady" and "settingsVisible" in one go. */
    void OpenSettings()
    {
        m_mainTab = false;
        m_accountTab = true;
        m_ready = true;
        m_visible = true;
        for (const char* name : {"settingsMainTabVisible", "settingsAccountTabVisible", "settingsReady", "settingsVisible"})
            m_handle.DirtyVariable(name);
    }

    float Left()
    {
        const Property* left = m_view->GetProperty("left");
        EXPECT_EQ(left->unit, Unit::PERCENT);
        return left->Get<float>();
    }

    bool m_ready = false;
    bool m_visible = false;
    bool m_mainTab = true;
    bool m_accountTab = false;
    DataModelHandle m_handle;
    ElementDocument* m_document = nullptr;
    Element* m_view = nullptr;
};

// Contract rows 36 and 29 (the view leaves display: none through data-if in the update that opens it).
TEST_F(StackedViewFlow, OpeningInOneCallbackSlidesTheViewInFromTheHiddenValue)
{
    EXPECT_FALSE(Displayed(m_view));
    OpenSettings();
    engine.Step(0);
    ASSERT_TRUE(Displayed(m_view));
    EXPECT_TRUE(m_view->HasAttribute("open"));
    EXPECT_FLOAT_EQ(Left(), 100.f);
    engine.Step(0.225);
    EXPECT_NEAR(Left(), 50.f, 1e-3f); // interpolated in %, no layout needed
    EXPECT_NEAR(m_view->GetAbsoluteOffset(BoxArea::Border).x, 600.f, 0.5f);
    engine.Step(0.225);
    EXPECT_EQ(TakeCalls(), StringList{"stackedViewTransitionEnd "}); // open: no "hide"
    EXPECT_EQ(Value(m_view, "left"), "0%");
    EXPECT_TRUE(Displayed(m_document->GetElementById("account-tab")));
    EXPECT_FALSE(Displayed(m_document->GetElementById("main-tab")));
}

// Contract rows 36 and 33 (a child's hover transition bubbles to the view, which ignores it).
TEST_F(StackedViewFlow, OnlyTheViewsOwnSlideOutHidesAndClearsIt)
{
    OpenSettings();
    engine.Step(0);
    engine.Step(0.45);
    TakeCalls();

    Element* tab = m_document->GetElementById("account-tab");
    const Vector2i centre = CentreOf(*tab);
    engine.GetContext().ProcessMouseMove(centre.x, centre.y, 0);
    engine.Step(0);
    engine.Step(0.1);
    EXPECT_EQ(TakeCalls(), StringList{"stackedViewTransitionEnd account-tab"});
    EXPECT_TRUE(Displayed(m_view));

    m_visible = false;
    m_handle.DirtyVariable("settingsVisible");
    engine.Step(0);
    EXPECT_FALSE(m_view->HasAttribute("open"));
    engine.Step(0.225);
    EXPECT_NEAR(Left(), 50.f, 1e-3f);
    EXPECT_TRUE(TakeCalls().empty());

    // The slide-out ends: "hide" calls clearSettings(), whose variables take the view out of the
    // document within the same update. The tab slid away from under the pointer, so its hover
    // ended as well: that transition's end bubbles to the view too, and is ignored.
    engine.Step(0.225);
    EXPECT_EQ(TakeCalls(), (StringList{"stackedViewTransitionEnd ", "clearSettings", "stackedViewTransitionEnd account-tab"}));
    EXPECT_FALSE(m_ready);
    EXPECT_FALSE(Displayed(m_view));
    EXPECT_TRUE(Displayed(m_document->GetElementById("main-tab")));
    EXPECT_FALSE(Displayed(m_document->GetElementById("account-tab")));
}

} // namespace
} // namespace Rml::Testing
