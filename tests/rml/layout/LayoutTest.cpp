#include "layout/LayoutFixture.h"

#include <functional>
#include <sstream>

// Layout through the engine: replaced elements, the geometry calls, what is laid out again when,
// and boxes that come and go with display.

namespace Rml::Testing {
namespace {

class Layout : public LayoutFixture {};

TEST_F(Layout, ReplacedElementsTakeTheirIntrinsicSizeAndRatio)
{
    struct Case {
        const char* ratio; // the element's own ratio, "" for none
        const char* style;
        Vector2f size;
    };
    const Case cases[] = {
        {"2", "", {40, 20}},
        {"2", "width: 80px", {80, 40}},
        {"2", "height: 10px", {20, 10}},
        {"2", "width: 10px; height: 30px", {10, 30}},
        {"2", "width: 50%", {200, 100}}, // of the 400 wide body
        {"2", "max-height: 5px", {40, 5}},
        {"2", "padding: 1px; border: 2px #ffffff", {46, 26}},
        // Without a ratio of its own the other side keeps its intrinsic length.
        {"", "", {40, 20}},
        {"", "width: 80px", {80, 20}},
        {"", "height: 10px", {40, 10}},
        {"", "width: 50%; max-height: 5px", {200, 5}},
        {"0", "width: 80px", {80, 20}},
    };
    engine.GetContext().SetDimensions({400, 300});
    for (const Case& c : cases) {
        SCOPED_TRACE(String("ratio ") + c.ratio + ", " + c.style);
        const String ratio = *c.ratio ? String(R"( ratio=")") + c.ratio + "\"" : String();
        ElementDocument* document =
            Load(String(R"(<probe id="r" intrinsic="40x20")") + ratio + R"( style=")" + c.style + "\"/>");
        engine.Step(0);
        EXPECT_EQ(BorderSize(document->GetElementById("r")), c.size);
        document->Close();
    }
}

TEST_F(Layout, AnInlineReplacedElementSitsOnTheBaselineAndABlockOneCentres)
{
    engine.GetContext().SetDimensions({400, 300});
    ElementDocument* document =
        Load(R"(<p id="line">ab<probe id="inline" intrinsic="20x30"/>cd</p>)"
             R"(<probe id="block" intrinsic="100x10" style="display: block; margin: 0 auto"/>)");
    engine.Step(0);
    // The line's ascent is the image's 30 (its bottom on the baseline) over the text's 9; the
    // text's box starts 8 above the baseline.
    Element* image = document->GetElementById("inline");
    EXPECT_EQ(image->GetAbsoluteOffset(BoxArea::Border), Vector2f(10, 0));
    EXPECT_EQ(BorderSize(document->GetElementById("line")), Vector2f(400, 33));
    EXPECT_EQ(document->GetElementById("line")->GetLastChild()->GetAbsoluteOffset(BoxArea::Border), Vector2f(30, 22));
    EXPECT_EQ(document->GetElementById("block")->GetAbsoluteOffset(BoxArea::Border), Vector2f(150, 33));
}

// Negative values of the properties that take none are refused with a warning, so the valid value
// set before each one holds; each box starts where the one above ends. Text is 10px with fixed
// metrics: 5px per character, line-height normal 12.
TEST_F(Layout, NegativeSizesAreRefusedAndTheValueBeforeHolds)
{
    engine.GetContext().SetDimensions({400, 300});
    ASSERT_NE(engine.Load(R"(<rml><body style="display: block; font-size: 10px">
        <div id="size" style="display: block; width: 40px; width: -10px; height: 10px; height: -5px"/>
        <div id="padding" style="display: block; height: 10px; padding: 2px; padding: -3px; padding-left: -1px"/>
        <div id="border" style="display: block; height: 10px; border-width: 1px; border-width: -2px; border-top: -1px"/>
        <div id="min-max" style="display: block; width: 50px; min-width: -20px; max-width: -10px; height: 10px;
                                 min-height: -1px; max-height: -1px"/>
        <div id="line-height" style="display: block; line-height: 20px; line-height: -12px; line-height: -1">x</div>
        <div id="font" style="display: block; font-size: 20px; font-size: -10px">x</div>
        <div id="flex" style="display: flex; height: 10px; gap: 4px; gap: -2px; column-gap: -1px">
          <div style="display: block; flex: 0 0 30px; flex-basis: -5px; flex-grow: -1; flex-shrink: -2; flex: -1 0 30px"/>
          <div style="display: block; flex: 0 0 30px; flex: 0 -1 30px; flex: 0 0 -30px"/>
        </div></body></rml>)"),
              nullptr);
    engine.Step(0);
    // size: 40x10. padding: 2 on every side, content at 2,12. border: 1 on every side.
    // min-max: 50x10, unclamped. line-height: 20, "x" 10 tall with 5 of half leading.
    // font: 20px, line-height normal 24, "x" 10x20 2 below the top. flex: gap 4, basis 30.
    EXPECT_EQ(engine.DumpLayout(), "# rml-layout 1 ctx=400x300 dp=1\n"
                                   "body b=0,0 400x100\n"
                                   "  div#size b=0,0 40x10\n"
                                   "  div#padding b=0,10 400x14 c=2,12 396x10\n"
                                   "  div#border b=0,24 400x12 c=1,25 398x10\n"
                                   "  div#min-max b=0,36 50x10\n"
                                   "  div#line-height b=0,46 400x20\n"
                                   "    \"x\" 0,51 5x10 lines=1\n"
                                   "  div#font b=0,66 400x24\n"
                                   "    \"x\" 0,68 10x20 lines=1\n"
                                   "  div#flex b=0,90 400x10\n"
                                   "    div b=0,90 30x10\n"
                                   "    div b=34,90 30x10\n");
    EXPECT_EQ(engine.System().CountMessages(Log::LT_WARNING, "is not a valid value"), 21u);
}

TEST_F(Layout, GeometryCallsReadTheLastUpdatesBoxes)
{
    ElementDocument* document = Load(R"(<div id="outer" style="margin: 5px; padding: 10px">)"
                                     R"(<div id="box" style="width: 50px; height: 20px; padding: 1px 2px; )"
                                     R"(border: 3px #ffffff; margin: 4px"/></div>)");
    Element* box = document->GetElementById("box");
    EXPECT_EQ(box->GetAbsoluteOffset(), Vector2f(0, 0)); // nothing laid out yet
    engine.Step(0);
    struct Case {
        BoxArea area;
        Vector2f offset;
        Vector2f size;
    };
    // outer's content starts at 5+10 = 15; box's margin edge there, its border 4 further in.
    const Case cases[] = {
        {BoxArea::Margin, {15, 15}, {68, 36}},
        {BoxArea::Border, {19, 19}, {60, 28}},
        {BoxArea::Padding, {22, 22}, {54, 22}},
        {BoxArea::Content, {24, 23}, {50, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.area));
        EXPECT_EQ(box->GetAbsoluteOffset(c.area), c.offset);
        EXPECT_EQ(box->GetBox().GetSize(c.area), c.size);
    }
    EXPECT_EQ(box->GetClientLeft(), 3.f);
    EXPECT_EQ(box->GetClientTop(), 3.f);
    EXPECT_EQ(box->GetClientWidth(), 54.f);
    EXPECT_EQ(box->GetClientHeight(), 22.f);

    // Until the next Update the values stay those of the last one.
    box->SetProperty("width", "80px");
    EXPECT_EQ(box->GetClientWidth(), 54.f);
    engine.Step(0);
    EXPECT_EQ(box->GetClientWidth(), 84.f);
}

TEST_F(Layout, OnlyDocumentsWithDirtyLayoutAreLaidOutAgain)
{
    ElementDocument* a = Load(R"(<p id="text">one</p><p>two</p>)");
    Load(R"(<p>three</p>)");
    engine.Step(0);
    // a: body, two p and two text nodes; b: body, p, text.
    EXPECT_EQ(Debug::GetStats().boxes_laid_out, 8u);

    Debug::ResetStats();
    a->GetElementById("text")->SetProperty("color", "#ff0000"); // paint only
    engine.Step(0);
    EXPECT_EQ(Debug::GetStats().boxes_laid_out, 0u);

    a->GetElementById("text")->SetInnerText("one two");
    engine.Step(0);
    // The body, the changed p and its text; the other p is reused whole when the cache is on.
    if (Debug::IsLayoutCacheEnabled()) {
        EXPECT_EQ(Debug::GetStats().boxes_laid_out, 3u);
        EXPECT_EQ(Debug::GetStats().layout_cache_hits, 1u);
    } else {
        EXPECT_EQ(Debug::GetStats().boxes_laid_out, 5u);
    }
    EXPECT_EQ(BorderSize(a->GetElementById("text")->GetFirstChild()), Vector2f(35, 10));
}

TEST_F(Layout, DisplayNoneTakesTheBoxesAwayAndShowingBringsThemBack)
{
    ElementDocument* document = Load(R"(<div id="outer" style="height: 30px"><p id="inner">text</p></div><p id="after">x</p>)");
    engine.Step(0);
    Element* outer = document->GetElementById("outer");
    Element* inner = document->GetElementById("inner");
    EXPECT_EQ(BorderSize(inner).y, 12.f);
    EXPECT_TRUE(inner->IsVisible(true));

    outer->SetProperty("display", "none");
    engine.Step(0);
    EXPECT_EQ(BorderSize(inner), Vector2f(0, 0));
    EXPECT_EQ(BorderSize(outer), Vector2f(0, 0));
    EXPECT_EQ(document->GetElementById("after")->GetAbsoluteOffset(BoxArea::Border).y, 0.f);
    EXPECT_TRUE(inner->IsVisible());
    EXPECT_FALSE(inner->IsVisible(true));
    EXPECT_FALSE(outer->IsVisible());

    outer->RemoveProperty("display");
    inner->SetProperty("visibility", "hidden");
    engine.Step(0);
    EXPECT_EQ(BorderSize(inner).y, 12.f); // hidden still takes its room
    EXPECT_EQ(document->GetElementById("after")->GetAbsoluteOffset(BoxArea::Border).y, 30.f);
    EXPECT_FALSE(inner->IsVisible());
}

TEST_F(Layout, ABoxLaidOutAgainKeepsNothingOfItsEarlierLayout)
{
    // Wrapped text (fragments), a flex row (items measured, then placed), a scroll container's bar
    // coming and going; boxes that lose their layout and get one again, and boxes laid out over
    // a committed layout. The end must equal a document laid out once in the final state.
    const auto markup = [](const String& width, const String& tall) {
        return R"(<div id="box" style="width: )" + width + R"("><span>one two three four five</span> tail
<div style="display: flex"><p>left side</p><p id="right">right</p></div></div>
<div id="scroller" style="height: 20px; overflow: auto"><p id="tall" style="height: )" + tall + R"(">x</p></div>)";
    };
    ElementDocument* changed = Load(markup("50px", "50px"));
    engine.Step(0);
    Element* box = changed->GetElementById("box");
    Element* tall = changed->GetElementById("tall");
    ASSERT_GT(changed->GetElementById("scroller")->GetScrollHeight(), 20.f);

    box->SetProperty("display", "none");
    tall->SetProperty("height", "5px");
    engine.Step(0);
    ASSERT_EQ(BorderSize(box), Vector2f(0, 0));
    box->RemoveProperty("display");
    box->SetProperty("width", "400px");
    changed->GetElementById("right")->SetProperty("display", "none");
    engine.Step(0);
    changed->GetElementById("right")->RemoveProperty("display");
    box->SetProperty("width", "100px");
    engine.Step(0);

    ElementDocument* fresh = Load(markup("100px", "5px"));
    engine.Step(0);
    const auto dump = [](const Element& root) {
        std::ostringstream out;
        Debug::DumpLayout(root, out);
        return out.str();
    };
    EXPECT_EQ(dump(*changed), dump(*fresh));
    EXPECT_NE(dump(*changed).find("lines=2"), String::npos); // the text wraps again at 100px
}

/** Flex containers nested `depth` deep around span#leaf, level n styled `level(n)`, with `beside`
    as a sibling of each level's inner container and `bottom` after the leaf. */
String FlexChain(int depth, const std::function<String(int)>& level, const String& beside = "", const String& bottom = "")
{
    String markup;
    for (int n = 0; n < depth; ++n)
        markup += R"(<div style="display: flex; )" + level(n) + R"(">)" + beside;
    markup += R"(<span id="leaf">x</span>)" + bottom;
    for (int n = 0; n < depth; ++n)
        markup += "</div>";
    return markup;
}

String Column(int)
{
    return "flex-direction: column";
}
String Row(int)
{
    return "flex-direction: row";
}
String Alternating(int n)
{
    return n % 2 ? "flex-direction: row" : "flex-direction: column";
}

String RelativeTopColumn(int n)
{
    return n == 0 ? "flex-direction: column; position: relative" : "flex-direction: column";
}

TEST_F(Layout, NestedFlexContainersAreLaidOutAFewTimesEachWhateverTheirDepth)
{
    // A flex item is measured before it is placed, and each level's measure lays out the levels
    // inside it: the layouts worked out in a chain must grow with its depth, not multiply, also
    // when an absolute box at the bottom belongs to a block above the chain (the body, or the
    // chain's top), which every layout of the levels between hands on to that block.
    struct Case {
        const char* name;
        String (*level)(int);
        const char* bottom;
    };
    if (!Debug::IsLayoutCacheEnabled())
        GTEST_SKIP() << "without the cache every measure lays out the levels inside it again";
    const char* const corner = R"(<div id="corner" style="position: absolute; right: 0; bottom: 0; width: 10px; height: 10px"/>)";
    const char* const in_flow = R"(<div id="corner" style="position: absolute; width: 10px; height: 10px"/>)";
    const Case cases[] = {
        {"column", Column, ""},
        {"row", Row, ""},
        {"alternating", Alternating, ""},
        {"column with an absolute leaf", Column, corner},
        {"row with an absolute leaf", Row, corner},
        {"alternating with an absolute leaf", Alternating, corner},
        {"column with an absolute leaf at its static position", Column, in_flow},
        {"column with an absolute leaf of the chain's top", RelativeTopColumn, corner},
    };
    constexpr int kPerLevel = 6;
    for (const Case& c : cases) {
        const bool absolute = *c.bottom != '\0';
        for (const int depth : {2, 6, 10, 24, 200}) {
            if (!absolute && depth > 10)
                continue;
            SCOPED_TRACE(String(c.name) + " chain " + std::to_string(depth) + " deep");
            ElementDocument* document = Load(FlexChain(depth, c.level, "", c.bottom));
            Debug::ResetStats();
            engine.Step(0);
            EXPECT_LE(Debug::GetStats().box_layouts_computed, std::uint64_t(kPerLevel * (depth + 2)));
            Element* absolute_box = document->GetElementById("corner");
            const Vector2f placed = absolute_box ? absolute_box->GetAbsoluteOffset(BoxArea::Border) : Vector2f();
            // Every level is laid out again when the leaf changes.
            document->GetElementById("leaf")->SetInnerText("y");
            Debug::ResetStats();
            engine.Step(0);
            EXPECT_EQ(Debug::GetStats().boxes_laid_out, std::uint64_t(depth + 3)); // and the body, the span, its text
            EXPECT_LE(Debug::GetStats().box_layouts_computed, std::uint64_t(kPerLevel * (depth + 2)));
            if (absolute) {
                // The absolute box is placed as before, and nothing else is laid out again.
                EXPECT_EQ(Debug::GetStats().layout_cache_hits, 1u);
                EXPECT_EQ(BorderSize(absolute_box), Vector2f(10, 10));
                EXPECT_EQ(absolute_box->GetAbsoluteOffset(BoxArea::Border), placed);
            }
            document->Close();
            engine.Step(0);
        }
    }
}

TEST_F(Layout, NestedFlexContainersLayOutAlikeWithAndWithoutTheCache)
{
    // Levels with what makes a measure differ from the placing layout (percentage heights,
    // growing and stretched items, wrapping, a scroll container, absolute boxes, padding), laid
    // out again after changes: the result must be the layout worked out without the cache.
    engine.Files().Add("chain.rcss", "scrollbarvertical { width: 8px; } .half { height: 50%; } .grow { flex: 1; }");
    const auto level = [](int n) {
        const char* const styles[] = {
            "flex-direction: column; height: 300px",
            "flex-direction: row; flex-wrap: wrap; padding: 2px",
            "flex-direction: column; flex: 1; overflow: auto; max-height: 250px",
            "flex-direction: row; align-items: center; position: relative",
            "flex-direction: column; flex: 1 1 40px; margin: 1px",
        };
        return String(styles[n % 5]);
    };
    const String beside = R"(<div class="grow">ab cd</div><div class="half">e</div>)"
                          R"(<div style="position: absolute; right: 0; width: 10px">f</div>)"
                          R"(<div style="position: absolute">g</div>)";
    const auto dump = [](const Element& root) {
        std::ostringstream out;
        Debug::DumpLayout(root, out);
        return out.str();
    };
    ElementDocument* document = engine.Load(R"(<rml><head><link type="text/rcss" href="layout.rcss"/>)"
                                            R"(<link type="text/rcss" href="chain.rcss"/></head><body>)"
                                            + FlexChain(7, level, beside) + "</body></rml>");
    ASSERT_NE(document, nullptr);
    const std::function<void()> changes[] = {
        [] {},
        [&] { document->GetElementById("leaf")->SetInnerText("a much longer leaf that wraps somewhere"); },
        [&] { engine.GetContext().SetDimensions({260, 500}); },
        [&] { document->GetElementById("leaf")->SetProperty("height", "400px"); },
        // The absolute boxes of the levels above the first positioned one change their block.
        [&] { document->GetFirstChild()->SetProperty("position", "relative"); },
        [&] { document->GetElementById("leaf")->SetProperty("display", "none"); },
        [&] { document->GetFirstChild()->SetProperty("position", "static"); },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        SCOPED_TRACE("change " + std::to_string(i));
        changes[i]();
        engine.Step(0);
        const String cached = dump(*document);
        Debug::SetLayoutCache(false);
        document->DirtyLayout();
        engine.Step(0);
        const String fresh = dump(*document);
        Debug::SetLayoutCache(true);
        EXPECT_EQ(cached, fresh);
    }
}

TEST_F(Layout, AnAbsoluteBoxInAPositionedInlineBoxBelongsToThePositionedBlockAbove)
{
    // The inline box has no box of its own to place it in: the frame, 100x50 at 20,0, does.
    ElementDocument* document =
        Load(R"(<div style="position: relative; margin-left: 20px; width: 100px; height: 50px">)"
             R"(<span style="position: relative">ab<div id="corner" style="position: absolute; right: 0; bottom: 0; width: 10px; height: 10px"/></span></div>)");
    engine.Step(0);
    Element* corner = document->GetElementById("corner");
    EXPECT_EQ(BorderSize(corner), Vector2f(10, 10));
    EXPECT_EQ(corner->GetAbsoluteOffset(BoxArea::Border), Vector2f(110, 40));
}

TEST_F(Layout, ASubtreeChangedOutOfTheTreeIsLaidOutWhenPutBackAndLaterChangesBelowItToo)
{
    // A view taken out of its document, changed there (its layout goes stale without a document
    // to tell), put back, then changed again below: the end must equal a document laid out once
    // in the final state.
    struct Case {
        const char* name;
        // The view out of its tree has no owner document: new elements come from the one it left.
        std::function<void(Element& view, ElementDocument& left)> changeOutside;
        const char* list;
    };
    const Case cases[] = {
        {"a child added", [](Element& view, ElementDocument& left) { view.GetElementById("list")->AppendChild(left.CreateElement("p")); },
         "<p>a</p><p></p>"},
        {"a text changed", [](Element& view, ElementDocument&) { view.GetElementById("list")->GetFirstChild()->SetInnerText("abc"); },
         "<p>abc</p>"},
        {"a child removed", [](Element& view, ElementDocument&) {
             Element* list = view.GetElementById("list");
             list->RemoveChild(list->GetFirstChild());
         }, ""},
    };
    const auto dump = [](const Element& root) {
        std::ostringstream out;
        Debug::DumpLayout(root, out);
        return out.str();
    };
    const auto markup = [](const String& list, const char* panel) {
        return R"(<div id="view"><div id="list">)" + list + R"(</div><p id="panel" style="display: )" + panel
               + R"(">Log in</p></div><p>after</p>)";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ElementDocument* changed = Load(markup("<p>a</p>", "none"));
        engine.Step(0);
        Element* view = changed->GetElementById("view");
        ElementPtr held = changed->RemoveChild(view);
        engine.Step(0);
        c.changeOutside(*view, *changed);
        changed->InsertBefore(std::move(held), changed->GetFirstChild());
        engine.Step(0);
        changed->GetElementById("panel")->SetProperty("display", "block");
        engine.Step(0);

        ElementDocument* fresh = Load(markup(c.list, "block"));
        engine.Step(0);
        EXPECT_EQ(dump(*changed), dump(*fresh));
        EXPECT_EQ(BorderSize(changed->GetElementById("panel")).y, 12.f);
        changed->Close();
        fresh->Close();
        engine.Step(0);
    }
}

TEST_F(Layout, ASubtreeMovedWithPendingChangesLaysOutWhatChangesInItLater)
{
    // A subtree taken out with changes no update has seen, put back elsewhere, then changed
    // again: every change is laid out, as in a document built once in the final state.
    ElementDocument* document = Load(R"(<div id="home"><div id="tree"><div id="box"><p id="kept">kept</p>
<div id="row"><p id="late">late</p></div></div></div></div><div id="other"></div>)");
    engine.Step(0);
    Element* box = document->GetElementById("box");
    Element* row = document->GetElementById("row");
    ElementPtr kept = box->RemoveChild(document->GetElementById("kept"));
    ElementPtr late = row->RemoveChild(document->GetElementById("late"));
    ElementPtr tree = document->GetElementById("home")->RemoveChild(document->GetElementById("tree"));
    engine.Step(0);
    document->GetElementById("other")->AppendChild(std::move(tree));
    box->AppendChild(std::move(kept));
    engine.Step(0);
    row->AppendChild(std::move(late));
    engine.Step(0);

    ElementDocument* fresh = Load(R"(<div id="home"></div><div id="other"><div id="tree"><div id="box">
<div id="row"><p id="late">late</p></div><p id="kept">kept</p></div></div></div>)");
    engine.Step(0);
    const auto dump = [](const Element& root) {
        std::ostringstream out;
        Debug::DumpLayout(root, out);
        return out.str();
    };
    EXPECT_EQ(dump(*document), dump(*fresh));
    EXPECT_EQ(BorderSize(row->GetFirstChild()), BorderSize(fresh->GetElementById("late")));
}

TEST_F(Layout, FontFacesLoadThroughTheFileInterface)
{
    engine.Files().Add("fonts/inter.ttf", "not really a font");
    EXPECT_TRUE(LoadFontFace("fonts/inter.ttf", true, Style::FontWeight::Auto));
    EXPECT_FALSE(LoadFontFace("fonts/missing.ttf"));
    EXPECT_EQ(engine.System().CountMessages(Log::LT_WARNING, "fonts/missing.ttf"), 1u);
}

} // namespace
} // namespace Rml::Testing
