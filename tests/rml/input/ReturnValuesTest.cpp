#include "input/InputFixture.h"

#include "Rml/Event.h"

namespace Rml::Testing {
namespace {

// Row 1: Process* return true when the event was not consumed; mouse moves and buttons return
// !IsMouseInteracting().
class ReturnValues : public InputFixture {
protected:
    void SetUp() override
    {
        Load("#box { width: 100px; height: 100px; pointer-events: auto; }"
             "#overlay { position: absolute; left: 0; top: 0; width: 1200px; height: 900px; }"
             "#list { width: 100px; height: 100px; overflow-y: auto; pointer-events: auto; }"
             "#list div { height: 60px; } scrollbarvertical { width: 10px; }",
             R"(<div id="overlay"/><div id="box"/><div id="list"><div/><div/></div>)", "style=\"pointer-events: none\"");
    }
};

TEST_F(ReturnValues, KeysAreConsumedOnlyWhenTheFocusElementStopsThem)
{
    ById("box")->GetOwnerDocument()->Blur();
    ASSERT_EQ(context().GetFocusElement(), nullptr);
    EXPECT_TRUE(context().ProcessKeyDown(Input::KI_A, 0));
    EXPECT_TRUE(context().ProcessTextInput("a"));

    Element* box = ById("box");
    ASSERT_TRUE(box->Focus());
    LogListener& listener = Listen(box, {EventId::Keydown, EventId::Keyup, EventId::Textinput});
    EXPECT_TRUE(context().ProcessKeyDown(Input::KI_A, 0));
    EXPECT_TRUE(context().ProcessKeyUp(Input::KI_A, 0));
    EXPECT_TRUE(context().ProcessTextInput(Character(U'é')));
    listener.then = [](Event& event) { event.StopPropagation(); };
    EXPECT_FALSE(context().ProcessKeyDown(Input::KI_A, Input::KM_CTRL));
    EXPECT_FALSE(context().ProcessTextInput("x"));
    EXPECT_EQ(log, (StringList{"keydown@box", "keyup@box", "textinput@box", "keydown@box", "textinput@box"}));
}

TEST_F(ReturnValues, MouseCallsReturnWhetherTheMouseIsNotInteracting)
{
    // Over the pointer-events:none overlay and body with nothing below.
    EXPECT_TRUE(context().ProcessMouseMove(600, 600, 0));
    EXPECT_EQ(context().GetHoverElement(), nullptr);
    EXPECT_FALSE(context().IsMouseInteracting());
    // A button held is interaction wherever the mouse is.
    EXPECT_FALSE(context().ProcessMouseButtonDown(0, 0));
    EXPECT_TRUE(context().ProcessMouseButtonUp(0, 0));

    MoveTo(ById("box"));
    EXPECT_EQ(context().GetHoverElement(), ById("box"));
    EXPECT_FALSE(context().ProcessMouseMove(50, 50, 0));
    EXPECT_TRUE(context().ProcessMouseLeave());
    EXPECT_EQ(context().GetHoverElement(), nullptr);
}

TEST_F(ReturnValues, AWheelIsConsumedWhenItScrolls)
{
    Element* list = ById("list");
    MoveTo(list);
    EXPECT_TRUE(context().ProcessMouseWheel({0.f, -1.f}, 0)); // at the top already
    EXPECT_FALSE(context().ProcessMouseWheel({0.f, 1.f}, 0));
    EXPECT_EQ(list->GetScrollTop(), 20.f); // 48 px asked, 20 px of range
    EXPECT_TRUE(context().ProcessMouseWheel({0.f, 1.f}, 0)); // at the end of the range
    EXPECT_TRUE(context().ProcessMouseWheel({1.f, 0.f}, 0)); // nothing to scroll that way
    MoveTo(ById("box"));
    EXPECT_TRUE(context().ProcessMouseWheel({0.f, 1.f}, 0));
}

} // namespace
} // namespace Rml::Testing
