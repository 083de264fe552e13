#include "layout/LayoutFixture.h"

#include "Rml/Context.h"

#include <cstdio>
#include <functional>
#include <set>
#include <sstream>

// A long list's costs do not grow with its length: a change inside a box sized by its style lays
// out that box alone, the style step looks at the children that changed, and paint and hit testing
// look at the children in view. Whatever the engine does alone, the layout is the one a whole
// layout without the cache gives.

namespace Rml::Testing {
namespace {

constexpr const char* kListSheet = "scrollbarvertical { width: 8px; }"
                                   "#list { width: 300px; height: 100px; overflow: auto; }"
                                   "#grid { display: flex; flex-wrap: wrap; gap: 10px; }"
                                   "#rows { display: flex; flex-direction: column; }"
                                   "#blocks { display: block; }"
                                   "#fit { display: inline-block; }"
                                   ".card { width: 90px; height: 40px; position: relative; }"
                                   ".row { height: 20px; }"
                                   ".auto { width: 90px; }"
                                   ".tall { height: 80px; }"
                                   ".red { color: #ff0000; }";

class LongList : public LayoutFixture {
protected:
    /** The list scrolling a container of `count` children `<div class="item_class">i</div>`. */
    ElementDocument* LoadList(const String& container, const String& item_class, int count)
    {
        engine.Files().Add("list.rcss", kListSheet);
        engine.Files().Add("cards.rcss", cards_sheet);
        String items;
        for (int i = 0; i < count; ++i)
            items += "<div class=\"" + item_class + "\" id=\"i" + std::to_string(i) + "\">" + std::to_string(i) + "</div>";
        ElementDocument* document =
            engine.Load(R"(<rml><head><link type="text/rcss" href="layout.rcss"/><link type="text/rcss" href="list.rcss"/>)"
                        R"(<link type="text/rcss" href="cards.rcss"/>)"
                        R"(</head><body><div id="list"><div id=")" + container + "\">" + items + "</div></div></body></rml>");
        EXPECT_NE(document, nullptr);
        engine.Step(0);
        return document;
    }

    /** The layout a whole layout without the cache gives the document, as the dump shows it. */
    String FreshLayout(ElementDocument* document)
    {
        Debug::SetLayoutCache(false);
        document->DirtyLayout();
        engine.Step(0);
        String fresh = engine.DumpLayout();
        Debug::SetLayoutCache(true);
        return fresh;
    }

    /** More rules for the cards. */
    String cards_sheet;

    static std::uint64_t BoxesEntered()
    {
        return Debug::GetStats().boxes_laid_out + Debug::GetStats().layout_cache_hits;
    }
};

TEST_F(LongList, AChangeInsideABoxSizedByItsStyleLaysOutThatBoxAlone)
{
    struct Case {
        const char* name;
        const char* container;
        const char* item_class;
        std::function<void(ElementDocument&)> change;
        /** Boxes laid out or reused: those of the box laid out alone, or kWhole. */
        std::int64_t entered;
    };
    constexpr std::int64_t kWhole = -1;
    const auto text = [](const char* id, const char* value) {
        return [=](ElementDocument& document) { document.GetElementById(id)->SetInnerText(value); };
    };
    const auto move = [](ElementDocument& document) {
        // A subtree handed from one box to another, as the product list hands a card's tree on.
        Element* from = document.GetElementById("i50");
        Element* to = document.GetElementById("i60");
        to->AppendChild(from->RemoveChild(from->GetFirstChild()));
    };
    const Case cases[] = {
        {"a card of a wrapping grid", "grid", "card", text("i50", "changed"), 2},
        {"a row of a column", "rows", "row", text("i50", "changed"), 2},
        {"a block of given height", "blocks", "row", text("i50", "changed"), 2},
        {"a text handed from one card to another", "grid", "card", move, 4},
        {"a colour of the card's own", "grid", "card", [](ElementDocument& d) { d.GetElementById("i50")->SetClass("red", true); }, 0},
        // What the box holds sizes it, or shows outside it: laid out whole.
        {"a card whose height follows its text", "grid", "auto", text("i50", "a much longer text that wraps"), kWhole},
        {"a card that grows", "grid", "card", [](ElementDocument& d) { d.GetElementById("i50")->SetClass("tall", true); }, kWhole},
        {"a text overflowing its card", "grid", "card",
         [](ElementDocument& d) { d.GetElementById("i50")->SetInnerRML("<div style=\"height: 70px\">x</div>"); }, kWhole},
        {"a block under a shrink-to-fit box", "fit", "row", text("i50", "a much longer text"), kWhole},
        {"an absolute box placed by the list", "grid", "auto",
         [](ElementDocument& d) {
             d.GetElementById("i50")->SetInnerRML("<div style=\"position: absolute; right: 0; bottom: 0; width: 5px; height: 5px\"></div>");
         },
         kWhole},
        {"a card moved by its offset", "grid", "card", [](ElementDocument& d) { d.GetElementById("i50")->SetProperty("top", "3px"); }, kWhole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ElementDocument* document = LoadList(c.container, c.item_class, 100);
        Debug::ResetStats();
        c.change(*document);
        engine.Step(0);
        const auto entered = std::int64_t(BoxesEntered());
        const String layout = engine.DumpLayout();
        // Without the cache every layout is whole (what is compared below).
        if (c.entered == kWhole) {
            EXPECT_GT(entered, 100);
        } else if (Debug::IsLayoutCacheEnabled()) {
            EXPECT_EQ(entered, c.entered);
        }
        EXPECT_EQ(layout, FreshLayout(document));
        document->Close();
        engine.Step(0);
    }
}

TEST_F(LongList, AStepCostsTheSameWhateverTheListHolds)
{
    // One step of a scrolled list under a pointer at rest: a card's text changes, a subtree
    // changes hands, the list scrolls (the hover follows), a frame is drawn and the pointer moves.
    // What the engine looks at is the same for 100 children and for 2,000.
    const auto step = [this](int count) {
        ElementDocument* document = LoadList("grid", "card", count);
        Element* list = document->GetElementById("list");
        list->SetScrollTop(500);
        engine.GetContext().ProcessMouseMove(150, 40, 0);
        engine.Step(0);
        engine.DumpDraw();
        Debug::ResetStats();
        document->GetElementById("i30")->SetClass("red", true);
        document->GetElementById("i31")->SetInnerText("changed");
        Element* from = document->GetElementById("i32");
        document->GetElementById("i33")->AppendChild(from->RemoveChild(from->GetFirstChild()));
        list->SetScrollTop(550);
        engine.Step(0);
        engine.DumpDraw();
        engine.GetContext().ProcessMouseMove(150, 50, 0);
        const Debug::Stats stats = Debug::GetStats();
        document->Close();
        engine.Step(0);
        return stats;
    };
    const Debug::Stats small = step(100);
    const Debug::Stats large = step(2000);
    EXPECT_EQ(large.style_visits, small.style_visits);
    EXPECT_EQ(large.elements_restyled, small.elements_restyled);
    if (Debug::IsLayoutCacheEnabled()) {
        EXPECT_EQ(large.boxes_laid_out, small.boxes_laid_out);
        EXPECT_EQ(large.layout_cache_hits, small.layout_cache_hits);
    }
    EXPECT_EQ(large.elements_painted, small.elements_painted);
    EXPECT_EQ(large.paint_order_visits, small.paint_order_visits);
    EXPECT_GT(small.elements_painted, 0u);
    EXPECT_LT(small.style_visits + small.paint_order_visits, 200u);
}

/** Where a frame's geometry is drawn: the "at x,y" of each RenderGeometry line of a draw dump. */
std::set<std::pair<int, int>> DrawnAt(const String& draw)
{
    std::set<std::pair<int, int>> at;
    std::istringstream lines(draw);
    for (String line; std::getline(lines, line);) {
        int handle = 0, x = 0, y = 0;
        if (std::sscanf(line.c_str(), "RenderGeometry %d at %d,%d", &handle, &x, &y) == 3)
            at.insert({x, y});
    }
    return at;
}

TEST_F(LongList, PaintAndHitTestingFindTheChildrenInViewOfALongList)
{
    cards_sheet = ".card { background-color: #202020; }";
    ElementDocument* document = LoadList("grid", "card", 1000);
    Element* list = document->GetElementById("list");
    // Rows of three cards, 50 apart: scrolled by 5,000, rows 100 to 102 meet the view (row 102
    // touches its bottom edge).
    list->SetScrollTop(5000);
    engine.Step(0);
    std::set<std::pair<int, int>> expected;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column)
            expected.insert({column * 100, row * 50});
    }
    EXPECT_EQ(DrawnAt(engine.DumpDraw()), expected);
    // The pointer over the second card of the first row in view.
    engine.GetContext().ProcessMouseMove(150, 20, 0);
    ASSERT_NE(engine.GetContext().GetHoverElement(), nullptr);
    EXPECT_EQ(engine.GetContext().GetHoverElement()->GetId(), "i301");

    // A card far down the list moved into view by its offset is drawn and hit where it is (over
    // the card in its slot: it comes later, so on top).
    document->GetElementById("i400")->SetProperty("top", "-1630px");
    engine.Step(0);
    expected.insert({100, 20});
    EXPECT_EQ(DrawnAt(engine.DumpDraw()), expected);
    engine.GetContext().ProcessMouseMove(120, 30, 0);
    ASSERT_NE(engine.GetContext().GetHoverElement(), nullptr);
    EXPECT_EQ(engine.GetContext().GetHoverElement()->GetId(), "i400");
}

TEST_F(LongList, ATransformSetAfterTheFirstFrameCarriesAChildIntoView)
{
    // The card itself, or a box inside it, moved by a transform into the view of a list laid out
    // and drawn before: drawn there and hit there.
    struct Case {
        const char* moved;
    };
    for (const Case& test : {Case{"i400"}, Case{"inner"}}) {
        SCOPED_TRACE(test.moved);
        cards_sheet = ".card { background-color: #202020; } #inner { height: 40px; background-color: #404040; }";
        ElementDocument* document = LoadList("grid", "card", 1000);
        document->GetElementById("i400")->SetInnerRML("<div id=\"inner\"/>");
        Element* list = document->GetElementById("list");
        list->SetScrollTop(5000);
        engine.Step(0);
        // Card 400 lies in row 133, 1,650 below the view's top; nothing of it is drawn.
        EXPECT_EQ(DrawnAt(engine.DumpDraw()).count({100, 1650}), 0u);
        document->GetElementById(test.moved)->SetProperty("transform", "translateY(-1630px)");
        engine.Step(0);
        // Drawn at its place under the transform that carries it to 20 below the view's top.
        EXPECT_EQ(DrawnAt(engine.DumpDraw()).count({100, 1650}), 1u);
        engine.GetContext().ProcessMouseMove(120, 30, 0);
        Element* hovered = engine.GetContext().GetHoverElement();
        ASSERT_NE(hovered, nullptr);
        bool within = false;
        for (Element* at = hovered; at != nullptr; at = at->GetParentNode())
            within = within || at->GetId() == test.moved;
        EXPECT_TRUE(within) << hovered->GetId();
        engine.GetContext().ProcessMouseMove(0, 0, 0);
        document->Close();
        engine.Step(0);
    }
}

TEST_F(LongList, ElementsThatLeaveTheViewGiveTheirGeometryBack)
{
    cards_sheet = ".card { background-color: #202020; }";
    ElementDocument* document = LoadList("grid", "card", 1000);
    Element* list = document->GetElementById("list");
    // Geometry compiled and not released, over the frames drawn.
    long live = 0;
    const auto draw = [&] {
        std::istringstream lines(engine.DumpDraw());
        for (String line; std::getline(lines, line);) {
            live += line.starts_with("CompileGeometry ") ? 1 : 0;
            live -= line.starts_with("ReleaseGeometry ") ? 1 : 0;
        }
    };
    draw();
    long most = live;
    // Down the whole list, a view at a time: each frame draws three rows of cards.
    for (float top = 0; top <= list->GetScrollHeight(); top += 100) {
        list->SetScrollTop(top);
        engine.Step(0);
        draw();
        most = std::max(most, live);
    }
    EXPECT_LE(most, 30);
    EXPECT_LE(live, 12);
}

} // namespace
} // namespace Rml::Testing
