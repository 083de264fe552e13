/*
 * Builds documents of overlapping, shifted, clipped and transformed boxes and checks which order
 * they paint in and which element a point hits. Paint order is compared as text, with each layer's
 * own order nested in braces, and hits are compared by element id. Hit tests run against a whole
 * context, where documents stack too, or against one document. Boxes come from engine.Step, but
 * some tests hit again without a step, after a scroll, a close or a reinsertion, because input can
 * arrive between updates. The last test counts visited items instead of looking at positions.
 */
#include "layout/LayoutFixture.h"
#include "layout/StackingOrder.h"

// Stacking contexts, paint order, the documents' z-order and hit testing.

namespace Rml::Testing {
namespace {

using Detail::GetDocumentsInZOrder;
using Detail::GetPaintOrder;
using Detail::HitTest;

class StackingOrder : public LayoutFixture {
protected:
    /** The paint order of `root` with each layer's own order in braces: "body neg{neg} block ...". */
    static String PaintOrderText(Element& root)
    {
        // Each layer is expanded by a call on its own root, and that root is the first item of its
        // own order. So a layer shows its name twice, as in "neg{neg}", while an item of the flow
        // shows it once.
        String text;
        for (const Detail::PaintItem& item : GetPaintOrder(root)) {
            // Elements without an id appear by tag name, which is how a text node becomes "#text".
            const String name = item.element->GetId().empty() ? item.element->GetTagName() : item.element->GetId();
            text += (text.empty() ? "" : " ") + name + (item.layer ? "{" + PaintOrderText(*item.element) + "}" : "");
        }
        return text;
    }

    static String IdAt(Context& context, Vector2f point)
    {
        // A point that hits nothing gives a null element, turned into "(none)" so that misses can
        // be listed like hits. An element without an id gives an empty string, so the boxes under
        // test need ids.
        const Element* hit = HitTest(context, point);
        return hit ? hit->GetId() : "(none)";
    }

    struct HitCase {
        Vector2f point;
        const char* id;
        const char* why;
    };
    /** Each point hits the element with its id ("(none)": nothing). */
    static void ExpectHits(Context& context, std::initializer_list<HitCase> cases)
    {
        // EXPECT lets the remaining points be checked after a failure, and the message names the
        // point and the reason for the case.
        for (const HitCase& c : cases)
            EXPECT_EQ(IdAt(context, c.point), c.id) << c.why << " at " << c.point.x << "," << c.point.y;
    }
};

TEST_F(StackingOrder, LayersPaintByZIndexAroundTheFlowInTreeOrder)
{
    // pos2 stands before pos1 in the tree, so only the z-index can put it later in the result. The
    // raw string with rotate() uses the delimiter x because its text contains a parenthesis
    // followed by a quote, which would end a plain one.
    ElementDocument* document = Load(R"(<div id="neg" style="position: relative; z-index: -1"></div>)"
                                     R"(<div id="pos2" style="position: absolute; z-index: 2"></div>)"
                                     R"(<div id="pos1" style="position: relative; z-index: 1"></div>)"
                                     R"(<div id="block"><span id="span">t</span></div>)"
                                     R"(<div id="rel" style="position: relative"><div id="top" style="position: absolute; z-index: 3"></div><div id="relchild"></div></div>)"
                                     R"(<div id="faded" style="opacity: 0.5"><div id="fadedchild"></div></div>)"
                                     R"x(<div id="turned" style="transform: rotate(10deg)"></div>)x"
                                     R"(<div id="hidden" style="visibility: hidden"><div id="shown" style="visibility: visible"></div></div>)"
                                     R"(<div id="gone" style="display: none"></div>)",
                                     R"(id="body")");
    // In the text below, "hidden" is missing but its visible child "shown" is painted in the flow,
    // while "gone" is missing altogether. "top" leaves "rel" and comes last, as its z-index of 3
    // competes with pos1 and pos2 directly.
    engine.Step(0);
    // A positioned element with z-index auto paints its own flow; its z-indexed descendant joins
    // the document's layers. Opacity and transforms make stacking contexts painted at z 0.
    EXPECT_EQ(PaintOrderText(*document), "body neg{neg} block shown span #text rel{rel relchild} faded{faded fadedchild} "
                                         "turned{turned} pos1{pos1} pos2{pos2} top{top}");
    EXPECT_TRUE(Detail::FormsStackingContext(*document));
    // Being positioned is not enough: with z-index auto "rel" gets braces in the text above, yet
    // does not hold its z-indexed descendant.
    EXPECT_FALSE(Detail::FormsStackingContext(*document->GetElementById("rel")));
    EXPECT_FALSE(Detail::FormsStackingContext(*document->GetElementById("fadedchild"))); // inherits the product only
}

TEST_F(StackingOrder, AFlexItemsZIndexMakesItAStackingContextForPaintAndHits)
{
    // #raised overlaps #next by a negative margin; its z-index lifts it over #next, unpositioned.
    // A static block that is no flex item keeps its z-index without effect.
    ElementDocument* document =
        Load(R"(<div id="row" style="display: flex; height: 20px">)"
             R"(<div id="raised" style="z-index: 1; width: 20px; margin-right: -10px"><div id="inner" style="height: 20px"/></div>)"
             R"(<div id="next" style="width: 20px"/></div>)"
             R"(<div id="block" style="z-index: 1; height: 10px"/>)",
             R"(id="body")");
    engine.Step(0);
    EXPECT_TRUE(Detail::FormsStackingContext(*document->GetElementById("raised")));
    EXPECT_FALSE(Detail::FormsStackingContext(*document->GetElementById("block")));
    // "raised" comes first in the tree but is painted after the whole flow, and "block" keeps its
    // place in the flow in spite of its z-index.
    EXPECT_EQ(PaintOrderText(*document), "body row next block raised{raised inner}");
    // "raised" spans 0 to 20 and "next" starts at 20-10=10, so x=15 lies in both and x=25 in
    // "next" alone.
    EXPECT_EQ(IdAt(engine.GetContext(), {15, 5}), "inner");
    EXPECT_EQ(IdAt(engine.GetContext(), {25, 5}), "next");
}

TEST_F(StackingOrder, DocumentsStackByZIndexThenLoadOrderAndAPassThroughBodyHitsTheOneBelow)
{
    const auto load = [&](const String& id, const String& z) {
        // The body's id gets the suffix "-body", so a hit tells the document's box from its body.
        return Load(R"(<div id=")" + id + R"(" style="width: 100px; height: 100px"></div>)",
                    R"(id=")" + id + R"(-body" style="z-index: )" + z + R"(")");
    };
    ElementDocument* high = load("high", "2");
    ElementDocument* low = load("low", "auto");
    ElementDocument* middle = load("middle", "1");
    ElementDocument* hidden = load("hidden", "9");
    ElementDocument* closed = load("closed", "8");
    hidden->Hide();
    closed->Close();
    // The step lays out the documents and follows both Hide and Close, so the two highest
    // z-indexes, 9 and 8, must not show up in the order below.
    engine.Step(0);
    // Listed from the bottom up: "auto" lies below 1, and the document loaded first comes last
    // because of its 2.
    EXPECT_EQ(GetDocumentsInZOrder(engine.GetContext()), (Vector<ElementDocument*>{low, middle, high}));

    Context& context = engine.GetContext();
    EXPECT_EQ(IdAt(context, {10, 10}), "high");
    EXPECT_EQ(IdAt(context, {10, 150}), "(none)"); // below every body's content
    // Set on the body, yet the box inside must let the pointer through as well, since the point
    // lies in both.
    high->SetProperty("pointer-events", "none");
    engine.Step(0);
    EXPECT_EQ(IdAt(context, {10, 10}), "middle");
    middle->Close();
    // No step since the Close: a closing document stops taking hits from the context at once.
    EXPECT_EQ(IdAt(context, {10, 10}), "low");
    // Given a document, HitTest searches that one without regard to its place in the context.
    // `middle` can still be used here because no step has run since it was closed.
    EXPECT_EQ(HitTest(*middle, {10, 10}), middle->GetElementById("middle")); // one document, closing or not
}

TEST_F(StackingOrder, HitTestFindsTheTopmostElementThatTakesPointerEvents)
{
    ElementDocument* document = Load(
        R"(<div id="base" style="position: relative; width: 300px; height: 300px">)"
        R"(<div id="under" style="position: absolute; left: 0; top: 0; width: 100px; height: 100px; z-index: 1"></div>)"
        R"(<div id="over" style="position: absolute; left: 50px; top: 50px; width: 100px; height: 100px; z-index: 2"></div>)"
        R"(<div id="ghost" style="position: absolute; left: 0; top: 150px; width: 100px; height: 50px; z-index: 5; pointer-events: none"></div>)"
        R"(<div id="veiled" style="position: absolute; left: 100px; top: 150px; width: 50px; height: 50px; z-index: 5; visibility: hidden"></div>)"
        R"(<div id="list" style="position: absolute; left: 200px; top: 0; width: 50px; height: 50px; overflow: hidden">)"
        R"(<div id="first" style="height: 50px">text</div><div id="second" style="height: 50px"></div></div>)"
        R"x(<div id="turned" style="position: absolute; left: 150px; top: 200px; width: 100px; height: 20px; transform: rotate(90deg)"></div>)x"
        R"(</div>)",
        R"(id="body")");
    // "turned" is laid out at 150 to 250 by 200 to 220, with its centre at (200,210). Rotated by
    // 90 degrees about that centre it covers 190 to 210 by 160 to 260, so (160,210) falls out of
    // it and (200,170) into it.
    engine.Step(0);
    Context& context = engine.GetContext();
    ExpectHits(context, {
        {{25, 25}, "under", "its own box"},
        {{75, 75}, "over", "the higher z-index where they overlap"},
        {{10, 160}, "base", "pointer-events: none passes through"},
        {{110, 160}, "base", "a hidden box takes nothing"},
        {{205, 5}, "first", "the text hits its parent"},
        {{210, 30}, "first", "inside the scroll container"},
        {{210, 70}, "base", "the second item lies below the clip"},
        {{160, 210}, "base", "in the layout box, outside the rotated one"},
        {{200, 170}, "turned", "outside the layout box, inside the rotated one"},
        {{400, 100}, "body", "the body's own box"},
        {{400, 400}, "(none)", "below the body"},
    });

    // The two items are 100 tall in a box of 50, so 50 is the end of the range and moves "second"
    // up to 0 to 50. No step follows: the hit test must use the new offset right away.
    document->GetElementById("list")->SetScrollTop(50);
    EXPECT_EQ(IdAt(context, {210, 30}), "second"); // scrolled into the clip
}

TEST_F(StackingOrder, HitTestReachesWhatSubtreesDrawOutsideTheirBoxes)
{
    // Each target lies outside the border box of its parent (a 10×10 static box), so a hit test
    // that passes by subtrees whose reach leaves out the point must still find it.
    ElementDocument* document = Load(
        R"(<div id="base" style="position: relative; width: 400px; height: 400px">)"
        R"(<div style="width: 10px; height: 10px"><div id="spill" style="width: 60px; height: 30px"></div></div>)"
        R"(<div style="width: 10px; height: 10px"><div id="shifted" style="position: relative; left: 100px; width: 20px; height: 20px"></div></div>)"
        R"(<div style="width: 10px; height: 10px"><div id="escaped" style="position: absolute; left: 300px; top: 300px; width: 20px; height: 20px"></div></div>)"
        R"(<div style="width: 10px; height: 10px"><div><div id="deep" style="position: absolute; left: 300px; top: 200px; width: 20px; height: 20px"></div></div></div>)"
        R"x(<div style="width: 10px; height: 10px"><div id="moved" style="width: 20px; height: 20px; transform: translateX(200px)"></div></div>)x"
        R"(<div id="relative" style="position: relative; width: 10px; height: 10px"><div><div id="held" style="position: absolute; left: 150px; top: 0; width: 20px; height: 20px"></div></div></div>)"
        R"(</div>)",
        R"(id="body")");
    // The 10-high wrappers stack, so "shifted" starts at y=10, "moved" at 40 and "held" at 50.
    // That makes (210,55) a point in "moved", which covers 200 to 220 by 40 to 60 after its shift,
    // and (160,65) a point in "held".
    engine.Step(0);
    ExpectHits(engine.GetContext(), {
        {{50, 5}, "spill", "overflow below and beside its parent"},
        {{110, 15}, "shifted", "a relative shift"},
        {{310, 310}, "escaped", "an absolute box placed by the base"},
        {{310, 210}, "deep", "the same, two levels down"},
        {{210, 55}, "moved", "a transform"},
        {{160, 65}, "held", "an absolute box two levels below its positioned block"},
    });
    // Inline content that wraps: the hit lies on its second line only.
    ElementDocument* text = Load(R"(<div style="width: 60px"><div style="width: 60px; height: 1px"></div>)"
                                 R"(<span id="words" style="font-size: 10px">aaaa bbbb cccc dddd</span></div>)");
    engine.Step(0);
    Element* words = text->GetElementById("words");
    // With two lines, three quarters of the way down the span's border box is the middle of the
    // second line; 2 px from the left keeps the point on its text.
    const Vector2f second_line =
        words->GetAbsoluteOffset(BoxArea::Border) + Vector2f(2.f, 0.75f * words->GetBox().GetSize(BoxArea::Border).y);
    // Asks the one document, so the boxes of the first document, which is still open, cannot take
    // the hit.
    EXPECT_EQ(HitTest(*text, second_line), words);
    text->Close();
    document->Close();
}

TEST_F(StackingOrder, AMenuThatOpensBelowItsBoxesIsHitBeforeAndAfterTheNextLayout)
{
    // A card's menu: an absolute list under an absolute button in boxes of fixed height, reaching
    // below all of them; out of the tree while closed.
    ElementDocument* document = Load(
        R"(<div style="width: 200px; height: 300px"><div style="position: relative; height: 100px">)"
        R"(<div style="position: relative; height: 80px">)"
        R"(<div id="button" style="position: absolute; right: 0; top: 0; width: 20px; height: 20px">)"
        R"(<div id="menu" style="position: absolute; right: 0; top: 20px; width: 100px; z-index: 10">)"
        R"(<div id="first" style="padding: 7px 14px">Inspect</div><div id="last" style="height: 150px"></div>)"
        R"(</div></div></div></div><div id="below" style="height: 100px"></div></div>)",
        R"(id="body")");
    // The menu is laid out once while open, which gives it the boxes that the hits before the next
    // layout rely on. It spans x from 100 to 200 and starts at y=20, under the button.
    engine.Step(0);
    Context& context = engine.GetContext();
    Element* button = document->GetElementById("button");
    // RemoveChild hands over ownership, so the pointer keeps the menu and its boxes alive while it
    // is out of the tree.
    ElementPtr menu = button->RemoveChild(document->GetElementById("menu"));
    // This layout runs without the menu, so whatever the ancestors record about their reach no
    // longer includes it. The hits after the reinsertion must find it all the same.
    engine.Step(0);
    EXPECT_EQ(IdAt(context, {150, 150}), "below");
    // Opened again, it is hit where its last layout put it until the next one (input comes
    // between updates), and where the new one puts it after.
    button->AppendChild(std::move(menu));
    // The boxes around the button end at y=80 and y=100, and "below" covers 100 to 200. At
    // (150,150) the menu therefore lies outside its ancestors' boxes and over a box later in the
    // tree, which its z-index must beat.
    ExpectHits(context, {
        {{150, 30}, "first", "before the layout: inside the boxes"},
        {{150, 150}, "last", "before the layout: below them, over the next box"},
    });
    engine.Step(0);
    ExpectHits(context, {
        {{150, 30}, "first", "inside the boxes"},
        {{150, 150}, "last", "below them, over the next box"},
    });
    document->Close();
}

TEST_F(StackingOrder, AHitTestLooksAtTheSubtreesUnderThePointOnly)
{
    // A side panel's size does not change what a hit test in the main area looks at.
    const auto visits = [this](int groups) {
        // Each group adds 20 to the panel's height, from 100 for 5 groups to 1,000 for 50, while
        // its width stays at 0 to 100. The point at x=250 is beside it in both cases.
        String side;
        for (int i = 0; i < groups; ++i)
            side += R"(<div><div style="height: 10px">a</div><div style="height: 10px">b</div></div>)";
        ElementDocument* document =
            Load(R"(<div style="position: absolute; left: 0; top: 0; width: 100px">)" + side + R"(</div>)"
                 R"(<div style="margin-left: 200px; width: 100px"><div><div id="target" style="height: 20px"></div></div></div>)");
        engine.Step(0);
        // Reset after the step, so that the count holds the visits of the hit test alone.
        Debug::ResetStats();
        EXPECT_EQ(IdAt(engine.GetContext(), {250, 5}), "target");
        const std::uint64_t visited = Debug::GetStats().paint_order_visits;
        document->Close();
        // The step lets the closed document go before the next call loads its own, so the second
        // count does not include the first document.
        engine.Step(0);
        return visited;
    };
    // Ten times the groups must cost not one visit more, so the panel has to be passed over as a
    // whole and not group by group.
    EXPECT_EQ(visits(50), visits(5));
}

} // namespace
} // namespace Rml::Testing
