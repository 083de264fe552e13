/*
 * Drives checkbox, button and progress elements through the whole engine, with real clicks and
 * layout dumps. Each test loads its own sheet and body, acts on the elements, and compares
 * attributes, pseudo-classes, logged events or the dumped fill box. Style and layout follow a
 * change only at the next engine.Step, so a test steps before it reads the dump again.
 */
#include "input/InputFixture.h"

#include "Rml/Event.h"

namespace Rml::Testing {
namespace {

class Controls : public InputFixture {};

TEST_F(Controls, ACheckboxClickTogglesItAndSendsChangeUnlessDisabled)
{
    Load("input { width: 16px; height: 16px; } input:checked { width: 20px; }",
         R"(<input id="box" type="checkbox"/><input id="off" type="checkbox" disabled="" checked=""/>)");
    Element* box = ById("box");
    StringList values;
    Listen(box, {EventId::Change}).then = [&](Event& event) { values.push_back(event.GetParameter<String>("value", "?")); };
    engine.Click(*box);
    EXPECT_TRUE(box->HasAttribute("checked"));
    EXPECT_TRUE(box->IsPseudoClassSet("checked"));
    // Applies input:checked, which widens the box from 16px to 20px, before it is clicked again.
    engine.Step(0);
    engine.Click(*box);
    EXPECT_FALSE(box->HasAttribute("checked"));
    EXPECT_FALSE(box->IsPseudoClassSet("checked"));
    // Checking sends the value "1" and unchecking sends an empty one; "?" would mean that the
    // event had no value parameter.
    EXPECT_EQ(values, (StringList{"1", ""}));

    Element* off = ById("off");
    EXPECT_TRUE(off->IsPseudoClassSet("disabled"));
    engine.Click(*off);
    EXPECT_TRUE(off->HasAttribute("checked"));
}

TEST_F(Controls, AButtonInputIsAContainerOfItsChildren)
{
    Load("input { width: 80px; height: 20px; } span { display: block; height: 20px; }",
         R"(<input id="button" type="button"><span id="label">Go</span></input>)");
    Listen(ById("button"), {EventId::Click});
    engine.Click(*ById("label"));
    EXPECT_EQ(log, (StringList{"click@button>label"}));
}

TEST_F(Controls, TheProgressFillIsValueOverMaxOfTheContentWidth)
{
    ElementDocument* document = Load("progress { width: 200px; height: 10px; padding: 2px; }",
                                     R"(<progress id="bar" value="30" max="120"><div class="endless-value"/></progress>)");
    Element* bar = ById("bar");
    EXPECT_EQ(bar->GetNumChildren(), 1); // the fill is not a DOM child
    EXPECT_EQ(bar->GetNumChildren(true), 2);
    // 30 / 120 of the 200px content width is 50px; the offset 2,2 is the padding, which the fill
    // does not cover.
    EXPECT_NE(engine.DumpLayout().find("~fill b=2,2 50x10"), String::npos) << engine.DumpLayout();
    // 500 is over the max of 120, so the fill stops at the full 200px.
    bar->SetAttribute("value", 500);
    engine.Step(0);
    EXPECT_NE(engine.DumpLayout().find("~fill b=2,2 200x10"), String::npos) << engine.DumpLayout();
    // With a max of 0 there is no ratio to take, and the fill must come out empty.
    bar->SetAttribute("max", 0);
    engine.Step(0);
    EXPECT_NE(engine.DumpLayout().find("~fill b=2,2 0x10"), String::npos) << engine.DumpLayout();
    (void)document;
}

} // namespace
} // namespace Rml::Testing
