/*
 * Loads small documents into the fixture's engine, runs layout with engine.Step, and checks scroll
 * sizes, clamped offsets, scroll events, the bars and how many boxes a layout enters. The expected
 * positions follow by arithmetic from the fixed sizes in kScrollSheet or in the markup. Some
 * values are read both from the elements and from the text dump, which holds the two views to each
 * other. A change to the tree shows in the sizes only after a Step, while a scroll offset takes
 * effect at once. Tests that count boxes first reset the Debug statistics, which otherwise include
 * the initial layout.
 */
#include "layout/LayoutFixture.h"

#include <sstream>

// Layout values after one Update, scrolling and its events, and what the layout cache reuses.

namespace Rml::Testing {
namespace {

// With n rows the grid is 50n-10 tall: 90 for two rows, which fits the list's 100, and 140 for
// three, which overflows. A row holds three cards at a width of 300 and of 292, so a bar that
// comes or goes leaves the number of rows alone.
constexpr const char* kScrollSheet = "scrollbarvertical { width: 8px; } scrollbarhorizontal { height: 6px; }"
                                     "#list { width: 300px; height: 100px; overflow: auto; }"
                                     "#grid { display: flex; flex-wrap: wrap; gap: 10px; }"
                                     ".card { width: 90px; height: 40px; }";

class Scrolling : public LayoutFixture {
protected:
    // The document is not laid out on return: a test runs engine.Step(0) itself before it reads
    // sizes.
    ElementDocument* LoadList(const String& cards)
    {
        engine.Files().Add("scroll.rcss", kScrollSheet);
        ElementDocument* document = engine.Load(R"(<rml><head><link type="text/rcss" href="layout.rcss"/>)"
                                                R"(<link type="text/rcss" href="scroll.rcss"/></head><body>)"
                                                R"(<div id="list"><div id="grid">)" + cards + "</div></div></body></rml>");
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
        // work in void functions only.
        EXPECT_NE(document, nullptr);
        return document;
    }

    // Ids count from c0, so Cards(9) ends with c8, the third card of the third row.
    static String Cards(int count)
    {
        String cards;
        for (int i = 0; i < count; ++i)
            cards += "<div class=\"card\" id=\"c" + std::to_string(i) + "\">card " + std::to_string(i) + "</div>";
        return cards;
    }

    /** One `scroll` listener on `element`, and one on its parent that must hear nothing. */
    std::pair<CountingListener*, CountingListener*> ListenForScroll(Element* element)
    {
        CountingListener& own = NewListener();
        CountingListener& parent = NewListener();
        // The offset is sampled when the event arrives, so `seen` tells which position each event
        // reported and not just how many came.
        own.read = [](Element& current) { return current.GetScrollTop(); };
        element->AddEventListener(EventId::Scroll, &own);
        element->GetParentNode()->AddEventListener(EventId::Scroll, &parent);
        return {&own, &parent};
    }

    /** The dump line of the element with this id. */
    String DumpLine(const String& id)
    {
        std::istringstream lines(engine.DumpLayout());
        for (String line; std::getline(lines, line);) {
            // The character after the id, a space or the dot of a class, ends the match: "c1" does
            // not find "#c10". The indentation is cut off below, so expected lines do not depend
            // on how deep the element is nested.
            if (line.find("#" + id + " ") != String::npos || line.find("#" + id + ".") != String::npos)
                return line.substr(line.find_first_not_of(' '));
        }
        return {};
    }
};

TEST_F(Scrolling, LayoutValuesAreCurrentAfterOneUpdateAndEqualTheDump)
{
    ElementDocument* document = LoadList(Cards(3));
    engine.Step(0);
    Element* list = document->GetElementById("list");
    Element* grid = document->GetElementById("grid");
    // One row is 40 tall, less than the view, so the scroll height is the list's own 100.
    EXPECT_EQ(list->GetScrollHeight(), 100.f);
    EXPECT_EQ(list->GetClientWidth(), 300.f);

    // Eight more cards: three rows of three (3*90+2*10=290 <= 292 once the bar shows).
    for (int i = 3; i < 9; ++i) {
        ElementPtr card = document->CreateElement("div");
        card->SetClass("card", true);
        card->SetId("c" + std::to_string(i));
        grid->AppendChild(std::move(card));
    }
    // c8 is already found by its id, as the tree changes at once; only its layout has to wait for
    // the step.
    Element* last = document->GetElementById("c8");
    // Before the update: the previous values.
    EXPECT_EQ(list->GetScrollHeight(), 100.f);
    EXPECT_EQ(last->GetBox().GetSize(BoxArea::Content), Vector2f(0, 0));

    engine.Step(0);
    // Index 8 is column 2 of row 2: 2*(90+10)=200 across and 2*(40+10)=100 down.
    EXPECT_EQ(last->GetAbsoluteOffset(BoxArea::Border), Vector2f(200, 100));
    EXPECT_EQ(last->GetBox().GetSize(BoxArea::Content), Vector2f(90, 40));
    EXPECT_EQ(list->GetClientHeight(), 100.f);
    // 300 less the 8 of the vertical bar. The scroll height below is 3*40+2*10=140.
    EXPECT_EQ(list->GetClientWidth(), 292.f);
    EXPECT_EQ(list->GetScrollHeight(), 140.f);
    EXPECT_EQ(DumpLine("c8"), "div#c8.card b=200,100 90x40");
    EXPECT_EQ(DumpLine("list"), "div#list b=0,0 300x100 scroll=0,0/292x140 client=292x100");
}

TEST_F(Scrolling, SetScrollTopClampsAndSendsOneNonBubblingScrollPerChange)
{
    ElementDocument* document = LoadList(Cards(9));
    engine.Step(0);
    Element* list = document->GetElementById("list");
    auto [own, parent] = ListenForScroll(list);

    list->SetScrollTop(25);
    EXPECT_EQ(list->GetScrollTop(), 25.f);
    list->SetScrollTop(25); // the same value: nothing
    list->SetScrollTop(1000); // clamped to 140-100
    EXPECT_EQ(list->GetScrollTop(), 40.f);
    list->SetScrollTop(5000); // still 40: nothing
    list->SetScrollTop(-3);
    EXPECT_EQ(list->GetScrollTop(), 0.f);
    // Five calls, but only three of them change the offset: 0 to 25, 25 to 40 and 40 to 0. No step
    // runs in between, so the events are sent from within SetScrollTop.
    EXPECT_EQ(own->count, 3);
    EXPECT_EQ(own->seen, (Vector<float>{25, 40, 0}));
    EXPECT_EQ(parent->count, 0);

    // Scrolled content moves without a layout.
    Debug::ResetStats();
    list->SetScrollTop(30);
    // Read before the step: c8 lies at 100 in the content, less the offset of 30. The step that
    // follows must find no box to lay out, and the dump must still show the new offset.
    EXPECT_EQ(document->GetElementById("c8")->GetAbsoluteOffset(BoxArea::Border), Vector2f(200, 70));
    engine.Step(0);
    EXPECT_EQ(Debug::GetStats().boxes_laid_out, 0u);
    EXPECT_NE(DumpLine("list").find("scroll=0,30/292x140"), String::npos);
}

TEST_F(Scrolling, ShrinkingContentClampsAtLayoutAndSendsScroll)
{
    ElementDocument* document = LoadList(Cards(9));
    engine.Step(0);
    Element* list = document->GetElementById("list");
    list->SetScrollTop(40);
    // The listeners are added after the scroll to 40, so its event is not counted and the one
    // expected below comes from the layout.
    auto [own, parent] = ListenForScroll(list);

    // Two rows left (90): no overflow, so no bar and no scroll range.
    document->GetElementById("grid")->RemoveChild(document->GetElementById("c8"));
    document->GetElementById("grid")->RemoveChild(document->GetElementById("c7"));
    document->GetElementById("grid")->RemoveChild(document->GetElementById("c6"));
    engine.Step(0);
    // The old offset of 40 lies outside the new range, which is 0, so the layout itself has to
    // pull it back and report it.
    EXPECT_EQ(list->GetScrollTop(), 0.f);
    EXPECT_EQ(own->count, 1);
    EXPECT_EQ(own->seen, Vector<float>{0});
    EXPECT_EQ(parent->count, 0);
}

TEST_F(Scrolling, AutoShowsABarOnlyOnOverflowAndNarrowsTheClient)
{
    ElementDocument* document = LoadList(Cards(6));
    engine.Step(0);
    Element* list = document->GetElementById("list");
    ElementScroll* scroll = list->GetElementScroll();
    // Two rows: 90 tall in 100.
    EXPECT_EQ(list->GetClientWidth(), 300.f);
    // A bar that is not shown has size 0, so the client keeps the full 300.
    EXPECT_EQ(scroll->GetScrollbarSize(ElementScroll::VERTICAL), 0.f);
    EXPECT_EQ(DumpLine("list").find("~scrollbar"), String::npos);

    // A third row overflows: the bar gains 8 of the width.
    ElementPtr card = document->CreateElement("div");
    // The seventh card starts the third row, taking the grid from 90 to 140.
    card->SetClass("card", true);
    document->GetElementById("grid")->AppendChild(std::move(card));
    engine.Step(0);
    EXPECT_EQ(list->GetClientWidth(), 292.f);
    EXPECT_EQ(scroll->GetScrollbarSize(ElementScroll::VERTICAL), 8.f);
    EXPECT_NE(engine.DumpLayout().find("~scrollbarvertical b=292,0 8x100"), String::npos);

    // And loses it again.
    document->GetElementById("grid")->RemoveChild(document->GetElementById("grid")->GetLastChild());
    // The last child is the card just added, so the grid is back at 90 and the full width must
    // return with the next layout.
    engine.Step(0);
    EXPECT_EQ(list->GetClientWidth(), 300.f);
    EXPECT_EQ(engine.DumpLayout().find("~scrollbarvertical"), String::npos);
    EXPECT_EQ(list->GetNumChildren(), 1); // the bars are not DOM children
}

TEST_F(Scrolling, NowrapTextGetsAHorizontalBarAndWrappedTextNever)
{
    ElementDocument* document = Load(R"(<div id="nowrap" style="width: 50px; height: 30px; overflow-x: auto; white-space: nowrap">a long line of text</div>)"
                                     R"(<div id="wrap" style="width: 50px; height: 60px; overflow-x: auto">a long line of text</div>)");
    engine.Step(0);
    Element* nowrap = document->GetElementById("nowrap");
    Element* wrap = document->GetElementById("wrap");
    // 95 over 19 characters is 5 per character, which the scroll range below builds on: 95-50=45.
    EXPECT_EQ(nowrap->GetScrollWidth(), 95.f); // 19 characters
    // Each word fits into 50, so wrapping leaves nothing wider than the box and the offset stays
    // at 0.
    EXPECT_EQ(wrap->GetScrollWidth(), 50.f);
    EXPECT_EQ(nowrap->GetNumChildren(true), 3); // the text and both bars
    nowrap->SetScrollLeft(100);
    EXPECT_EQ(nowrap->GetScrollLeft(), 45.f);
    wrap->SetScrollLeft(100);
    EXPECT_EQ(wrap->GetScrollLeft(), 0.f);
}

TEST_F(Scrolling, ScrollbarPartsAreNeverScrollContainersWhateverTheirOverflow)
{
    // Every element scrolls, the bars and their tracks and thumbs included by the rule: only the
    // body and the list have bars, and updates add none.
    engine.Files().Add("parts.rcss", "* { overflow: scroll; } scrollbarvertical { width: 8px; } "
                                     "scrollbarhorizontal { height: 6px; } sliderbar { min-width: 4px; min-height: 4px; }");
    ASSERT_NE(engine.Load(R"(<rml><head><link type="text/rcss" href="layout.rcss"/><link type="text/rcss" href="parts.rcss"/>)"
                          R"(</head><body><div id="list" style="width: 60px; height: 40px">some text</div></body></rml>)"),
              nullptr);
    const auto count = [](const String& dump, const String& what) {
        std::size_t found = 0;
        // The search resumes one character past the last find, so it ends when nothing more is
        // found.
        for (std::size_t at = dump.find(what); at != String::npos; at = dump.find(what, at + 1))
            ++found;
        return found;
    };
    engine.Step(0);
    const String first = engine.DumpLayout();
    // Two scroll containers with two bars each make 4, and one track per bar makes 4 again. A bar
    // treated as a scroll container would raise both counts.
    EXPECT_EQ(count(first, "~scrollbar"), 4u) << first;
    EXPECT_EQ(count(first, "slidertrack"), 4u) << first;
    for (int i = 0; i < 3; ++i)
        engine.Step(0);
    // Further updates must leave the dump as it was, since bars added to bars could otherwise grow
    // by one level with each update.
    EXPECT_EQ(engine.DumpLayout(), first);
    Debug::ResetStats();
    engine.Step(0);
    // Both counters at 0 mean that a settled document is not entered by layout at all, not even to
    // reuse a cached box.
    EXPECT_EQ(Debug::GetStats().boxes_laid_out + Debug::GetStats().layout_cache_hits, 0u);
}

TEST_F(Scrolling, AnInlineFlexItemThatClipsKeepsItsContentOutOfItsContainersOverflow)
{
    // The span is a flex item, so a block: its clipped content is not the container's overflow,
    // whether the span is laid out or reused.
    ElementDocument* document = Load(R"(<div id="outer" style="display: flex; flex-direction: column; width: 100px; height: 50px; overflow: auto">)"
                                     R"(<span style="overflow: hidden; height: 20px"><div style="width: 200px; height: 100px"></div></span></div>)");
    Element* outer = document->GetElementById("outer");
    for (const bool cache : {true, false}) {
        Debug::SetLayoutCache(cache);
        // Without this the second pass would have nothing to lay out and would only read the first
        // pass's values again.
        document->DirtyLayout();
        engine.Step(0);
        // The 200x100 content is cut off by the span, so the container's scroll size stays at its
        // own 100x50.
        EXPECT_EQ(outer->GetScrollWidth(), 100.f) << "cache " << cache;
        EXPECT_EQ(outer->GetScrollHeight(), 50.f) << "cache " << cache;
    }
    // The setting outlives this test, so it is put back for those that follow. The loop uses
    // EXPECT, which does not return early, so this line is reached even when a check fails.
    Debug::SetLayoutCache(true);
}

TEST_F(Scrolling, AChangeInOneCardOfALargeGridLaysOutOnlyThatCard)
{
    ElementDocument* document = LoadList(Cards(500));
    engine.Step(0);
    Debug::ResetStats();
    document->GetElementById("c250")->SetInnerText("changed");
    engine.Step(0);
    const Debug::Stats stats = Debug::GetStats();
    if (Debug::IsLayoutCacheEnabled()) {
        // The card, sized by its style, is laid out alone with its new text: nothing else of the
        // document is entered.
        EXPECT_EQ(stats.boxes_laid_out, 2u);
        // No hits either: the other 499 cards are not even asked whether their cached layout still
        // holds.
        EXPECT_EQ(stats.layout_cache_hits, 0u);
    }
    std::printf("500-card grid, one card changed: %llu boxes laid out, %llu cache hits\n",
                static_cast<unsigned long long>(stats.boxes_laid_out),
                static_cast<unsigned long long>(stats.layout_cache_hits));
}

/** A replaced element that lays out its own content (as the program's text editor does). */
class OwnContent : public Element {
public:
    using Element::Element;
    // The fixed 100x40 is the base of the numbers in the test below; the ratio is left as the
    // caller set it.
    bool GetIntrinsicDimensions(Vector2f& dimensions, float& /*ratio*/) override
    {
        dimensions = {100.f, 40.f};
        return true;
    }
};

TEST_F(Scrolling, AReplacedElementTurnsItsOwnBarsOnAndOffAndSetsItsScrollSize)
{
    // Static because the factory is handed a pointer, which must stay valid after this function
    // returns.
    static ElementInstancerGeneric<OwnContent> instancer;
    Factory::RegisterElementInstancer("owncontent", &instancer);
    engine.Files().Add("scroll.rcss", kScrollSheet);
    ElementDocument* document = engine.Load(R"(<rml><head><link type="text/rcss" href="scroll.rcss"/></head><body>)"
                                            R"(<owncontent id="own" style="display: block; overflow-x: auto"/></body></rml>)");
    ASSERT_NE(document, nullptr);
    Element* own = document->GetElementById("own");
    engine.Step(0);
    EXPECT_EQ(own->GetElementScroll()->GetScrollbarSize(ElementScroll::HORIZONTAL), 0.f);

    // The element plays the part of layout here: it turns its bar on and reports content 300 wide.
    // The step then makes room for the bar.
    own->GetElementScroll()->EnableScrollbar(ElementScroll::HORIZONTAL, 100.f);
    own->SetScrollableOverflowRectangle({300.f, 40.f}, false);
    engine.Step(0);
    EXPECT_EQ(own->GetElementScroll()->GetScrollbarSize(ElementScroll::HORIZONTAL), 6.f);
    // The height of 40 less the bar's 6.
    EXPECT_EQ(own->GetClientHeight(), 34.f);
    EXPECT_EQ(own->GetScrollWidth(), 300.f);
    own->SetScrollLeft(500.f);
    // Clamped to the content's 300 less the client's 100.
    EXPECT_EQ(own->GetScrollLeft(), 200.f);

    own->GetElementScroll()->DisableScrollbar(ElementScroll::HORIZONTAL);
    engine.Step(0);
    EXPECT_EQ(own->GetElementScroll()->GetScrollbarSize(ElementScroll::HORIZONTAL), 0.f);
}

} // namespace
} // namespace Rml::Testing
