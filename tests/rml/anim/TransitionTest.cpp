/*
 * Steps an engine by hand through transitions and compares the values in between, the end events
 * heard and the delay until the next update. In these tests a document is loaded, an attribute, a
 * class or a local value is changed, and a step of zero seconds lets the engine pick the change up
 * before time moves on. Steps add up, so an expected number depends on the ones before it. An
 * infinite delay shows that nothing is left running.
 */
#include "anim/AnimFixture.h"

#include <limits>

// Transitions: started by rule changes only (class, attribute, pseudo-class), also as an element
// leaves display: none, and reversed from the value they stand at.

namespace Rml::Testing {
namespace {

class Transitions : public AnimFixture {
protected:
    // The attribute selector is the more specific rule and wins while open is set. The tween is
    // symmetric, so 0.225 s, half of 0.45 s, stands exactly midway.
    static constexpr const char* kSheet = R"(
        #v { left: 100%; transition: left 0.45s quadratic-in-out; }
        #v[open] { left: 0%; })";
};

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Checks the unit first, since the bare number would mean something else in px.
float Percent(Element* element)
{
    const Property* left = element->GetProperty("left");
    EXPECT_EQ(left->unit, Unit::PERCENT);
    return left->Get<float>();
}

// Contract row 18.
TEST_F(Transitions, AnAttributeStartsOneTransitionThatEndsWithOneEvent)
{
    ElementDocument* document = Load(kSheet, R"(<div id="v"/>)");
    Element* view = document->GetElementById("v");
    EndListener& ends = ListenForEnds(view);
    EXPECT_EQ(NextDelay(), kInfinity); // the first style starts none

    view->SetAttribute("open", "");
    engine.Step(0);
    EXPECT_FLOAT_EQ(Percent(view), 100.f);
    engine.Step(0.225);
    EXPECT_NEAR(Percent(view), 50.f, 1e-3f);
    engine.Step(0.225);
    EXPECT_EQ(ends.heard, StringList{"transitionend left v"});
    EXPECT_EQ(Value(view, "left"), "0%");
    EXPECT_EQ(NextDelay(), kInfinity);
}

// Contract row 18.
TEST_F(Transitions, AReversalStartsFromTheCurrentValueAndLocalValuesStartNone)
{
    ElementDocument* document = Load(kSheet, R"(<div id="v"/>)");
    Element* view = document->GetElementById("v");
    EndListener& ends = ListenForEnds(view);
    view->SetAttribute("open", "");
    engine.Step(0);
    engine.Step(0.225);
    // The new run goes from 50 to 100 with its full 0.45 s, so half of that gives 50 + 25 = 75.
    view->RemoveAttribute("open");
    engine.Step(0);
    EXPECT_NEAR(Percent(view), 50.f, 1e-3f); // where the first one stood
    engine.Step(0.225);
    EXPECT_NEAR(Percent(view), 75.f, 1e-3f);
    engine.Step(0.225);
    EXPECT_EQ(ends.heard, StringList{"transitionend left v"}); // the replaced one sent nothing
    EXPECT_EQ(Value(view, "left"), "100%");

    // No rule changes here, so the value jumps.
    view->SetProperty("left", "30%");
    engine.Step(0);
    EXPECT_EQ(Value(view, "left"), "30%");
    EXPECT_EQ(NextDelay(), kInfinity);
}

// Contract row 29.
TEST_F(Transitions, LeavingDisplayNoneInTheSameUpdateTransitionsFromTheHiddenValue)
{
    ElementDocument* document = Load(kSheet, R"(<div id="v" style="display: none"/>)");
    Element* view = document->GetElementById("v");
    view->RemoveAttribute("style");
    view->SetAttribute("open", "");
    engine.Step(0);
    engine.Step(0.225);
    EXPECT_NEAR(Percent(view), 50.f, 1e-3f); // in %, without a layout
    engine.Step(0.225);
    EXPECT_EQ(Value(view, "left"), "0%");

    // An element created already open starts none.
    Element* body = document;
    ElementPtr made = document->CreateElement("div");
    made->SetId("v");
    made->SetAttribute("open", "");
    Element* open = body->AppendChild(std::move(made));
    engine.Step(0);
    EXPECT_EQ(Value(open, "left"), "0%");
    EXPECT_EQ(NextDelay(), kInfinity);
}

TEST_F(Transitions, AllTransitionsEveryChangedPropertyWithItsOwnEvent)
{
    ElementDocument* document = Load(R"(
        .card { opacity: 0.5; width: 10px; transition: all 1s; }
        .card.wide { opacity: 1; width: 30px; })",
                                     R"(<div id="c" class="card"/>)");
    Element* card = document->GetElementById("c");
    EndListener& ends = ListenForEnds(card);
    // Midway between old and new: (0.5 + 1) / 2 = 0.75 and (10 + 30) / 2 = 20.
    card->SetClass("wide", true);
    engine.Step(0);
    engine.Step(0.5);
    EXPECT_NEAR(card->GetComputedValues().opacity(), 0.75f, 1e-4f);
    EXPECT_EQ(Value(card, "width"), "20px");
    engine.Step(0.5);
    // The list comparison fixes the order too: width before opacity.
    EXPECT_EQ(ends.heard, (StringList{"transitionend width c", "transitionend opacity c"}));
}

} // namespace
} // namespace Rml::Testing
