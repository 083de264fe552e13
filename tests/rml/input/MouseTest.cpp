#include "input/InputFixture.h"

#include "dom/ElementData.h"

#include "Rml/Event.h"

namespace Rml::Testing {
namespace {

// Row 5: click, dblclick, :active, :hover and the cursor; drags and the scrollbar thumb.
class Mouse : public InputFixture {
protected:
    void SetUp() override
    {
        Load("div { height: 50px; } #a { cursor: pointer; } #list { height: 100px; overflow-y: scroll; }"
             "#list div { height: 100px; } scrollbarvertical { width: 10px; } sliderbar { min-height: 10px; }",
             R"(<div id="a"><div id="inner"/></div><div id="b"/><div id="list"><div/><div/><div/><div/></div>)");
        for (const char* id : {"a", "b"})
            Listen(ById(id), {EventId::Click, EventId::Dblclick, EventId::Mouseover, EventId::Mouseout});
    }
};

TEST_F(Mouse, APressAndReleaseOnOneElementClicksAndASecondInTimeDoubleClicks)
{
    MoveTo(ById("a"));
    EXPECT_TRUE(ById("inner")->IsPseudoClassSet("hover"));
    EXPECT_TRUE(ById("a")->IsPseudoClassSet("hover"));
    context().ProcessMouseButtonDown(0, 0);
    EXPECT_TRUE(ById("a")->IsPseudoClassSet("active"));
    context().ProcessMouseButtonUp(0, 0);
    EXPECT_FALSE(ById("a")->IsPseudoClassSet("active"));
    engine.System().Advance(0.3);
    context().ProcessMouseButtonDown(0, 0);
    context().ProcessMouseButtonUp(0, 0);
    engine.System().Advance(0.6); // too late for a third to pair
    context().ProcessMouseButtonDown(0, 0);
    context().ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(log, (StringList{"mouseover@a>inner", "click@a>inner", "click@a>inner", "dblclick@a>inner", "click@a>inner"}));

    // Released elsewhere: no click; the chains follow the mouse.
    log.clear();
    context().ProcessMouseButtonDown(0, 0);
    MoveTo(ById("b"));
    context().ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(log, (StringList{"mouseout@a>inner", "mouseover@b"}));
    EXPECT_FALSE(ById("a")->IsPseudoClassSet("hover"));
    EXPECT_TRUE(ById("b")->IsPseudoClassSet("hover"));
    EXPECT_FALSE(ById("inner")->IsPseudoClassSet("active"));
}

TEST_F(Mouse, TheCursorReachesTheSystemOncePerChange)
{
    MoveTo(ById("inner"));
    context().ProcessMouseMove(5, 5, 0);
    MoveTo(ById("b"));
    MoveTo(ById("b"));
    MoveTo(ById("a"));
    EXPECT_EQ(engine.System().Cursors(), (StringList{"pointer", "", "pointer"}));
}

TEST_F(Mouse, DraggingTheThumbScrollsAndIsNoClick)
{
    Element* list = ById("list");
    // scrollbarvertical > slidertrack > sliderbar, a non-DOM child of the list.
    Element* sliderbar = nullptr;
    for (const ElementPtr& child : Detail::ElementAccess::Data(*list).children) {
        if (child->GetTagName() == "scrollbarvertical")
            sliderbar = child->GetChild(0)->GetChild(0);
    }
    ASSERT_NE(sliderbar, nullptr);
    Listen(sliderbar, {EventId::Dragstart, EventId::Drag, EventId::Dragend, EventId::Click});
    const Vector2i start = CentreOf(*sliderbar);
    context().ProcessMouseMove(start.x, start.y, 0);
    context().ProcessMouseButtonDown(0, 0);
    context().ProcessMouseMove(start.x, start.y + 25, 0); // the thumb is 25 px of a 100 px track: 100 px of 300
    context().ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(list->GetScrollTop(), 100.f);
    EXPECT_EQ(log, (StringList{"dragstart@sliderbar", "drag@sliderbar", "dragend@sliderbar"}));
}

// Content that moves under a pointer at rest: a press and its click go to the element under the
// pointer when they happen, and :hover follows at the update that moved the content.
class RestingPointer : public InputFixture {
protected:
    void SetUp() override
    {
        Load("div { height: 50px; } #list { height: 100px; overflow-y: scroll; } #list div { height: 50px; }",
             R"(<div id="top"/><div id="a"><div id="a-button"/></div><div id="b"/>)"
             R"(<div id="list"><div id="r0"/><div id="r1"/><div id="r2"/><div id="r3"/></div>)");
    }

    void PressAndRelease()
    {
        context().ProcessMouseButtonDown(0, 0);
        context().ProcessMouseButtonUp(0, 0);
    }
};

TEST_F(RestingPointer, APressAndClickGoToTheElementThatMovedUnderThePointer)
{
    Listen(ById("a"), {EventId::Click, EventId::Mouseover, EventId::Mouseout});
    Listen(ById("b"), {EventId::Click, EventId::Mouseover, EventId::Mouseout});
    MoveTo(ById("a"));
    ById("top")->SetProperty("display", "none"); // #b moves up under the pointer
    engine.Step(0);
    EXPECT_TRUE(ById("b")->IsPseudoClassSet("hover"));
    EXPECT_FALSE(ById("a")->IsPseudoClassSet("hover"));
    EXPECT_EQ(context().GetHoverElement(), ById("b"));
    PressAndRelease();
    EXPECT_EQ(log, (StringList{"mouseover@a>a-button", "mouseout@a>a-button", "mouseover@b", "click@b"}));
}

TEST_F(RestingPointer, APressAndClickGoToTheElementThatReplacedTheOneUnderThePointer)
{
    MoveTo(ById("a-button"));
    Element* body = ById("a")->GetParentNode();
    ElementDocument* document = body->GetOwnerDocument();
    // The tree under the pointer leaves and another takes its place, as a pooled card's does.
    ElementPtr card = document->CreateElement("div");
    card->SetId("c");
    ElementPtr button = document->CreateElement("div");
    button->SetId("c-button");
    card->AppendChild(std::move(button));
    Element* c = body->InsertBefore(std::move(card), ById("b"));
    const ElementPtr gone = body->RemoveChild(ById("a"));
    Listen(ById("c-button"), {EventId::Mousedown, EventId::Click});
    engine.Step(0);
    EXPECT_TRUE(ById("c-button")->IsPseudoClassSet("hover"));
    EXPECT_TRUE(c->IsPseudoClassSet("hover"));
    PressAndRelease();
    EXPECT_EQ(log, (StringList{"mousedown@c-button", "click@c-button"}));
}

TEST_F(RestingPointer, APressRightAfterAScrollGoesToTheRowNowUnderThePointer)
{
    for (const char* id : {"r0", "r1"})
        Listen(ById(id), {EventId::Mousedown, EventId::Click});
    MoveTo(ById("r0"));
    ById("list")->SetScrollTop(50); // no update runs before the press
    PressAndRelease();
    EXPECT_EQ(log, (StringList{"mousedown@r1", "click@r1"}));
    EXPECT_TRUE(ById("r1")->IsPseudoClassSet("hover"));
    EXPECT_FALSE(ById("r0")->IsPseudoClassSet("hover"));
}

} // namespace
} // namespace Rml::Testing

namespace Rml::Testing {
namespace {

// Row 22: documents are hit top first by z-index; a pointer-events:none body passes the click below.
TEST_F(InputFixture, AClickPassesAPointerEventsNoneBodyToTheDocumentBelow)
{
    Load("#low { height: 100px; }", R"(<div id="low"/>)", R"(style="z-index: 1")");
    Load("#high { height: 50px; pointer-events: auto; }", R"(<div id="high"/>)", R"(style="z-index: 2; pointer-events: none")");
    Listen(ById("low"), {EventId::Click});
    Listen(ById("high"), {EventId::Click});
    engine.Click(*ById("high"));
    context().ProcessMouseMove(10, 75, 0); // below #high: only the lower document's body and #low
    context().ProcessMouseButtonDown(0, 0);
    context().ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(log, (StringList{"click@high", "click@low"}));
}

} // namespace
} // namespace Rml::Testing
