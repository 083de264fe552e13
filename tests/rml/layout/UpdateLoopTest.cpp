#include "layout/LayoutFixture.h"

#include <cmath>
#include <limits>

// The update loop: dimensions and the dp ratio, OnUpdate, resize after layout, requested updates
// and the next-update delay.

namespace Rml::Testing {
namespace {

class UpdateLoop : public LayoutFixture {};

// Contract row 24.
TEST_F(UpdateLoop, DpRatioScalesDpCallsOnDpRatioChangeEverywhereAndRelaysOut)
{
    engine.GetContext().SetDensityIndependentPixelRatio(1.5f);
    ElementDocument* document = Load(R"(<div id="w" style="width: 155dp"><probe id="inner"/></div><probe id="outer"/>)");
    engine.Step(0);
    Element* w = document->GetElementById("w");
    EXPECT_EQ(BorderSize(w).x, 232.5f);
    EXPECT_EQ(Count("inner:OnDpRatioChange"), 0u); // the first style already had this ratio
    ProbeLog().clear();

    engine.GetContext().SetDensityIndependentPixelRatio(2.f);
    EXPECT_EQ(BorderSize(w).x, 232.5f); // applied at the next Update
    EXPECT_EQ(engine.GetContext().GetNextUpdateDelay(), 0.0);
    engine.Step(0);
    EXPECT_EQ(BorderSize(w).x, 310.f);
    EXPECT_EQ(Count("inner:OnDpRatioChange"), 1u);
    EXPECT_EQ(Count("outer:OnDpRatioChange"), 1u);
    EXPECT_EQ(Count("inner:OnResize"), 0u); // its own box kept its size
    EXPECT_EQ(engine.GetContext().GetNextUpdateDelay(), std::numeric_limits<double>::infinity());
}

// Contract row 24.
TEST_F(UpdateLoop, ASizeChangeSendsOneResizePerDocumentAfterLayout)
{
    ElementDocument* a = Load("<p>a</p>", "id='a'");
    ElementDocument* b = Load("<p>b</p>", "id='b'");
    CountingListener& on_a = NewListener();
    CountingListener& on_b = NewListener();
    for (CountingListener* listener : {&on_a, &on_b})
        listener->read = [](Element& document) { return document.GetClientWidth(); };
    a->AddEventListener(EventId::Resize, &on_a);
    b->AddEventListener(EventId::Resize, &on_b);
    engine.Step(0);
    EXPECT_EQ(on_a.count + on_b.count, 0); // the first layout is no resize

    engine.GetContext().SetDimensions({800, 600});
    EXPECT_EQ(on_a.count, 0); // not when the size is set
    engine.Step(0);
    EXPECT_EQ(on_a.seen, Vector<float>{800.f}); // the handler reads the new layout
    EXPECT_EQ(on_b.seen, Vector<float>{800.f});

    a->GetElementById("a")->SetInnerText("longer"); // a layout without a size change
    engine.Step(0);
    EXPECT_EQ(on_a.count, 1);
}

// Contract row 30, dimensions and ratio.
TEST_F(UpdateLoop, SettingTheCurrentSizeAndRatioEveryStepDoesNothing)
{
    CountingListener& resizes = NewListener();
    ElementDocument* document = Load(R"(<div style="width: 10dp"><probe id="p"/>text</div>)");
    document->AddEventListener(EventId::Resize, &resizes);
    Context& context = engine.GetContext();
    engine.Step(0);
    ProbeLog().clear();
    Debug::ResetStats();
    for (int step = 0; step < 3; ++step) {
        context.SetDimensions(context.GetDimensions());
        context.SetDensityIndependentPixelRatio(context.GetDensityIndependentPixelRatio());
        engine.Step(0.1);
    }
    // A ratio changed and changed back before the Update is no change either.
    context.SetDensityIndependentPixelRatio(3.f);
    context.SetDensityIndependentPixelRatio(1.f);
    engine.Step(0.1);
    EXPECT_EQ(Debug::GetStats().elements_restyled, 0u);
    EXPECT_EQ(Debug::GetStats().boxes_laid_out, 0u);
    EXPECT_EQ(Count("p:OnDpRatioChange"), 0u);
    EXPECT_EQ(Count("p:OnLayout"), 0u);
    EXPECT_EQ(resizes.count, 0);
}

// Contract row 31.
TEST_F(UpdateLoop, RequestsMadeInsideAndBeforeAnUpdateCountForTheNextDelay)
{
    Context& context = engine.GetContext();
    ElementDocument* document = Load(R"(<probe id="p"/>)");
    engine.Step(0);
    EXPECT_EQ(context.GetNextUpdateDelay(), std::numeric_limits<double>::infinity()); // idle

    ProbeById(document, "p")->on_update = [&](Probe&) { context.RequestNextUpdate(0.25); };
    engine.Step(1);
    EXPECT_NEAR(context.GetNextUpdateDelay(), 0.25, 1e-9);

    ProbeById(document, "p")->on_update = nullptr;
    context.RequestNextUpdate(5);
    engine.Step(0.25); // an update for the 0.25 s request: the 5 s one still counts
    EXPECT_NEAR(context.GetNextUpdateDelay(), 4.75, 1e-9);
    context.RequestNextUpdate(0.3);
    EXPECT_NEAR(context.GetNextUpdateDelay(), 0.3, 1e-9);
    engine.Step(5);
    EXPECT_EQ(context.GetNextUpdateDelay(), std::numeric_limits<double>::infinity()); // both were due

    context.RequestNextUpdate(std::nan(""));
    EXPECT_EQ(context.GetNextUpdateDelay(), 0.0);
    engine.Step(0);
    document->GetElementById("p")->SetClass("x", true);
    EXPECT_EQ(context.GetNextUpdateDelay(), 0.0); // something is dirty
    engine.Step(0);
    EXPECT_EQ(context.GetNextUpdateDelay(), std::numeric_limits<double>::infinity());
    document->Close();
    EXPECT_EQ(context.GetNextUpdateDelay(), 0.0); // a closed document waits to be destroyed
}

TEST_F(UpdateLoop, OnUpdateReachesTheCustomElementsOfShownDocumentsOnly)
{
    ElementDocument* shown = Load(R"(<div><probe id="a"><probe id="b"/></probe></div><p id="plain"/>)");
    ElementDocument* hidden = Load(R"(<probe id="h"/>)");
    hidden->Hide();
    engine.Step(0);
    EXPECT_EQ(Heard("OnUpdate"), (StringList{"a", "b"}));
    EXPECT_EQ(Debug::GetStats().on_update_calls, 2u);

    ElementPtr a = shown->GetElementById("a")->GetParentNode()->RemoveChild(shown->GetElementById("a"));
    ProbeLog().clear();
    engine.Step(0);
    EXPECT_EQ(Heard("OnUpdate"), StringList{}); // detached
    shown->AppendChild(std::move(a));
    ElementPtr made = shown->CreateElement("probe");
    made->SetId("made");
    shown->GetElementById("b")->AppendChild(std::move(made));
    hidden->Show();
    ProbeLog().clear();
    engine.Step(0);
    StringList heard = Heard("OnUpdate");
    std::ranges::sort(heard);
    EXPECT_EQ(heard, (StringList{"a", "b", "h", "made"}));

    // An element that destroys a later one from its OnUpdate: the dead one is skipped.
    ProbeById(shown, "a")->on_update = [](Probe& self) { self.RemoveChild(self.GetFirstChild()); };
    ProbeLog().clear();
    engine.Step(0);
    heard = Heard("OnUpdate");
    std::ranges::sort(heard);
    EXPECT_EQ(heard, (StringList{"a", "h"}));
}

TEST_F(UpdateLoop, LayoutHooksRunAfterLayoutAndRepeatsAreBounded)
{
    ElementDocument* document = Load(R"(<probe id="p" style="display: block">x</probe>)");
    engine.Step(0);
    EXPECT_EQ(ProbeLog(), (StringList{"p:OnUpdate", "p:OnResize", "p:OnLayout"}));

    // A layout that changes nothing keeps the size: no OnResize.
    ProbeLog().clear();
    document->GetElementById("p")->DirtyLayout();
    engine.Step(0);
    EXPECT_EQ(ProbeLog(), (StringList{"p:OnUpdate", "p:OnLayout"}));

    // A hook that dirties the layout every time: laid out again twice after the post-layout
    // events, then the rest waits for the next update.
    ProbeById(document, "p")->on_layout = [](Probe& self) { self.DirtyLayout(); };
    document->GetElementById("p")->DirtyLayout();
    ProbeLog().clear();
    engine.Step(0);
    EXPECT_EQ(Count("p:OnLayout"), 3u);
    EXPECT_EQ(engine.GetContext().GetNextUpdateDelay(), 0.0);
}

} // namespace
} // namespace Rml::Testing
